#include "dmc/priming.h"

namespace marbex {
namespace {

// Hands `feed`, in order, each bit of the neighbouring pixels that the
// machines step through, and returns the image context bits those bits form
// (each adds 0 or 128).
template <class Feed>
uint32_t feedNeighbours(const History& history, const MediaDetector& media, Feed&& feed) {
  uint32_t context = 0;
  auto add = [&](uint32_t e) {
    feed(e ? 1 : 0);
    context = 2 * context + e;
  };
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
        for (int k = 0; k < n; ++k) add((byte << k) & 128);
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
      for (int k = 0; k < nb.bits; ++k) add((m << k) & 128);
    }
  }
  return context;
}

}  // namespace

uint32_t primeImage(Ensemble& ensemble, const History& history, const MediaDetector& media, int32_t modelLevel,
                    uint32_t bitHistory, float lastPFinal, uint32_t previous) {
  if (media.imageKind != 24 && media.imageKind != 8) return previous;
  // An 8-bit image steps machine A once more, on a 0.
  const int extraZero = media.imageKind == 8 ? 1 : 0;
  ensemble.machines[kMachineA].toRoot();

  if (modelLevel == 2) {
    // Machine A alone walks the fed bits (at most 49) and the bit history in
    // two runs.
    uint64_t bits = 0;
    int count = 0;
    const uint32_t context = feedNeighbours(history, media, [&](int bit) {
      bits = 2 * bits + static_cast<uint64_t>(bit);
      ++count;
    });
    ensemble.walkA(bits << extraZero, count + extraZero, lastPFinal);
    ensemble.walkA(bitHistory, 32, lastPFinal);
    return context;
  }

  // Machines A, B and C are stepped in turn, bit by bit, so that their
  // chains of node loads overlap; one walk after another would wait on each.
  DmcMachine& b = ensemble.machines[kMachineB];
  DmcMachine& c = ensemble.machines[kMachineC];
  b.toRoot();
  c.toRoot();
  const uint32_t context = feedNeighbours(history, media, [&](int bit) {
    ensemble.stepA(bit, lastPFinal);
    b.step(bit);
    c.step(bit);
  });
  if (extraZero) ensemble.stepA(0, lastPFinal);
  return context;
}

}  // namespace marbex
