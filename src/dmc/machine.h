// A Dynamic Markov Coding state machine.
//
// The machine starts as a braid of 256 binary trees (an order-1 model over
// whole bytes) and grows by cloning states into a node pool of fixed size.
// Protocol per coded bit: `nodeP0` gives the prediction of the current state,
// then `step` learns the coded bit and moves to the successor. `toRoot` and
// `selectNode` only move the current state; nothing ever shrinks the graph.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/buffer.h"
#include "common/config.h"
#include "common/extended.h"
#include "common/test_peer.h"

namespace marbex {

enum Machine { kMachineA = 0, kMachineB, kMachineC, kMachineD, kMachineE, kMachineCount };
static_assert(kMachineCount == kPoolCount);

// One state. Successors are indices into the machine's node space (braid
// first, then the pool), so a node is 16 bytes as the memory plan assumes.
struct DmcNode {
  float n0;        // count of 0 bits seen leaving this state (fractional after cloning)
  float n1;        // count of 1 bits seen leaving this state
  uint32_t next0;  // successor on bit 0
  uint32_t next1;  // successor on bit 1
};
static_assert(sizeof(DmcNode) == 16);

// Each machine on cache lines of its own: the compressor's stages step
// different machines on different threads.
class alignas(kCacheLine) DmcMachine {
 public:
  static constexpr uint32_t kBraidNodes = 256 * 256;  // tree t, node k at t * 256 + k; k = 255 unused

  // Builds the braid and reserves a pool of `poolBytes` bytes, which yields
  // floor(poolBytes / 16) - 2 clones. Throws std::bad_alloc.
  DmcMachine(int32_t poolBytes, int32_t edgeThreshold, int32_t restThreshold);
  // A machine the run does not use: no nodes, nothing to step.
  DmcMachine() = default;

  Ext nodeP0() const {
    const DmcNode& c = nodes_[current_];
    return ext(c.n0) / (ext(c.n0) + ext(c.n1));
  }

  void step(int bit) {
    DmcNode& c = nodes_[current_];
    float& edge = bit ? c.n1 : c.n0;
    uint32_t& next = bit ? c.next1 : c.next0;
    if (poolFree_ < poolEnd_) {
      const float e = edge;
      // Small integer thresholds are exact floats, so the comparison is exact
      // in single precision.
      if (e >= edgeThreshold_) {
        DmcNode& t = nodes_[next];
        if (cloneDue(t.n0, t.n1, e, restThreshold_)) {
          next = cloneInto(t, e);
          if (poolFree_ == relayoutAt_) [[unlikely]] {
            edge = plusOne(edge);
            current_ = next;
            relayout();  // moves nodes: no reference into the pool survives it
            return;
          }
        }
      }
    }
    edge = plusOne(edge);
    current_ = next;
  }

  // A count after one more visit, single(n + 1). One single-precision
  // addition rounds n + 1 as the extended sum rounded to a float would: the
  // extended sum is exact for counts from 2^-40 up (a count stops growing at
  // 2^24), and below that both give 1.
  static float plusOne(float n) {
    if constexpr (kShortcuts)
      return n + 1.0f;
    else
      return toFloat(ext(n) + ext(1));
  }

  // Clone thresholds for a step by the value of its bit.
  struct ThresholdsByBit {
    float edge[2];
    double rest[2];
  };
  // Steps through the `count` lowest bits of `bits`, the highest of them
  // first, exactly as `step` would one at a time; with `byBit`, after setting
  // the thresholds for each bit's value as the caller of `step` would. Once
  // the pool is full a step only counts its bit and moves on, and then the
  // walk keeps its state in registers (image priming takes some sixty steps
  // before every symbol).
  void walk(uint64_t bits, int count, const ThresholdsByBit* byBit) {
    int k = count;
    for (; k > 0 && poolFree_ < poolEnd_; --k) {
      const int bit = static_cast<int>((bits >> (k - 1)) & 1);
      if (byBit) setThresholds(byBit->edge[bit], byBit->rest[bit]);
      step(bit);
    }
    if (k == 0) return;
    DmcNode* const nodes = nodes_.get();
    uint32_t current = current_;
    for (; k > 0; --k) {
      DmcNode& c = nodes[current];
      if ((bits >> (k - 1)) & 1) {
        c.n1 = plusOne(c.n1);
        current = c.next1;
      } else {
        c.n0 = plusOne(c.n0);
        current = c.next0;
      }
    }
    current_ = current;
    // The thresholds as the last step's caller left them.
    if (byBit) setThresholds(byBit->edge[bits & 1], byBit->rest[bits & 1]);
  }

  // The clone test's second half: total = n0 + n1 of the target against e +
  // rest, decided in double precision as the extended sums decide it. e +
  // rest is exact in both (e >= 1 and at most 2^24, rest a small integer).
  // Below it, the total stays more than half a double's ulp away, so neither
  // rounding reaches it: with b the smaller count and E the exponent of
  // e + rest, if b >= 2^(E-29) both sums are multiples of 2^(E-52); if b is
  // smaller, the larger count alone lies at least 2^(E-27) below e + rest.
  // At or above it, both roundings stay at or above.
  static bool cloneDue(float n0, float n1, float e, double rest) {
    if constexpr (kShortcuts)
      return static_cast<double>(n0) + static_cast<double>(n1) >= static_cast<double>(e) + rest;
    else
      return ext(n0) + ext(n1) >= ext(e) + ext(rest);
  }

  // Starts loading both possible next states while the bit is mixed and coded.
  void prefetchSuccessors() const {
    const DmcNode& c = nodes_[current_];
    __builtin_prefetch(&nodes_[c.next0], 1);
    __builtin_prefetch(&nodes_[c.next1], 1);
  }

  // Lets the machine reorder its pool now and then (see `relayout`), with
  // `map` as scratch for up to `capacity` clones. Without it the pool keeps
  // creation order. The first reordering comes after `first` clones.
  void enableRelayout(uint32_t* map, uint32_t capacity, uint32_t first);

  void toRoot() { current_ = 0; }
  void selectNode(int32_t tree, int32_t node) {
    current_ = static_cast<uint32_t>((tree < 254 ? tree : 254) * 256 + (node < 254 ? node : 254));
  }
  // Kept in the types the clone test compares in; small integers are exact
  // in both, so the accessors below give them back unchanged.
  void setThresholds(int32_t edge, int32_t rest) { setThresholds(static_cast<float>(edge), static_cast<double>(rest)); }
  void setThresholds(float edge, double rest) {
    edgeThreshold_ = edge;
    restThreshold_ = rest;
  }

  // Inspection for tests and tools.
  uint32_t current() const { return current_; }
  const DmcNode& node(uint32_t index) const { return nodes_[index]; }
  uint32_t clonesMade() const { return poolFree_ - kBraidNodes; }
  uint32_t cloneCapacity() const { return poolEnd_ - kBraidNodes; }
  std::size_t footprintBytes() const { return nodes_ ? std::size_t{poolEnd_} * sizeof(DmcNode) : 0; }
  // What init(poolBytes, ...) obtains.
  static std::size_t footprintFor(int32_t poolBytes) {
    return (std::size_t{kBraidNodes} + clonesFor(poolBytes)) * sizeof(DmcNode);
  }
  int32_t edgeThreshold() const { return static_cast<int32_t>(edgeThreshold_); }
  int32_t restThreshold() const { return static_cast<int32_t>(restThreshold_); }
  const DmcNode* nodeData() const { return nodes_.get(); }

  static constexpr uint32_t kRelayoutStack = 1u << 16;  // map entries kept for pending branches
  uint32_t relayouts() const { return relayoutCount_; }

 private:
  friend struct test::Peer;

  void relayout();
  void scheduleRelayout(uint32_t clones);

  uint32_t cloneInto(DmcNode& t, float e) {
    const Ext total = ext(t.n0) + ext(t.n1);
    const uint32_t k = poolFree_++;
    DmcNode& clone = nodes_[k];
    const Ext r = ext(toFloat(ext(e) / total * ext(0.68)));
    const Ext p0 = ext(t.n0) * r;
    const Ext p1 = ext(t.n1) * r;
    clone.n0 = toFloat(p0);
    t.n0 = toFloat(ext(t.n0) - p0);
    clone.n1 = toFloat(p1);
    t.n1 = toFloat(ext(t.n1) - p1);
    clone.next0 = t.next0;
    clone.next1 = t.next1;
    return k;
  }

  LargeArray<DmcNode> nodes_;  // braid followed by the pool
  uint32_t current_ = 0;
  uint32_t poolFree_ = kBraidNodes;
  uint32_t poolEnd_ = kBraidNodes;
  uint32_t* relayoutMap_ = nullptr;  // capacity entries, then kRelayoutStack for the walk
  uint32_t relayoutCapacity_ = 0;
  uint32_t relayoutAt_ = 0;  // poolFree_ value that triggers the next reordering; 0: none
  uint32_t relayoutCount_ = 0;
  float edgeThreshold_ = 2.0f;
  double restThreshold_ = 16.0;
};

}  // namespace marbex
