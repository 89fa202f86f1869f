// The DMC machines A to E and the per-byte prediction flags.
//
// Machine A is the primary predictor (the only one at model level 2). B and C
// are further free-running machines with other clone thresholds; D and E are
// repositioned before every byte at model level 0 from the match model's
// prediction and trained on the predicted byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "common/config.h"
#include "dmc/machine.h"

namespace marbex {

class Ensemble {
 public:
  void init(const ModelConfig& config, const MemoryPlan& plan);

  // Machine A re-chooses its clone thresholds before every step, whoever
  // steps it: fixed with the hit cache, from the surprise of the bit at model
  // level 2 without it.
  void stepA(int bit, float lastPFinal) {
    if (adaptiveA_) {
      const int32_t i = adaptiveChoice(bit, lastPFinal);
      machines[kMachineA].setThresholds(kAdaptiveEdge[i], kAdaptiveRest[i]);
    }
    machines[kMachineA].step(bit);
  }

  // Machine A stepped through the `count` lowest bits of `bits`, highest
  // first, each as stepA would step it after the same coded bit.
  void walkA(uint64_t bits, int count, float lastPFinal) {
    if (!adaptiveA_) {
      machines[kMachineA].walk(bits, count, nullptr);
      return;
    }
    const int32_t after0 = adaptiveChoice(0, lastPFinal), after1 = adaptiveChoice(1, lastPFinal);
    const DmcMachine::ThresholdsByBit byBit{{kAdaptiveEdge[after0], kAdaptiveEdge[after1]},
                                            {kAdaptiveRest[after0], kAdaptiveRest[after1]}};
    machines[kMachineA].walk(bits, count, &byBit);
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
    if (bit == 0) return p0 < 0.2f ? 0 : p0 < 0.3f ? 1 : 2;
    return p0 >= 0x1.99999ap-1f ? 0 : p0 >= 0x1.666668p-1f ? 1 : 2;
  }
  static constexpr int32_t kAdaptiveThreshold[3] = {8, 4, 2};
  // The same thresholds in the types the clone test compares in.
  static constexpr float kAdaptiveEdge[3] = {kAdaptiveThreshold[0], kAdaptiveThreshold[1], kAdaptiveThreshold[2]};
  static constexpr double kAdaptiveRest[3] = {kAdaptiveThreshold[0], kAdaptiveThreshold[1], kAdaptiveThreshold[2]};

  // Per-bit stepping after the bit was coded with `pFinal`.
  void stepAll(int bit, float pFinal) {
    // Both tests are near coin tosses per bit, so the flags are cleared by
    // arithmetic rather than branches.
    predictionIntact *= expectedBit == bit;
    byteWellPredicted *= !(magnitude(ext(int32_t(bit)) - ext(pFinal)) < ext(0.5f));
    stepA(bit, pFinal);
    for (int k = kMachineB; k < kMachineCount; ++k) machines[k].step(bit);
  }

  // Model level 0: place D and E for the coming byte and train them on the
  // predicted byte, twice over.
  void resynchronise(uint8_t predictedByte, uint32_t matchLength, int32_t wordPosition, int32_t rankStability,
                     int32_t rankAverage);

  // Bytes of the machines' nodes and of the map their reorderings share.
  std::size_t footprintBytes() const;

  // All five machines back to the start state (after a line feed in steady text).
  void allToRoot() {
    for (auto& m : machines) m.toRoot();
  }

  std::array<DmcMachine, kMachineCount> machines;
  int32_t machineCount = 1;
  int32_t predictionIntact = 1;   // every bit of this byte so far matched predictedByte
  int32_t byteWellPredicted = 1;  // every bit of this byte so far was the more probable one
  int32_t lastBytePredicted = 0;  // predictionIntact at the end of the previous byte
  int32_t expectedBit = 0;        // set by the mixer before each bit

 private:
  bool adaptiveA_ = false;
  LargeArray<uint32_t> relayoutMap_;  // scratch for the machines' pool reordering
  std::size_t relayoutEntries_ = 0;
};

}  // namespace marbex
