#include "dmc/machine.h"

#include <algorithm>
#include <utility>

namespace marbex {

void DmcMachine::init(int32_t poolBytes, int32_t edgeThreshold, int32_t restThreshold) {
  const int64_t clones = poolBytes / 16 - 2 > 0 ? poolBytes / 16 - 2 : 0;
  // Pool nodes are written before they are read, so they stay untouched (and
  // cost no resident memory) until the machine grows into them.
  nodes_ = makeLargeArray<DmcNode>(kBraidNodes + static_cast<uint64_t>(clones));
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
  current_ = 0;
  poolFree_ = kBraidNodes;
  poolEnd_ = kBraidNodes + static_cast<uint32_t>(clones);
  edgeThreshold_ = edgeThreshold;
  restThreshold_ = restThreshold;
  relayoutMap_ = nullptr;
  relayoutCapacity_ = 0;
  relayoutAt_ = 0;
  relayoutCount_ = 0;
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
void DmcMachine::relayout() {
  constexpr uint32_t kUnplaced = 0xffffffffu;
  const uint32_t n = poolFree_ - kBraidNodes;
  uint32_t* map = relayoutMap_;  // old pool number -> new pool number
  uint32_t* stack = relayoutMap_ + relayoutCapacity_;
  std::fill(map, map + n, kUnplaced);
  uint32_t placed = 0;
  uint32_t depth = 0;
  DmcNode* const nodes = nodes_.get();
  auto place = [&](uint32_t start) {
    stack[depth++] = start;
    while (depth > 0) {
      uint32_t x = stack[--depth];
      while (x >= kBraidNodes && map[x - kBraidNodes] == kUnplaced) {
        map[x - kBraidNodes] = placed++;
        const DmcNode& d = nodes[x];
        const bool one = d.n1 > d.n0;
        // A branch that finds the stack full is placed by the sweep below.
        if (depth < kRelayoutStack) stack[depth++] = one ? d.next0 : d.next1;
        x = one ? d.next1 : d.next0;
      }
    }
  };
  place(current_);
  for (uint32_t b = 0; b < kBraidNodes; ++b) {
    place(nodes[b].next0);
    place(nodes[b].next1);
  }
  for (uint32_t i = 0; i < n; ++i) place(kBraidNodes + i);

  auto renumber = [map](uint32_t x) { return x >= kBraidNodes ? kBraidNodes + map[x - kBraidNodes] : x; };
  for (uint32_t i = 0; i < kBraidNodes + n; ++i) {
    nodes[i].next0 = renumber(nodes[i].next0);
    nodes[i].next1 = renumber(nodes[i].next1);
  }
  current_ = renumber(current_);
  // Move every node to its new number in place, one permutation cycle at a
  // time; a visited entry is marked so each cycle is walked once.
  DmcNode* const pool = nodes + kBraidNodes;
  for (uint32_t i = 0; i < n; ++i) {
    if (map[i] == kUnplaced) continue;
    DmcNode carry = pool[i];
    for (uint32_t j = i;;) {
      const uint32_t k = map[j];
      map[j] = kUnplaced;
      if (k == i) {
        pool[i] = carry;
        break;
      }
      std::swap(carry, pool[k]);
      j = k;
    }
  }
  ++relayoutCount_;
  scheduleRelayout(n + n / 2);
}

}  // namespace marbex
