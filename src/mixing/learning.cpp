#include "mixing/mixer.h"

namespace marbex {
namespace {

void halve(uint8_t& a, uint8_t& b) {
  a = static_cast<uint8_t>((a >> 1) + 1);
  b = static_cast<uint8_t>((b >> 1) + 1);
}
void halve(uint32_t& a, uint32_t& b) {
  a = (a >> 1) + 1;
  b = (b >> 1) + 1;
}
uint8_t& countOf(BitCounter& c, int bit) { return bit ? c.n1 : c.n0; }

}  // namespace

// Every score grows by the probability its input gave the coded bit (a
// template, so the choice between p0 and 1 - p0 is made once per bit).
template <int bit>
void Mixer::creditScores() {
  const BitRecord& r = record;
  auto credit = [&](int slot, float p0) {
    const Ext given = bit == 0 ? ext(p0) : ext(1) - ext(p0);
    mixScores[slot] = toFloat(ext(mixScores[slot]) + given);
  };
  credit(kScoreHashed0, r.counterP[kRegion0]);
  credit(kScoreHashed1, r.counterP[kRegion1]);
  credit(kScoreDirect17, r.counterP[kDirect17]);
  credit(kScoreDirect11, r.counterP[kDirect11]);
  credit(kScoreDirect7, r.counterP[kDirect7]);
  credit(kScoreMachineBlend, r.machineBlend);
  credit(kScoreMachineA, r.machineP[kMachineA]);
  credit(kScoreMachineB, r.machineP[kMachineB]);
  credit(kScoreMachineC, r.machineP[kMachineC]);
  credit(kScoreMachineD, r.machineP[kMachineD]);
  credit(kScoreMachineE, r.machineP[kMachineE]);
  credit(kScorePairBlend, r.pairBlend);
  credit(kScoreGuessBlend, r.guessBlend);
  credit(kScoreHashed2, r.counterP[kRegion2]);
  credit(kScoreHashed3, r.counterP[kRegion3]);
  // Slot 7 is credited with region 3's value after a 0 bit, region 4's after a 1.
  credit(kScoreHashed4, bit == 0 ? r.counterP[kRegion3] : r.counterP[kRegion4]);
  credit(kScoreSse1, r.sseP[0]);
  credit(kScoreSse2, r.sseP[1]);
  credit(kScoreSse3, r.sseP[2]);
  credit(kScoreSse4, r.sseP[3]);
  credit(kScoreSse5, r.sseP[4]);
  credit(kScoreGuessP70, r.guessP70);
  credit(kScoreGuessP14, r.guessP14);
}

void Mixer::learnBit(int b, const MixContext& cx, BitCounters& counters) {
  const BitRecord& r = record;

  if (b == 0) creditScores<0>();
  else creditScores<1>();

  // Secondary counts, plus one extra in the chosen row at the plain blend's column.
  for (uint32_t* cell : r.sseCell) ++cell[b];
  ++machineBucketCounts_[b][r.machineBucket];
  ++sse(b, r.sseRow[r.sseChoice - 1], r.plainBucket);

  // The eight selected counters count the bit. They are applied one by one:
  // before the first hashing all five hashed selections are the same slot.
  for (BitCounter* c : r.counter) ++countOf(*c, b);

  const int32_t boostMode = cx.rankAverage > 80 ? 0 : cx.imageKind == 24 ? 2 : cx.imageKind == 8 ? 0 : 3;
  if (boostMode == 2) boostCounters(b, false, truncI32(ext(r.imageBoost) * ext(r.pFinal)), cx);
  else if (boostMode == 3) boostCounters(b, true, r.errorBoost, cx);

  for (int t = 0; t < kCounterTables; ++t) {
    BitCounter& c = *r.counter[t];
    if (countOf(c, b) > counters.countLimit[t]) halve(c.n0, c.n1);
  }
  for (uint32_t* cell : r.sseCell)
    if (cell[b] > 256000) halve(cell[0], cell[1]);
  if (machineBucketCounts_[b][r.machineBucket] > 500)
    halve(machineBucketCounts_[0][r.machineBucket], machineBucketCounts_[1][r.machineBucket]);
}

void Mixer::boostCounters(int b, bool scaled, int32_t amount, const MixContext& cx) {
  const int32_t drift = cx.rankAverage >= cx.prevRankAverage ? cx.rankAverage - cx.prevRankAverage
                                                             : cx.prevRankAverage - cx.rankAverage;
  steadyRepeats = drift == lastRankDrift ? steadyRepeats + 1 : 0;
  lastRankDrift = drift;
  if (steadyRepeats > 8) steadyRepeats = 8;
  if (cx.rankAverage > 48) {
    steadyRepeats = 0;
    amount = cx.counterBoost;
  }
  if (amount > 48) amount = 48;
  for (int t = 0; t < kCounterTables; ++t) {
    uint8_t& count = countOf(*record.counter[t], b);
    if (scaled) {
      // Scaled by the probability the counter gave the other bit: a counter
      // that predicted well gains little beyond the repeat bonus.
      const Ext p0 = ext(record.counterP[t]);
      const Ext other = b == 0 ? ext(1) - p0 : p0;
      count = static_cast<uint8_t>(count + truncI32(ext(steadyRepeats) + ext(amount) * other));
    } else {
      count = static_cast<uint8_t>(count + amount);
    }
  }
}

void Mixer::halveScores(uint32_t symbolNumber) {
  if (symbolNumber % 10 != 0) return;
  for (int k = 0; k < kScoreSlots; ++k)
    if (k != kScoreBest) mixScores[k] = toFloat(ext(mixScores[k]) * ext(0.5));
}

}  // namespace marbex
