#include "dmc/machine.h"

#include <algorithm>
#include <utility>

namespace marbex {

DmcMachine::DmcMachine(int32_t poolBytes, int32_t edgeThreshold, int32_t restThreshold)
    // Pool nodes are written before they are read, so they stay untouched
    // (and cost no resident memory) until the machine grows into them.
    : nodes_(makeLargeArray<DmcNode>(kBraidNodes + static_cast<uint64_t>(clonesFor(poolBytes)))),
      poolEnd_(kBraidNodes + clonesFor(poolBytes)) {
  const float initial = 0.58f;
  for (uint32_t t = 0; t < 256; ++t) {
    for (uint32_t k = 0; k < 255; ++k) {
      DmcNode& n = nodes_[t * 256 + k];
      n.n0 = n.n1 = initial;
      if (k <= 126) {
        n.next0 = t * 256 + 2 * k + 1;
        n.next1 = t * 256 + 2 * k + 2;
      } else {
        n.next0 = (k + 1) * 256;
        n.next1 = (k - 127) * 256;
      }
    }
    nodes_[t * 256 + 255] = DmcNode{initial, initial, t * 256, t * 256};
  }
  setThresholds(edgeThreshold, restThreshold);
}

void DmcMachine::enableRelayout(uint32_t* map, uint32_t capacity, uint32_t first) {
  relayoutMap_ = map;
  relayoutCapacity_ = capacity;
  scheduleRelayout(first);
}

// Reorders again once the pool has grown by half, so the total work stays a
// small multiple of the pool size; the last reordering falls where the map's
// capacity or the pool ends.
void DmcMachine::scheduleRelayout(uint32_t clones) {
  const uint32_t limit = std::min(relayoutCapacity_, poolEnd_ - kBraidNodes);
  const uint32_t made = poolFree_ - kBraidNodes;
  if (relayoutMap_ == nullptr || made >= limit || clones == 0) {
    relayoutAt_ = 0;
    return;
  }
  relayoutAt_ = kBraidNodes + std::clamp(clones, made + 1, limit);
}

// A machine walks its graph one dependent load per bit, so the node order in
// memory decides how often a step waits for memory. Clones are placed in
// creation order, which scatters the paths that text actually takes. This
// renumbers the pool so that each node is followed by its more frequent
// successor, chain after chain, depth first from the current state and then
// from the braid. Node numbers are not observable: only the graph and its
// counts shape a prediction, and the braid keeps its place.
namespace {

// Moves pool[i] to pool[map[i]] for every i < n, in place; `map` is used up.
// Following one permutation cycle is a chain of dependent random loads, so
// several walks run interleaved and their misses overlap. A walk lifts the
// node out of its start slot, then carries a node from slot to slot; it ends
// when its target is a slot whose node was lifted (its own start or another
// walk's), so walks that meet in one cycle still move every node once.
void movePool(DmcNode* pool, uint32_t* map, uint32_t n) {
  constexpr uint32_t kLifted = 0xfffffffeu;
  constexpr uint32_t kDone = 0xffffffffu;
  struct Walk {
    uint32_t to;
    DmcNode carry;
  };
  constexpr int kWalks = 64;  // more walks, more misses in flight: 64 beat 16 and 32 on a full pool
  Walk walks[kWalks];
  uint32_t next = 0;  // first slot a new walk may start from
  auto begin = [&](Walk& w) {
    for (; next < n; ++next) {
      const uint32_t to = map[next];
      if (to == next) map[next] = kDone;
      if (to < kLifted && to != next) break;
    }
    if (next == n) return false;
    w.carry = pool[next];
    w.to = map[next];
    map[next++] = kLifted;
    return true;
  };
  int active = 0;
  while (active < kWalks && begin(walks[active])) ++active;
  while (active > 0) {
    for (int a = 0; a < active;) {
      Walk& w = walks[a];
      const uint32_t k = w.to;
      const uint32_t to = map[k];
      map[k] = kDone;
      if (to == kLifted) {
        pool[k] = w.carry;
        if (!begin(w)) {
          w = walks[--active];
          continue;
        }
      } else {
        std::swap(w.carry, pool[k]);
        w.to = to;
      }
      __builtin_prefetch(&map[w.to], 1);
      __builtin_prefetch(&pool[w.to], 1);
      ++a;
    }
  }
}

// Numbers the pool (map[i]: the new number of pool node i) in runs along
// hot chains: each node is followed by its more frequent successor, and the
// other successor is left on a stack for later. Chains start from that
// stack, else from the current state, the successors of the braid nodes,
// and finally any pool node still unnumbered. Walking a chain is again one
// dependent load per node, so several chains are walked interleaved; each
// collects up to a run of nodes before it takes its numbers, which keeps a
// chain contiguous in runs of that length.
void orderPool(const DmcNode* nodes, uint32_t current, uint32_t* map, uint32_t n, uint32_t* stack) {
  constexpr uint32_t kBraid = DmcMachine::kBraidNodes;
  constexpr uint32_t kUnplaced = 0xffffffffu;
  constexpr uint32_t kClaimed = 0xfffffffeu;  // in a walk's run, number still to come
  std::fill(map, map + n, kUnplaced);
  uint32_t depth = 0;
  uint32_t placed = 0;
  bool currentTaken = false;
  uint32_t braidEdge = 0;  // next braid edge to look at: node edge / 2, successor edge % 2
  uint32_t sweep = 0;      // next pool node the final sweep looks at
  auto nextStart = [&](uint32_t& x) {
    if (depth > 0) {
      x = stack[--depth];
      return true;
    }
    if (!currentTaken) {
      currentTaken = true;
      x = current;
      return true;
    }
    for (; braidEdge < 2 * kBraid; ++braidEdge) {
      const DmcNode& d = nodes[braidEdge >> 1];
      x = braidEdge & 1 ? d.next1 : d.next0;
      if (x >= kBraid) {
        ++braidEdge;
        return true;
      }
    }
    for (; sweep < n; ++sweep) {
      if (map[sweep] == kUnplaced) {
        x = kBraid + sweep++;
        return true;
      }
    }
    return false;
  };
  constexpr int kWalks = 64;  // more walks, more misses in flight: 64 beat 16 and 32 on a full pool
  constexpr uint32_t kRun = 32;
  struct Walk {
    uint32_t x;  // next node to claim
    uint32_t length;
    uint32_t run[kRun];
  };
  auto flush = [&](Walk& w) {
    for (uint32_t k = 0; k < w.length; ++k) map[w.run[k] - kBraid] = placed++;
    w.length = 0;
  };
  Walk walks[kWalks];
  int active = 0;
  while (active < kWalks && nextStart(walks[active].x)) walks[active++].length = 0;
  while (active > 0) {
    for (Walk* w = walks; w < walks + active;) {
      const uint32_t x = w->x;
      if (x >= kBraid && map[x - kBraid] == kUnplaced) {
        map[x - kBraid] = kClaimed;
        w->run[w->length++] = x;
        const DmcNode& d = nodes[x];
        // Which successor is the more frequent one is a coin toss to the
        // branch predictor, so it is picked with a mask. The other is kept
        // for later unless it is a braid node, which keeps its number; a
        // branch that finds the stack full is numbered by the final sweep.
        // The stack keeps its last slot free, so the store is always in
        // bounds.
        const uint32_t pick = 0u - static_cast<uint32_t>(d.n1 > d.n0);  // all ones: next1 is hot
        const uint32_t hot = d.next0 ^ ((d.next0 ^ d.next1) & pick);
        const uint32_t other = d.next0 ^ d.next1 ^ hot;
        stack[depth] = other;
        depth += static_cast<uint32_t>(other >= kBraid) & static_cast<uint32_t>(depth + 1 < DmcMachine::kRelayoutStack);
        w->x = hot;
        if (w->length == kRun) flush(*w);
      } else {
        flush(*w);
        if (!nextStart(w->x)) {
          *w = walks[--active];
          continue;
        }
      }
      if (w->x >= kBraid) {
        __builtin_prefetch(&nodes[w->x]);
        __builtin_prefetch(&map[w->x - kBraid]);
      }
      ++w;
    }
  }
}

}  // namespace

void DmcMachine::relayout() {
  const uint32_t n = poolFree_ - kBraidNodes;
  uint32_t* map = relayoutMap_;  // old pool number -> new pool number
  DmcNode* const nodes = nodes_.get();
  orderPool(nodes, current_, map, n, relayoutMap_ + relayoutCapacity_);
  // Braid or pool is a coin toss per successor, so both answers are formed
  // and a mask selects one; a braid node reads entry 0 (n is at least 1) in
  // vain.
  auto entry = [](uint32_t x) { return (x - kBraidNodes) & (0u - static_cast<uint32_t>(x >= kBraidNodes)); };
  auto renumber = [map, entry](uint32_t x) {
    const uint32_t pooled = 0u - static_cast<uint32_t>(x >= kBraidNodes);
    const uint32_t moved = kBraidNodes + map[entry(x)];
    return x ^ ((x ^ moved) & pooled);
  };
  // The nodes go in order but their map entries lie anywhere: fetching the
  // entries of a node well ahead keeps more of those misses in flight than
  // the core's window reaches on its own.
  constexpr uint32_t kAhead = 64;
  const uint32_t total = kBraidNodes + n;
  for (uint32_t i = 0; i < total; ++i) {
    if (i + kAhead < total) {
      __builtin_prefetch(&map[entry(nodes[i + kAhead].next0)]);
      __builtin_prefetch(&map[entry(nodes[i + kAhead].next1)]);
    }
    nodes[i].next0 = renumber(nodes[i].next0);
    nodes[i].next1 = renumber(nodes[i].next1);
  }
  current_ = renumber(current_);
  movePool(nodes + kBraidNodes, map, n);
  ++relayoutCount_;
  scheduleRelayout(n + n / 2);
}

}  // namespace marbex
