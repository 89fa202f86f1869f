// The DMC machines A to E and the steps that move them together.
//
// Machine A is the primary predictor (the only one at model level 2). B and C
// are further free-running machines with other clone thresholds; D and E are
// repositioned before every byte at model level 0 from the match model's
// prediction and trained on the predicted byte. Protocol per symbol:
// `resynchronise` (level 0) and `prime` (in an image), then per bit
// `predict` and, once the bit is coded, `stepAll` (or `predictA` and
// `stepA` at level 2); `allToRoot` after the newline rule.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/config.h"
#include "common/test_peer.h"
#include "context/media.h"
#include "dmc/machine.h"

namespace marbex {

// The machines' predictions for a bit, p0 rounded to float, by Machine.
using MachinePredictions = std::array<float, kMachineCount>;

// What places machines D and E for a symbol at model level 0.
struct ResyncInputs {
  uint8_t predictedByte;
  uint32_t matchLength;
  int32_t wordPosition, rankStability, rankAverage;
  int32_t lastBytePredicted;  // the previous byte followed its predicted byte
};

class Ensemble {
 public:
  // Builds the machines the level uses and the map their reorderings share;
  // throws std::bad_alloc.
  Ensemble(const ModelConfig& config, const MemoryPlan& plan);

  // Starts loading both possible next states of every machine while the bit
  // is mixed and coded, and gives their predictions.
  MachinePredictions predict() {
    MachinePredictions p;
    for (int k = 0; k < kMachineCount; ++k) {
      machines_[k].prefetchSuccessors();
      p[k] = toFloat(machines_[k].nodeP0());
    }
    return p;
  }
  float predictA() {
    machines_[kMachineA].prefetchSuccessors();
    return toFloat(machines_[kMachineA].nodeP0());
  }

  // Machine A re-chooses its clone thresholds before every step, whoever
  // steps it: fixed with the hit cache, from the surprise of the bit at model
  // level 2 without it.
  void stepA(int bit, float lastPFinal) {
    if (adaptiveA_) {
      const int32_t i = adaptiveChoice(bit, lastPFinal);
      machines_[kMachineA].setThresholds(kAdaptiveEdge[i], kAdaptiveRest[i]);
    }
    machines_[kMachineA].step(bit);
  }

  // Machine A's edge and rest threshold at level 2 without the hit cache, by
  // the probability a that the bit just coded was given: 8 below 0.2, 4 below
  // 0.3, else 2 (double constants, compared in extended precision).
  static int32_t adaptiveThreshold(int bit, float p0) { return kAdaptiveThreshold[adaptiveChoice(bit, p0)]; }

  // The same choice as an index into the thresholds, decided on p0 itself
  // by single-precision comparisons. After a 0 bit a = p0; 0.2f lies just
  // above the double 0.2 with no float in between, so a float lies below 0.2
  // exactly when it lies below 0.2f, and likewise for 0.3. After a 1 bit
  // a = 1 - p0, exact in extended from p0 = 2^-40 up (below that a is near 1
  // either way); it is below 0.2 exactly when p0 lies above 1 - 0.2, that
  // is, from the next float up, 0x1.99999ap-1; likewise 0x1.666668p-1 for
  // 0.3.
  static int32_t adaptiveChoice(int bit, float p0) {
    if constexpr (!kShortcuts) {
      const Ext a = bit == 0 ? ext(p0) : ext(1) - ext(p0);
      return a < ext(0.2) ? 0 : a < ext(0.3) ? 1 : 2;
    }
    if (bit == 0) return p0 < 0.2f ? 0 : p0 < 0.3f ? 1 : 2;
    return p0 >= 0x1.99999ap-1f ? 0 : p0 >= 0x1.666668p-1f ? 1 : 2;
  }
  static constexpr int32_t kAdaptiveThreshold[3] = {8, 4, 2};
  // The same thresholds in the types the clone test compares in.
  static constexpr float kAdaptiveEdge[3] = {kAdaptiveThreshold[0], kAdaptiveThreshold[1], kAdaptiveThreshold[2]};
  static constexpr double kAdaptiveRest[3] = {kAdaptiveThreshold[0], kAdaptiveThreshold[1], kAdaptiveThreshold[2]};

  // All five machines after a coded bit, at the mixing levels, where machine
  // A's thresholds are fixed: nothing the mixer computes reaches them.
  void stepAll(int bit) {
    // Machine A apart: as one loop of five the compiler keeps the loop and
    // branches on the bit in every step, which mispredicts far more.
    machines_[kMachineA].step(bit);
    for (int k = kMachineB; k < kMachineCount; ++k) machines_[k].step(bit);
  }

  // Model level 0: place D and E for the coming byte and train them on the
  // predicted byte, twice over.
  void resynchronise(const ResyncInputs& in);

  // Machines first to end - 1 alone, for a thread that owns them at the
  // mixing levels: their predictions into p, their step after a coded bit
  // and their start state.
  template <int first, int end>
  void predictGroup(MachinePredictions& p) {
    for (int k = first; k < end; ++k) {
      machines_[k].prefetchSuccessors();
      p[k] = toFloat(machines_[k].nodeP0());
    }
  }
  template <int first, int end>
  void stepGroup(int bit) {
    for (int k = first; k < end; ++k) machines_[k].step(bit);
  }
  template <int first, int end>
  void groupToRoot() {
    for (int k = first; k < end; ++k) machines_[k].toRoot();
  }
  // Gives D and E a reordering map of their own, sized for their pools, so
  // that they can be stepped on another thread than A to C. Before the first
  // step; throws std::bad_alloc.
  void separateRelayout(const MemoryPlan& plan);
  // The bytes separateRelayout obtains.
  static std::size_t separateRelayoutBytes(const MemoryPlan& plan);

  // Image priming: inside an image, machine A (and B and C below model level
  // 2) goes to its root and steps through the neighbours' bits, so that the
  // byte is predicted from a two-dimensional context; at level 2 machine A
  // then also walks the 32 newest coded bits (`bitHistory`). Outside an
  // image nothing moves.
  void prime(const ImageNeighbours& neighbours, uint32_t bitHistory, float lastPFinal);

  // All five machines back to the start state (after a line feed in steady text).
  void allToRoot() {
    for (auto& m : machines_) m.toRoot();
  }

  // Bytes of the machines' nodes and of the map their reorderings share.
  std::size_t footprintBytes() const;
  // What init(config, plan) obtains.
  static std::size_t footprintFor(const ModelConfig& config, const MemoryPlan& plan);

  // Inspection for tests and tools.
  int32_t machineCount() const { return machineCount_; }
  const DmcMachine& machine(int k) const { return machines_[k]; }

 private:
  friend struct test::Peer;

  // Machine A stepped through the `count` lowest bits of `bits`, highest
  // first, each as stepA would step it after the same coded bit.
  void walkA(uint64_t bits, int count, float lastPFinal);

  std::array<DmcMachine, kMachineCount> machines_;
  int32_t machineCount_;
  bool adaptiveA_;
  LargeArray<uint32_t> relayoutMap_;  // scratch for the machines' pool reordering
  std::size_t relayoutEntries_ = 0;
  LargeArray<uint32_t> relayoutMapDE_;  // D and E's own, once separated
  std::size_t relayoutEntriesDE_ = 0;
};

}  // namespace marbex
