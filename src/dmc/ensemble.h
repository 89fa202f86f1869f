// The DMC machines A to E and the per-byte prediction flags.
//
// Machine A is the primary predictor (the only one at model level 2). B and C
// are further free-running machines with other clone thresholds; D and E are
// repositioned before every byte at model level 0 from the match model's
// prediction and trained on the predicted byte.
#pragma once

#include <array>
#include <cstdint>

#include "app/config.h"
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
      const int32_t threshold = adaptiveThreshold(bit, lastPFinal);
      machines[kMachineA].setThresholds(threshold, threshold);
    }
    machines[kMachineA].step(bit);
  }

  // Machine A's edge and rest threshold at level 2 without the hit cache, by
  // the probability a that the bit just coded was given: 8 below 0.2, 4 below
  // 0.3, else 2 (double constants). Compared in double precision as in
  // extended: 1 - p0 is exact in double from p0 = 2^-29 up, and below that
  // it lies above 0.3 either way.
  static int32_t adaptiveThreshold(int bit, float p0) {
    const double p = static_cast<double>(p0);
    const double a = bit == 0 ? p : 1.0 - p;
    return a < 0.2 ? 8 : a < 0.3 ? 4 : 2;
  }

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
};

}  // namespace marbex
