#include "dmc/priming.h"

namespace marbex {
namespace {

struct Primer {
  Ensemble& ensemble;
  bool alsoBC;
  float lastPFinal;
  uint32_t bits = 0;

  void feed(uint32_t e) {
    const int v = e ? 1 : 0;
    ensemble.stepA(v, lastPFinal);
    bits = 2 * bits + e;
    if (alsoBC) {
      ensemble.machines[kMachineB].step(v);
      ensemble.machines[kMachineC].step(v);
    }
  }
};

}  // namespace

uint32_t primeImage(Ensemble& ensemble, const History& history, const MediaDetector& media, int32_t modelLevel,
                    uint32_t bitHistory, float lastPFinal, uint32_t previous) {
  if (media.imageKind != 24 && media.imageKind != 8) return previous;
  Primer primer{ensemble, modelLevel <= 1, lastPFinal};
  ensemble.machines[kMachineA].toRoot();
  if (primer.alsoBC) {
    ensemble.machines[kMachineB].toRoot();
    ensemble.machines[kMachineC].toRoot();
  }
  // Distances and indices wrap modulo 2^32 like the width itself, and a
  // position outside the history reads as 0, so no width can read out of bounds.
  const uint32_t w = media.imageWidth;
  const uint32_t pos = static_cast<uint32_t>(history.pos);
  auto byteAt = [&](uint32_t d) { return history.byteAtOrZero(pos - d); };

  if (media.imageKind == 24) {
    const uint32_t distance[4] = {3 * w + 3, 3 * w, 3 * w - 3, 0};
    for (int n = 1; n <= 4; ++n) {
      for (uint32_t j = 0; j < 3; ++j) {
        const uint32_t byte = byteAt(distance[n - 1] + j);
        for (int k = 0; k < n; ++k) primer.feed((byte << k) & 128);
      }
    }
  } else {
    struct Neighbour {
      uint32_t distance, divisor;
      int bits;
    };
    const Neighbour neighbours[7] = {{w + 2, 128, 5}, {w + 1, 128, 6}, {w, 128, 7}, {w - 1, 4, 8},
                                     {w - 2, 128, 8}, {1, 128, 8},     {0, 1, 7}};
    for (const Neighbour& nb : neighbours) {
      const uint32_t m = byteAt(nb.distance) / nb.divisor;
      for (int k = 0; k < nb.bits; ++k) primer.feed((m << k) & 128);
    }
    ensemble.stepA(0, lastPFinal);
  }
  if (modelLevel == 2) {
    for (int k = 31; k >= 0; --k) ensemble.stepA((bitHistory >> k) & 1, lastPFinal);
  }
  return primer.bits;
}

}  // namespace marbex
