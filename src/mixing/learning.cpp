#include "context/media.h"
#include "mixing/counter_lanes.h"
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

// Every score grows by the probability its input gave the coded bit (a
// template, so the choice between p0 and 1 - p0 is made once per bit).
// Without `machines` the machines' five scores are left out: only the
// machine blend reads them, and a blend's share has no machine predictions.
template <int bit, bool machines = true>
[[gnu::always_inline]] inline void creditInputs(std::array<float, kScoreSlots>& scores_, const BitRecord& r) {
  auto credit = [&](int slot, float p0) {
    const Ext given = bit == 0 ? ext(p0) : ext(1) - ext(p0);
    scores_[slot] = toFloat(ext(scores_[slot]) + given);
  };
  credit(kScoreHashed0, r.counterP[kRegion0]);
  credit(kScoreHashed1, r.counterP[kRegion1]);
  credit(kScoreDirect17, r.counterP[kDirect17]);
  credit(kScoreDirect11, r.counterP[kDirect11]);
  credit(kScoreDirect7, r.counterP[kDirect7]);
  credit(kScoreMachineBlend, r.machineBlend);
  if constexpr (machines) {
    credit(kScoreMachineA, r.machineP[kMachineA]);
    credit(kScoreMachineB, r.machineP[kMachineB]);
    credit(kScoreMachineC, r.machineP[kMachineC]);
    credit(kScoreMachineD, r.machineP[kMachineD]);
    credit(kScoreMachineE, r.machineP[kMachineE]);
  }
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

}  // namespace

// Both out of line: inlined into learnBit, both cases load their inputs
// into vector registers ahead of the branch, which suits the 0 bit (single
// additions) but sends every input of the 1 bit through the stack to the
// x87 unit.
template <>
[[gnu::noinline]] void Mixer::creditScores<0>() {
  creditInputs<0>(scores_, record_);
}
template <>
[[gnu::noinline]] void Mixer::creditScores<1>() {
  creditInputs<1>(scores_, record_);
}

template <>
[[gnu::noinline]] void Mixer::creditBlendScores<0>() {
  creditInputs<0, false>(scores_, record_);
}
template <>
[[gnu::noinline]] void Mixer::creditBlendScores<1>() {
  creditInputs<1, false>(scores_, record_);
}

// The counters' share credits only the machines' scores, which only its
// machine blend reads.
template <int bit>
void Mixer::creditMachines() {
  static constexpr int kSlots[kMachineCount] = {kScoreMachineA, kScoreMachineB, kScoreMachineC, kScoreMachineD,
                                                kScoreMachineE};
  const BitRecord& r = record_;
  for (int k = 0; k < kMachineCount; ++k) {
    float& score = scores_[kSlots[k]];
    score = toFloat(ext(score) + (bit == 0 ? ext(r.machineP[k]) : ext(1) - ext(r.machineP[k])));
  }
}

void Mixer::learnBit(int b, const MixContext& cx, BitCounters& counters) {
  learnShare<MixShare::All>(b, cx, &counters, record_.pFinal);
}

void Mixer::learnCounters(int b, const MixContext& cx, BitCounters& counters, float pFinal) {
  learnShare<MixShare::Counters>(b, cx, &counters, pFinal);
}

void Mixer::learnMachines(int b, const MixContext& cx) { learnShare<MixShare::Machines>(b, cx, nullptr, 0.5f); }

void Mixer::learnCountersOnly(int b, const MixContext& cx, BitCounters& counters, float pFinal) {
  learnShare<MixShare::CountersOnly>(b, cx, &counters, pFinal);
}

void Mixer::learnBlend(int b, const MixContext& cx) { learnShare<MixShare::Blend>(b, cx, nullptr, record_.pFinal); }

// A blend's Mixer leaves the machines' scores alone: it never receives the
// machine predictions, and nothing on its side reads those slots.
template <MixShare share>
[[gnu::always_inline]] inline void Mixer::learnShare(int b, const MixContext& cx, BitCounters* counters, float pFinal) {
  constexpr bool machinesPart = share == MixShare::All || share == MixShare::Counters || share == MixShare::Machines;
  constexpr bool countersPart =
      share == MixShare::All || share == MixShare::Counters || share == MixShare::CountersOnly;
  constexpr bool blendPart = share == MixShare::All || share == MixShare::Blend;
  const BitRecord& r = record_;

  if constexpr (share == MixShare::Blend) {
    if (b == 0)
      creditBlendScores<0>();
    else
      creditBlendScores<1>();
  } else if constexpr (blendPart) {
    if (b == 0)
      creditScores<0>();
    else
      creditScores<1>();
  } else if constexpr (machinesPart) {
    if (b == 0)
      creditMachines<0>();
    else
      creditMachines<1>();
  }

  // Secondary counts, plus one extra in the chosen row at the plain blend's column.
  if constexpr (blendPart)
    for (uint32_t* cell : r.sseCell) ++cell[b];
  if constexpr (machinesPart) ++machineBucketCounts_[b][r.machineBucket];
  if constexpr (blendPart) ++sse(b, r.sseRow[r.sseChoice - 1], r.plainBucket);

  if constexpr (countersPart) {
    const int32_t boostMode = cx.rankAverage > 80 ? 0 : cx.imageKind == kImage24 ? 2 : cx.imageKind == kImage8 ? 0 : 3;
    CounterBoosts boost{};
    if (boostMode == 2)
      boost = boostAmounts(b, false, truncI32(ext(r.imageBoost) * ext(pFinal)), cx);
    else if (boostMode == 3)
      boost = boostAmounts(b, true, r.errorBoost, cx);
    countBit(b, boost, *counters);
  }

  if constexpr (blendPart)
    for (uint32_t* cell : r.sseCell)
      if (cell[b] > 256000) halve(cell[0], cell[1]);
  if constexpr (machinesPart)
    if (machineBucketCounts_[b][r.machineBucket] > 500)
      halve(machineBucketCounts_[0][r.machineBucket], machineBucketCounts_[1][r.machineBucket]);

  // A near coin toss per bit, so the flag is cleared by arithmetic.
  if constexpr (blendPart) byteWellPredicted_ *= !(magnitude(ext(int32_t(b)) - ext(r.pFinal)) < ext(0.5f));
}

Mixer::CounterBoosts Mixer::boostAmounts(int b, bool scaled, int32_t amount, const MixContext& cx) {
  const int32_t drift =
      cx.rankAverage >= cx.prevRankAverage ? cx.rankAverage - cx.prevRankAverage : cx.prevRankAverage - cx.rankAverage;
  steadyRepeats_ = drift == lastRankDrift_ ? steadyRepeats_ + 1 : 0;
  lastRankDrift_ = drift;
  if (steadyRepeats_ > 8) steadyRepeats_ = 8;
  if (cx.rankAverage > 48) {
    steadyRepeats_ = 0;
    amount = cx.counterBoost;
  }
  if (amount > 48) amount = 48;
  CounterBoosts boost;
  if (!scaled)
    boost.fill(static_cast<int16_t>(amount));
  else
    scaledBoosts(b, amount, boost);
  return boost;
}

// Each counter's boost scaled by the probability it gave the other bit:
// trunc(steadyRepeats_ + amount * e), e = 1 - p0 after a 0 bit and p0 after
// a 1, so a counter that predicted well gains little beyond the repeat
// bonus. While every p0 is at least 2^-20, double precision forms each
// value exactly, as extended precision does: 1 - p0 then has at most 43
// significant bits, its product with an amount of at most 48 at most 49,
// and the sum with a bonus of at most 8 stays within 49 bits below 2^6. So
// on x86 all eight go through vector registers.
void Mixer::scaledBoosts(int b, int32_t amount, CounterBoosts& boost) const {
  const std::array<float, kCounterTables>& p0 = record_.counterP;
#if defined(__SSE2__) && !defined(MARBEX_PLAIN_ARITHMETIC)
  const __m128 low = _mm_loadu_ps(&p0[0]), high = _mm_loadu_ps(&p0[4]);
  const __m128 tiny = _mm_set1_ps(0x1p-20f);
  if (_mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(low, tiny), _mm_cmplt_ps(high, tiny))) == 0) {
    const __m128d one = _mm_set1_pd(1.0), scale = _mm_set1_pd(amount), bonus = _mm_set1_pd(steadyRepeats_);
    auto truncated = [&](__m128d p) {
      const __m128d other = b == 0 ? _mm_sub_pd(one, p) : p;
      return _mm_cvttpd_epi32(_mm_add_pd(bonus, _mm_mul_pd(scale, other)));
    };
    auto four = [&](__m128 p) {
      return _mm_unpacklo_epi64(truncated(_mm_cvtps_pd(p)), truncated(_mm_cvtps_pd(_mm_movehl_ps(p, p))));
    };
    _mm_storeu_si128(reinterpret_cast<__m128i*>(boost.data()), _mm_packs_epi32(four(low), four(high)));
    return;
  }
#endif
  for (int t = 0; t < kCounterTables; ++t) {
    const Ext p = ext(p0[t]);
    const Ext other = b == 0 ? ext(1) - p : p;
    boost[t] = static_cast<int16_t>(truncI32(ext(steadyRepeats_) + ext(amount) * other));
  }
}

// The eight selected counters count the bit, add their boost (all in 8-bit
// arithmetic), and each whose count of the bit then passes its table's limit
// is halved. Before the first hashing the five hashed selections are one
// slot, so every count is added before any is tested (8-bit additions give
// the same sum in any order). After it the counters are distinct and
// independent: whether one is halved is a coin toss to the branch
// predictor, so x86 does all eight at once in a vector register, without
// branches.
void Mixer::countBit(int b, const CounterBoosts& boost, const BitCounters& counters) {
  const BitRecord& r = record_;
#if defined(__SSE2__) && !defined(MARBEX_PLAIN_ARITHMETIC)
  if (counters.selectionsDistinct()) {
    __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(r.counterLanes.data()));
    const __m128i shift = _mm_cvtsi32_si128(8 * b);
    const __m128i boosts = _mm_loadu_si128(reinterpret_cast<const __m128i*>(boost.data()));
    const __m128i lowByte = _mm_set1_epi16(0xff);
    // 1 + boost into the byte of the coded bit's count, added modulo 256.
    v = _mm_add_epi8(v, _mm_sll_epi16(_mm_and_si128(_mm_add_epi16(boosts, _mm_set1_epi16(1)), lowByte), shift));
    const __m128i count = _mm_and_si128(_mm_srl_epi16(v, shift), lowByte);
    const __m128i limit = _mm_loadu_si128(reinterpret_cast<const __m128i*>(counters.countLimits().data()));
    const __m128i over = _mm_cmpgt_epi16(count, limit);
    const __m128i halved = _mm_add_epi8(_mm_and_si128(_mm_srli_epi16(v, 1), _mm_set1_epi8(0x7f)), _mm_set1_epi8(1));
    v = _mm_or_si128(_mm_and_si128(over, halved), _mm_andnot_si128(over, v));
    storeCounterLanes(r.counter, v);
    return;
  }
#endif
  for (int t = 0; t < kCounterTables; ++t) {
    uint8_t& count = countOf(*r.counter[t], b);
    count = static_cast<uint8_t>(count + 1 + boost[t]);
  }
  for (int t = 0; t < kCounterTables; ++t) {
    BitCounter& c = *r.counter[t];
    if (countOf(c, b) > counters.countLimits()[t]) halve(c.n0, c.n1);
  }
}

void Mixer::halveScores(uint32_t symbolNumber) {
  if (symbolNumber % 10 != 0) return;
  for (int k = 0; k < kScoreSlots; ++k)
    if (k != kScoreBest) scores_[k] = toFloat(ext(scores_[k]) * ext(0.5));
}

}  // namespace marbex
