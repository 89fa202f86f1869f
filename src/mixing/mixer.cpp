#include "mixing/mixer.h"

#include <cmath>
#include <limits>

#include "mixing/counter_lanes.h"

namespace marbex {
namespace {

// A blend's weight in extended precision: the weights are floats from the
// weight table, except the machine blend's in the plain build (see mixBit).
inline Ext widened(float weight) { return ext(weight); }
inline const Ext& widened(const Ext& weight) { return weight; }

// The plain average of the values `terms` hands to its callback, summed in
// that order. It stands in for a weighted average whose weights are all 0.
// Kept out of line: inlined, the rare case still leads the compiler to hold
// values for it as 80-bit temporaries, a store and a load each several
// times dearer than forming the value again.
template <class Terms>
[[gnu::noinline]] Ext evenAverage(const Terms& terms) {
  Ext sum = 0;
  int32_t count = 0;
  terms([&](Ext value, auto) {
    sum += value;
    ++count;
  });
  return sum / ext(count);
}

// A weighted average of the (value, weight) terms that `terms` hands to its
// callback, accumulated in that order: the numerator and the denominator are
// summed separately from the first term on and divided once. When every
// weight is 0 (all scores involved fell below 1.0) the formula is 0/0; both
// directions then take the plain average of the same values, summed in the
// same order.
//
// No weight is negative, so the denominator is 0 exactly when every weight
// is, and that is settled first: tested after the sums, the test lets the
// compiler form the numerator only once the denominator is known, keeping
// every weight in between as an 80-bit temporary.
template <class Terms>
Ext weightedAverage(const Terms& terms) {
  bool weighted = false;
  terms([&](const Ext&, auto weight) { weighted |= weight != 0; });
  if (kShortcuts && !weighted) return evenAverage(terms);
  Ext numerator = 0, denominator = 0;
  terms([&](Ext value, auto weight) {
    numerator += value * widened(weight);
    denominator += widened(weight);
  });
  if (!kShortcuts && denominator == 0) return evenAverage(terms);
  return numerator / denominator;
}

// The final and the plain blend only choose a secondary column,
// trunc(31 * blend) in extended precision. An estimate of the weighted
// average in double precision, its terms in any order and the two extended
// terms rounded to single, decides the column whenever it lies clear of the
// column's edges:
// - every value lies in [0, 1] and no weight is negative, so the blend is at
//   most 1 and every error below is relative to it;
// - a single rounding of an extended term is off by at most 2^-24 of it;
//   products of singles are exact in double, and sums of up to ten
//   non-negative terms, the division and the product with 31 add less than
//   2^-48;
// - the extended blend is itself within 2^-59 of the exact quotient, and its
//   product with 31 rounds by less than 2^-58.
// So 31 times the estimate lies within 2^-18.9 of the extended product, and
// a distance of 2^-16 from the nearest integer settles its truncation.
// Nearer an edge, or with no weight at all (the plain-average case), the
// blend is formed exactly.
//
// The first term (the pair blend) is the last input to be ready, so it is
// summed apart and joins the others only at the end: the sums of the rest
// need not wait for it.
struct BlendEstimate {
  double numerator = 0, denominator = 0;
  double firstNumerator = 0, firstDenominator = 0;
  bool first = true;
  // Takes the terms as a blend's `add` callback does.
  void operator()(float value, double w) {
    const double v = static_cast<double>(value);
    if (first) {
      firstNumerator = v * w;
      firstDenominator = w;
      first = false;
    } else {
      numerator += v * w;
      denominator += w;
    }
  }
  // The column; `exact()` forms the extended blend when the estimate
  // cannot tell.
  template <class Exact>
  int32_t column(Exact&& exact) const {
    constexpr double kMargin = 0x1p-16;
    const double denominator = this->denominator + firstDenominator;
    if (kShortcuts && denominator > 0) {
      const double t = 31 * ((numerator + firstNumerator) / denominator);
      if (t >= 0 && t < 32) {
        const int32_t k = static_cast<int32_t>(t);
        if (t - k > kMargin && k + 1 - t > kMargin) return k;
      }
    }
    return truncI32(ext(31) * exact());
  }
};

// The offsets of the three secondary rows chosen by the symbol number.
std::array<int32_t, 3> symbolRowOffsets(uint32_t symbolNumber) {
  return {32 + 32 * int32_t(symbolNumber % 2), 96 + 32 * int32_t(symbolNumber % 3),
          192 + 32 * int32_t(symbolNumber % 4)};
}

}  // namespace

Mixer::Mixer(MixShare share)
    : sseCounts_(share == MixShare::All || share == MixShare::Blend ? new uint32_t[kSseCounts] : nullptr) {
  scores_.fill(1.0f);
  // Scores are raised to the 17th power through this table; pow runs only here.
  for (int i = 0; i < 200; ++i) {
    const double w = std::pow(static_cast<double>(i), 17.0);
    // Entries past the single-precision range (from 185 on) become infinity;
    // the midpoint test avoids an out-of-range conversion.
    weightTable_[i] = w < 0x1.ffffffp127 ? static_cast<float>(w) : std::numeric_limits<float>::infinity();
    weightTableWide_[i] = weightTable_[i];
  }
  for (int32_t m = 0; m < 8; ++m) {
    guessEstimates_[m] = {toFloat(ext(1) - ext(m) * ext(1.0f / 14)), toFloat(ext(1) - ext(m) * ext(1.0f / 70))};
    guessEstimates_[8 + m] = {toFloat(ext(m) * ext(1.0f / 14) + ext(1e-6f)),
                              toFloat(ext(m) * ext(1.0f / 70) + ext(1e-6f))};
    fade_[m] = toFloat(ext(8 - m) * ext(0.001));
  }
  if (sseCounts_)
    for (int32_t i = 0; i < kSseCounts; ++i) sseCounts_[i] = 1;
  for (auto& table : machineBucketCounts_) table.fill(1);
  symbolRows_ = symbolRowOffsets(0);
}

// The plain blend's nine terms in their order, read from the record and the
// scores, with the guess blend before the last three when one is given.
// Values are handed over as V: extended for the blends themselves, single
// for their estimates.
template <class V, class Add>
[[gnu::always_inline]] inline void Mixer::blendTerms(Add&& add, V machineBlend, const V* guessBlend) const {
  const BitRecord& r = record_;
  const std::array<float, kScoreSlots>& s = scores_;
  const bool pairIs0 = s[kScoreHashed1] <= s[kScoreHashed0];
  add(as<V>(r.pairBlend), weightOf<V>(s[kScorePairBlend]));
  add(machineBlend, weightOf<V>(s[kScoreMachineBlend]));
  add(as<V>(r.counterP[pairIs0 ? kRegion0 : kRegion1]), weightOf<V>(s[pairIs0 ? kScoreHashed0 : kScoreHashed1]));
  add(as<V>(r.counterP[kDirect17]), weightOf<V>(s[kScoreDirect17]));
  add(as<V>(r.counterP[kDirect11]), weightOf<V>(s[kScoreDirect11]));
  add(as<V>(r.counterP[kDirect7]), weightOf<V>(s[kScoreDirect7]));
  if (guessBlend) add(*guessBlend, weightOf<V>(s[kScoreGuessBlend]));
  add(as<V>(r.counterP[kRegion2]), weightOf<V>(s[kScoreHashed2]));
  add(as<V>(r.counterP[kRegion4]), weightOf<V>(s[kScoreHashed4]));
  add(as<V>(r.counterP[kRegion3]), weightOf<V>(s[kScoreHashed3]));
}

// The final blend in rich data: six terms, with hashed 1 in place of the pair.
template <class V, class Add>
[[gnu::always_inline]] inline void Mixer::richTerms(Add&& add, V machineBlend) const {
  const BitRecord& r = record_;
  const std::array<float, kScoreSlots>& s = scores_;
  add(as<V>(r.pairBlend), weightOf<V>(s[kScorePairBlend]));
  add(machineBlend, weightOf<V>(s[kScoreMachineBlend]));
  add(as<V>(r.counterP[kRegion1]), weightOf<V>(s[kScoreHashed1]));
  add(as<V>(r.counterP[kDirect17]), weightOf<V>(s[kScoreDirect17]));
  add(as<V>(r.counterP[kDirect11]), weightOf<V>(s[kScoreDirect11]));
  add(as<V>(r.counterP[kDirect7]), weightOf<V>(s[kScoreDirect7]));
}

// The plain blend picks the secondary column that learning counts. It is
// formed only when its estimate lies too near a column's edge: out of line,
// like the all-zero fallback, so the code of every bit holds no 80-bit
// temporaries for it.
[[gnu::noinline]] Ext Mixer::plainBlend(Ext machineBlend) const {
  return weightedAverage([&](auto&& add) { blendTerms<Ext>(add, machineBlend, nullptr); });
}

// record.counterP from the selected counters: n0 / (n0 + n1), rounded to
// single precision as countRatio rounds it (counts run from 1 to 255, so
// one single-precision division does); on x86 the eight in two vector
// divisions. Also record.evenCounters, nonzero when one of them has n0 = n1
// (p0 = 0.5 exactly).
void Mixer::counterRatios() {
  BitRecord& r = record_;
#if defined(__SSE2__) && !defined(MARBEX_PLAIN_ARITHMETIC)
  const __m128i v = loadCounterLanes(r.counter);
  _mm_store_si128(reinterpret_cast<__m128i*>(r.counterLanes.data()), v);
  const __m128i n0 = _mm_and_si128(v, _mm_set1_epi16(0xff));
  const __m128i total = _mm_add_epi16(n0, _mm_srli_epi16(v, 8));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_ps(&r.counterP[0], _mm_div_ps(_mm_cvtepi32_ps(_mm_unpacklo_epi16(n0, zero)),
                                           _mm_cvtepi32_ps(_mm_unpacklo_epi16(total, zero))));
  _mm_storeu_ps(&r.counterP[4], _mm_div_ps(_mm_cvtepi32_ps(_mm_unpackhi_epi16(n0, zero)),
                                           _mm_cvtepi32_ps(_mm_unpackhi_epi16(total, zero))));
  // n0 = n1 where the high byte of a lane equals its low byte.
  r.evenCounters = _mm_movemask_epi8(_mm_cmpeq_epi16(_mm_slli_epi16(v, 8), _mm_and_si128(v, _mm_set1_epi16(-256))));
#else
  r.evenCounters = 0;
  for (int t = 0; t < kCounterTables; ++t) {
    r.counterP[t] = countRatio(r.counter[t]->n0, r.counter[t]->n1);
    r.evenCounters |= r.counter[t]->n0 == r.counter[t]->n1;
  }
#endif
}

// record.sseP from the five cells: c0 / (c0 + c1) as countRatio gives it.
// On x86 the first four in one vector division while their counts and
// totals fit in 24 bits, which is the rule: learning halves a cell once a
// count passes 256000, and only a cell that takes extra increments without
// being coded in can grow past that.
void Mixer::secondaryRatios() {
  BitRecord& r = record_;
  int k = 0;
#if defined(__SSE2__) && !defined(MARBEX_PLAIN_ARITHMETIC)
  auto cell = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r.sseCell[i])); };
  const __m128 pairs01 = _mm_castsi128_ps(_mm_unpacklo_epi64(cell(0), cell(1)));
  const __m128 pairs23 = _mm_castsi128_ps(_mm_unpacklo_epi64(cell(2), cell(3)));
  const __m128i c0 = _mm_castps_si128(_mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i c1 = _mm_castps_si128(_mm_shuffle_ps(pairs01, pairs23, _MM_SHUFFLE(3, 1, 3, 1)));
  const __m128i total = _mm_add_epi32(c0, c1);
  const __m128i wide = _mm_srli_epi32(_mm_or_si128(c0, total), 24);
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(wide, _mm_setzero_si128())) == 0xffff) {
    _mm_storeu_ps(&r.sseP[0], _mm_div_ps(_mm_cvtepi32_ps(c0), _mm_cvtepi32_ps(total)));
    k = 4;
  }
#endif
  for (; k < 5; ++k) r.sseP[k] = countRatio(r.sseCell[k][0], r.sseCell[k][1]);
}

float Mixer::mixBit(int bitIndex, uint32_t symbolNumber, const MixContext& cx, BitCounters& counters,
                    const MachinePredictions& machineP0, const CounterSteps& steps) {
  return mixShare<MixShare::All>(bitIndex, symbolNumber, cx, &counters, &machineP0, steps, nullptr);
}

void Mixer::readCounters(int bitIndex, const MixContext& cx, BitCounters& counters, const MachinePredictions& machineP0,
                         const CounterSteps& steps, CounterReading& out) {
  mixShare<MixShare::Counters>(bitIndex, 0, cx, &counters, &machineP0, steps, &out);
}

Ext Mixer::blendMachines(int bitIndex, const MixContext& cx, const MachinePredictions& machineP0) {
  CounterReading blend;
  mixShare<MixShare::Machines>(bitIndex, 0, cx, nullptr, &machineP0, {}, &blend);
  return blend.machineBlend;
}

void Mixer::readCountersWith(int bitIndex, const MixContext& cx, BitCounters& counters, const Ext& machineBlend,
                             CounterReading& out) {
  mixShare<MixShare::CountersOnly>(bitIndex, 0, cx, &counters, nullptr, {}, &out, &machineBlend);
}

float Mixer::blendBit(int bitIndex, uint32_t symbolNumber, const MixContext& cx, const CounterReading& in) {
  return mixShare<MixShare::Blend>(bitIndex, symbolNumber, cx, nullptr, nullptr, {}, const_cast<CounterReading*>(&in));
}

// One body for the whole bit and for either share of it, so the shares
// compute exactly what the whole does: the counters' share stops once the
// counters are read and substituted, the blend's share starts from what
// that handed over.
template <MixShare share>
[[gnu::always_inline]] inline float Mixer::mixShare(int bitIndex, uint32_t symbolNumber, const MixContext& cx,
                                                    BitCounters* counters, const MachinePredictions* machineP0,
                                                    const CounterSteps& steps, CounterReading* reading,
                                                    const Ext* laterBlend) {
  constexpr bool machinesPart = share == MixShare::All || share == MixShare::Counters || share == MixShare::Machines;
  constexpr bool countersPart =
      share == MixShare::All || share == MixShare::Counters || share == MixShare::CountersOnly;
  constexpr bool blendPart = share == MixShare::All || share == MixShare::Blend;
  BitRecord& r = record_;
  const std::array<float, kScoreSlots>& s = scores_;
  const int32_t m = bitIndex;

  // Expected bit and its two estimates, certain at the first bit of a byte and
  // fading towards 0.5 along it (tables made by init).
  float guessP = 0;
  if constexpr (blendPart) {
    r.guessP14 = guessEstimates_[8 * cx.expectedBit + m][0];
    r.guessP70 = guessEstimates_[8 * cx.expectedBit + m][1];
    guessP = s[kScoreGuessP70] > s[kScoreGuessP14] ? r.guessP70 : r.guessP14;
  }

  const Ext half = ext(0.5);
  Ext machineBlend;
  if constexpr (machinesPart) {
    // Machine inputs.
    r.machineP = *machineP0;
    const bool pickE = s[kScoreMachineE] > s[kScoreMachineD];
    const float machineDEP0 = pickE ? r.machineP[kMachineE] : r.machineP[kMachineD];

    // Machine blend: a candidate whose score is not below the other three halves
    // their weights; D/E is represented by machine D's score in these rules.
    // Weights stay floats: halving one (at least 1 when not 0) is exact.
    using Weight = std::conditional_t<kShortcuts, float, Ext>;
    Weight wA = as<Weight>(weight(s[kScoreMachineA])), wB = as<Weight>(weight(s[kScoreMachineB])),
           wC = as<Weight>(weight(s[kScoreMachineC]));
    Weight wDE = as<Weight>(pickE ? weight(s[kScoreMachineE]) : weight(s[kScoreMachineD]));
    const Weight halving = as<Weight>(0.5f);
    const float sA = s[kScoreMachineA], sB = s[kScoreMachineB], sC = s[kScoreMachineC], sD = s[kScoreMachineD];
    if (sA >= sB && sA >= sC && sA >= sD) wB *= halving, wC *= halving, wDE *= halving;
    if (sB >= sC && sB >= sD && sB >= sA) wA *= halving, wC *= halving, wDE *= halving;
    if (sC >= sD && sC >= sA && sC >= sB) wB *= halving, wA *= halving, wDE *= halving;
    if (sD >= sA && sD >= sB && sD >= sC) wA *= halving, wC *= halving, wB *= halving;
    machineBlend = weightedAverage([&](auto&& add) {
      add(ext(r.machineP[kMachineA]), wA);
      add(ext(r.machineP[kMachineB]), wB);
      add(ext(r.machineP[kMachineC]), wC);
      add(ext(machineDEP0), wDE);
    });
  }

  if constexpr (countersPart) {
    // Counter inputs, with the last bit's selection when it is still due,
    // once the machine blend is under way: nothing above reads the counters.
    if (steps.pendingBit >= 0) counters->hashContexts(steps.pendingBit);
    for (int t = 0; t < kCounterTables; ++t) r.counter[t] = &counters->selected(t);
    counterRatios();
  }

  if constexpr (machinesPart) {
    // Quantised refinement of the machine blend in rich data.
    r.machineBucket = truncI32(ext(63) * machineBlend);
    if (cx.rankAverage >= 25) {
      const uint32_t c0 = machineBucketCounts_[0][r.machineBucket], c1 = machineBucketCounts_[1][r.machineBucket];
      machineBlend = ext(c0) / ext(c0 + c1);
    }
    if constexpr (share == MixShare::Machines) {
      reading->machineBlend = machineBlend;
      return 0;
    }
  } else if constexpr (share != MixShare::CountersOnly) {
    machineBlend = reading->machineBlend;
  }
  // The counters-only share needs the blend only for the substitution.
  if constexpr (share != MixShare::CountersOnly) r.machineBlend = toFloat(machineBlend);

  if constexpr (countersPart) {
    // A counter with n0 = n1 carries no information; the machines stand in for it.
    // Branches rather than selects: predicted, they let the blends use each
    // counter before the machine blend is known. In text some 96 % of the bits
    // have no such counter, and then one test spares the eight.
    if (cx.rankAverage <= 23 && (r.evenCounters != 0 || !kShortcuts)) {
      if constexpr (share == MixShare::CountersOnly) r.machineBlend = toFloat(*laterBlend);
      static constexpr int kOrder[kCounterTables] = {kRegion0, kRegion2,  kRegion3,  kRegion4,
                                                     kRegion1, kDirect17, kDirect11, kDirect7};
      for (int t : kOrder)
        if (r.counterP[t] == 0.5f) r.counterP[t] = r.machineBlend;
    }
  } else {
    r.counterP = reading->counterP;
  }
  if constexpr (!blendPart) {
    reading->counterP = r.counterP;
    if constexpr (share != MixShare::CountersOnly) reading->machineBlend = machineBlend;
    if (steps.nextKeys) counters->prepareNext(m, *steps.nextKeys);
    boostInputs(cx);
    return 0;
  }
  const float hashedP0 = r.counterP[kRegion0];
  const float directP17 = r.counterP[kDirect17], directP11 = r.counterP[kDirect11], directP7 = r.counterP[kDirect7];

  // Lead value and pair blend: whichever is nearer certainty gets the double share.
  const Ext certain = ext(0.445f);
  Ext leadP;
  if (magnitude(machineBlend - half) > certain)
    leadP = machineBlend;
  else if (hashedP0 != 0.5f)
    leadP = ext(hashedP0);
  else if (directP11 != 0.5f)
    leadP = ext(directP11);
  else
    leadP = ext(directP7);
  r.pairBlend = toFloat(magnitude(leadP - half) > certain ? (ext(2) * leadP + machineBlend) / ext(3)
                                                          : (leadP + ext(2) * machineBlend) / ext(3));

  if constexpr (countersPart)
    if (steps.nextKeys) counters->prepareNext(m, *steps.nextKeys);

  // Best counter: one whose score beats each of the three others strictly.
  static constexpr int kBestSlots[4] = {kScoreHashed0, kScoreDirect17, kScoreDirect11, kScoreDirect7};
  const float bestInputs[4] = {hashedP0, directP17, directP11, directP7};
  float bestCounterP = r.pairBlend;
  for (int i = 0; i < 4; ++i) {
    bool wins = true;
    for (int j = 0; j < 4; ++j)
      if (j != i && !(s[kBestSlots[i]] > s[kBestSlots[j]])) wins = false;
    if (wins) {
      bestCounterP = bestInputs[i];
      scores_[kScoreBest] = s[kBestSlots[i]];
      break;
    }
  }

  // Merge with the expected-bit estimate.
  Ext guessBlend;
  if (cx.predictionIntact == 1) {
    guessBlend = s[kScoreGuessBlend] > s[kScoreBest] ? (ext(bestCounterP) + ext(2) * ext(guessP)) / ext(3)
                                                     : (ext(2) * ext(bestCounterP) + ext(guessP)) / ext(3);
    if (m == 7) guessBlend = guessBlend >= half ? ext(1) : ext(1e-6f);
  } else {
    guessBlend = ext(bestCounterP);
  }
  r.guessBlend = toFloat(guessBlend);

  // Final blend: the nine terms of the plain blend, with the guess blend
  // before the last three when the guess takes part; in rich data a blend of
  // six, with hashed 1 in place of the pair and without the last three. Only
  // its column and the plain blend's are kept, from estimates where they tell.
  BlendEstimate plain;
  blendTerms<float>(plain, r.machineBlend, nullptr);
  r.plainBucket = plain.column([&] { return plainBlend(machineBlend); });
  if (cx.rankAverage > 112) {
    BlendEstimate rich;
    richTerms<float>(rich, r.machineBlend);
    r.blendBucket =
        rich.column([&] { return weightedAverage([&](auto&& add) { richTerms<Ext>(add, machineBlend); }); });
  } else if (cx.predictionIntact == 1) {
    BlendEstimate guessed = plain;
    guessed(r.guessBlend, weightOf<float>(s[kScoreGuessBlend]));
    r.blendBucket = guessed.column(
        [&] { return weightedAverage([&](auto&& add) { blendTerms<Ext>(add, machineBlend, &guessBlend); }); });
  } else {
    r.blendBucket = r.plainBucket;
  }

  // Secondary estimation: five rows share the bit position and the fate of
  // the predicted byte; four add the symbol number mod 2, 3, 4 or the band of
  // hashedP0. The estimate with the best score wins, later ones on ties.
  // (32 hashedP0 is exact in single precision as in extended: a power of two
  // only moves the exponent.)
  // The symbol number's rows are the same for all eight bits of a symbol.
  if (symbolNumber != rowsSymbol_) {
    rowsSymbol_ = symbolNumber;
    symbolRows_ = symbolRowOffsets(symbolNumber);
  }
  const int32_t base = m + 8 * (cx.predictionIntact + 2 * cx.lastBytePredicted);
  const int32_t band = kShortcuts ? truncI32(32.0f * hashedP0) : truncI32(ext(32) * ext(hashedP0));
  r.sseRow = {base, base + symbolRows_[0], base + symbolRows_[1], base + symbolRows_[2], base + 320 + 32 * band};
  for (int k = 0; k < 5; ++k) r.sseCell[k] = &sse(0, r.sseRow[k], r.blendBucket);
  secondaryRatios();
  static constexpr int kSseSlots[5] = {kScoreSse1, kScoreSse2, kScoreSse3, kScoreSse4, kScoreSse5};
  float p = r.sseP[0];
  float best = s[kSseSlots[0]];
  r.sseChoice = 1;
  for (int k = 1; k < 5; ++k) {
    if (s[kSseSlots[k]] >= best) {
      p = r.sseP[k];
      best = s[kSseSlots[k]];
      r.sseChoice = k + 1;
    }
  }
  scores_[kScoreBest] = best;
  if (p == 0.5f) p = r.pairBlend;

  // Once a bit of this byte was mispredicted, move towards 0.5.
  if (byteWellPredicted_ == 1) {
    r.pFinal = p;
  } else {
    // p and the fade are floats, so a single-precision sum or difference
    // rounds as the extended one rounded to a float: 64 bits are more than
    // twice 24 plus 2, and double rounding that wide is innocuous.
    if constexpr (kShortcuts)
      r.pFinal = p >= 0.5f ? p - fade_[m] : p + fade_[m];
    else
      r.pFinal = toFloat(p >= 0.5f ? ext(p) - ext(fade_[m]) : ext(p) + ext(fade_[m]));
  }

  if constexpr (countersPart) boostInputs(cx);
  return r.pFinal;
}

}  // namespace marbex
