// The mixer cascade and the secondary estimation: the first bit of a run, the
// weight table, the expected-bit estimates, the best-counter selection with
// its tie rule, inputs whose score fell below 1.0, and the all-zero guard.
#include "mixing/mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "codec/model.h"
#include "support.h"

using namespace marbex;

namespace {

uint32_t bitsOf(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}

// A mixer with its own counters, fed directly: every input is under the
// test's control.
using test::Peer;

struct Bench {
  BitCounters counters;
  Mixer mixer;
  MixContext cx{};
  MachinePredictions machineP0{};

  Bench() {
    // Distinct slots, so the five hashed counters can hold different counts.
    for (int r = 0; r < 5; ++r) Peer::hashSlots(counters)[r] = r * BitCounters::kRegionSlots + 10;
    counters.setSymbolLimits(24, 1);
    machineP0.fill(0.5f);
    cx.rankAverage = 24;  // neither the bucket refinement nor the substitution
    cx.predictionIntact = 1;
  }
  void setCounter(int table, uint8_t n0, uint8_t n1) { counters.selected(table) = BitCounter{n0, n1}; }
  std::array<float, kScoreSlots>& scores() { return Peer::scores(mixer); }
  float mix(int bitIndex, uint32_t symbolNumber = 1) {
    return mixer.mixBit(bitIndex, symbolNumber, cx, counters, machineP0);
  }
};

}  // namespace

TEST(MixerFirstBit, FiguresOfAFreshLevel1Model) {
  const MemoryPlan plan = test::smallPlanner(1 << 16)(0, 1);
  Model model(speedModeConfig(1), plan);
  model.startSymbol();
  const float pFinal = model.mixBit(0, 1);
  const BitRecord& r = model.inspect().mixer->record();

  for (int t = 0; t < kCounterTables; ++t) EXPECT_EQ(r.counterP[t], 0.5f) << "counter " << t;
  for (int k = 0; k < kMachineCount; ++k) EXPECT_EQ(r.machineP[k], 0.5f) << "machine " << k;
  EXPECT_EQ(model.inspect().prediction.expectedBit(0), 0);
  EXPECT_EQ(r.guessP14, 1.0f);
  EXPECT_EQ(r.guessP70, 1.0f);
  EXPECT_EQ(r.machineBlend, 0.5f);
  EXPECT_EQ(r.machineBucket, 31);
  EXPECT_EQ(r.pairBlend, 0.5f);
  // No counter wins the best-counter pick, bestScore stays 1.0, so the merge
  // is (2 x 0.5 + 1.0) / 3.
  EXPECT_EQ(r.guessBlend, static_cast<float>(2.0L / 3.0L));
  EXPECT_EQ(r.blendBucket, 16);  // trunc(31 x (9 x 0.5 + 2/3) / 10)
  EXPECT_EQ(r.plainBucket, 15);
  // Base row 8: predictionIntact 1, lastBytePredicted 0, first bit.
  EXPECT_EQ(r.sseRow[0], 8);
  const std::array<int32_t, 5> rows = {8, 8 + 32 + 32, 8 + 96 + 32, 8 + 192 + 32, 8 + 320 + 32 * 16};
  EXPECT_EQ(r.sseRow, rows);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(r.sseP[k], 0.5f);
  EXPECT_EQ(r.sseChoice, 5);  // all scores equal: the last estimate wins
  EXPECT_EQ(model.inspect().mixer->scores()[kScoreBest], 1.0f);
  // Estimate 5 is exactly 0.5, so pairBlend stands in: still 0.5.
  EXPECT_EQ(pFinal, 0.5f);
  EXPECT_EQ(r.pFinal, 0.5f);
}

TEST(WeightTable, EveryEntryIsTheSeventeenthPowerRoundedToFloat) {
  const Mixer mixer;
  const std::array<float, 200>& weightTable = mixer.weightTable();
  for (uint32_t i = 0; i < 200; ++i) {
    // Exact i^17 in 128 bits while it fits, otherwise known to exceed 2^128.
    unsigned __int128 exact = 1;
    bool overflow = false;
    for (int k = 0; k < 17; ++k) {
      if (i != 0 && exact > (~static_cast<unsigned __int128>(0)) / i) overflow = true;
      exact *= i;
    }
    if (i >= 185) {
      // 185^17 is above 2^128, past the largest float.
      long double big = 1;
      for (int k = 0; k < 17; ++k) big *= i;
      EXPECT_GT(big, 0x1p128L) << i;
      EXPECT_TRUE(std::isinf(weightTable[i]) && weightTable[i] > 0) << i;
      continue;
    }
    ASSERT_FALSE(overflow) << i;
    // The table holds pow in double precision, rounded once more to float.
    const float expected = static_cast<float>(static_cast<double>(exact));
    EXPECT_EQ(bitsOf(weightTable[i]), bitsOf(expected)) << "entry " << i;
  }
  EXPECT_EQ(weightTable[0], 0.0f);
  EXPECT_EQ(weightTable[1], 1.0f);
  EXPECT_EQ(weightTable[2], 131072.0f);
  EXPECT_FALSE(std::isinf(weightTable[184]));
}

TEST(MixerGuess, EstimatesAtTheFirstBitAreCertain) {
  struct Case {
    uint8_t predictedByte;
    int32_t expectedBit;
    float estimate;
  };
  for (const Case& c : {Case{0x80, 1, 1e-6f}, Case{0xff, 1, 1e-6f}, Case{0x7f, 0, 1.0f}, Case{0x00, 0, 1.0f}}) {
    BytePrediction prediction;
    prediction.startSymbol(c.predictedByte);
    EXPECT_EQ(prediction.expectedBit(0), c.expectedBit) << int(c.predictedByte);
    Bench bench;
    bench.cx.expectedBit = prediction.expectedBit(0);
    bench.mix(0);
    EXPECT_EQ(bench.mixer.record().guessP14, c.estimate) << int(c.predictedByte);
    EXPECT_EQ(bench.mixer.record().guessP70, c.estimate) << int(c.predictedByte);
  }
}

TEST(MixerBestCounter, OnlyAStrictWinnerIsPicked) {
  // Scores of hashedP0, directP17, directP11, directP7; which input wins (-1:
  // none, the pair blend stands in and bestScore keeps its old value 1.5).
  struct Case {
    const char* name;
    float s23, s21, s20, s19;
    int winner;  // index into the four inputs
  };
  const Case cases[] = {
      {"tie at the top between hashedP0 and directP17", 5, 5, 3, 2, -1},
      {"tie at the top between directP11 and directP7", 1, 2, 4, 4, -1},
      {"all equal", 3, 3, 3, 3, -1},
      {"hashedP0 strictly highest", 5, 4.99f, 3, 2, 0},
      {"directP17 strictly highest", 1, 2, 1, 1, 1},
      {"directP7 strictly highest", 1, 1, 1, 1.25f, 3},
      {"winner below the guess score", 1.8f, 1, 1, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench;
    bench.setCounter(kRegion0, 4, 1);   // 0.8
    bench.setCounter(kDirect17, 1, 3);  // 0.25
    bench.setCounter(kDirect11, 3, 2);  // 0.6
    bench.setCounter(kDirect7, 1, 2);   // 1/3
    auto& s = bench.scores();
    s[kScoreHashed0] = c.s23;
    s[kScoreDirect17] = c.s21;
    s[kScoreDirect11] = c.s20;
    s[kScoreDirect7] = c.s19;
    s[kScoreBest] = 1.5f;
    s[kScoreGuessBlend] = 2.0f;
    bench.mix(2);
    const BitRecord& r = bench.mixer.record();
    const float inputs[4] = {r.counterP[kRegion0], r.counterP[kDirect17], r.counterP[kDirect11], r.counterP[kDirect7]};
    const float scores[4] = {c.s23, c.s21, c.s20, c.s19};
    const float bestCounterP = c.winner < 0 ? r.pairBlend : inputs[c.winner];
    const float bestScore = c.winner < 0 ? 1.5f : scores[c.winner];
    const Ext guessP = ext(r.guessP14);
    const Ext expected = 2.0f > bestScore ? (ext(bestCounterP) + ext(2) * guessP) / ext(3)
                                          : (ext(2) * ext(bestCounterP) + guessP) / ext(3);
    EXPECT_EQ(r.guessBlend, toFloat(expected));
  }
}

TEST(MixerWeights, AScoreBelowOneDropsItsInput) {
  auto machineBlend = [](float scoreA, Ext inputA) {
    Bench bench;
    bench.machineP0 = {toFloat(inputA), 0.3f, 0.6f, 0.7f, 0.9f};
    bench.scores()[kScoreMachineA] = scoreA;
    bench.mix(1);
    return bench.mixer.record().machineBlend;
  };
  // Score 0.99 reads weight 0: machine A's input makes no difference.
  EXPECT_EQ(machineBlend(0.99f, ext(0.1f)), machineBlend(0.99f, ext(0.95f)));
  // At 1.0 it has weight, and its input moves the blend.
  EXPECT_LT(machineBlend(1.0f, ext(0.1f)), machineBlend(1.0f, ext(0.95f)));
  // Without A the blend is the even blend of B, C and D (E loses the D/E tie).
  const float withoutA = machineBlend(0.99f, ext(0.1f));
  EXPECT_NEAR(withoutA, (0.3 + 0.6 + 0.7) / 3, 1e-6);
}

TEST(MixerWeights, AllWeightsZeroGiveThePlainAverage) {
  Bench bench;
  bench.cx.predictionIntact = 0;  // guessBlend is then the pair blend itself
  bench.machineP0 = {0.25f, 0.5f, 0.75f, 0.5f, 0.1f};
  const uint8_t n0[kCounterTables] = {9, 8, 7, 9, 8, 9, 7, 9};
  for (int t = 0; t < kCounterTables; ++t) bench.setCounter(t, n0[t], 1);
  for (int k = 0; k < kScoreSlots; ++k)
    if (k != kScoreBest) bench.scores()[k] = 0.5f;
  bench.mix(3);
  const BitRecord& r = bench.mixer.record();

  // Machine blend: plain average of A, B, C and D (D wins the D/E tie).
  EXPECT_EQ(r.machineBlend, toFloat((ext(0.25f) + ext(0.5f) + ext(0.75f) + ext(0.5f)) / ext(4)));
  EXPECT_EQ(r.machineBucket, 31);

  // Final and plain blend: the nine inputs in their order, divided by nine.
  const float inputs[9] = {r.pairBlend,           r.machineBlend,        r.counterP[kRegion0],
                           r.counterP[kDirect17], r.counterP[kDirect11], r.counterP[kDirect7],
                           r.counterP[kRegion2],  r.counterP[kRegion4],  r.counterP[kRegion3]};
  Ext sum = 0;
  for (float v : inputs) sum += ext(v);
  const int32_t bucket = truncI32(ext(31) * (sum / ext(9)));
  EXPECT_GT(bucket, 20);  // far from what a fallback to 0.5 would give
  EXPECT_EQ(r.blendBucket, bucket);
  EXPECT_EQ(r.plainBucket, bucket);
  EXPECT_GE(r.pFinal, 0.0f);
  EXPECT_LE(r.pFinal, 1.0f);
}

// The machine blend as its rules define it: the four weights in extended
// precision, halved by each rule whose candidate's score is not below the
// other three (machine D's score standing for the D/E pick), then the
// weighted average, or the plain one when every weight is 0. Scores come
// from a few values, so ties between any of the candidates are common and
// some fall below 1.0 (weight 0).
TEST(MixerMachineBlend, HalvingRulesGiveTheExtendedBlend) {
  std::mt19937 rng(17);
  const float scores[] = {0.5f, 1.0f, 1.25f, 3.0f, 40.0f, 90.5f, 150.0f};
  std::set<int> fired;  // which rules fired, as a bit set per trial
  Bench bench;
  for (int trial = 0; trial < 3000; ++trial) {
    auto& s = bench.scores();
    for (int slot : {kScoreMachineA, kScoreMachineB, kScoreMachineC, kScoreMachineD, kScoreMachineE})
      s[slot] = scores[rng() % std::size(scores)];
    for (float& p : bench.machineP0) p = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
    const std::array<float, kScoreSlots> before = s;
    bench.mix(1 + static_cast<int>(rng() % 7));
    const BitRecord& r = bench.mixer.record();

    const float sA = before[kScoreMachineA], sB = before[kScoreMachineB], sC = before[kScoreMachineC],
                sD = before[kScoreMachineD], sE = before[kScoreMachineE];
    auto w = [&](float score) { return ext(bench.mixer.weightTable()[truncI32(score)]); };
    Ext wA = w(sA), wB = w(sB), wC = w(sC), wDE = w(sE > sD ? sE : sD);
    const float pDE = sE > sD ? bench.machineP0[kMachineE] : bench.machineP0[kMachineD];
    const Ext half = ext(0.5);
    int rules = 0;
    if (sA >= sB && sA >= sC && sA >= sD) wB = wB * half, wC = wC * half, wDE = wDE * half, rules |= 1;
    if (sB >= sC && sB >= sD && sB >= sA) wA = wA * half, wC = wC * half, wDE = wDE * half, rules |= 2;
    if (sC >= sD && sC >= sA && sC >= sB) wB = wB * half, wA = wA * half, wDE = wDE * half, rules |= 4;
    if (sD >= sA && sD >= sB && sD >= sC) wA = wA * half, wC = wC * half, wB = wB * half, rules |= 8;
    fired.insert(rules);
    const std::pair<Ext, Ext> terms[] = {{ext(bench.machineP0[kMachineA]), wA},
                                         {ext(bench.machineP0[kMachineB]), wB},
                                         {ext(bench.machineP0[kMachineC]), wC},
                                         {ext(pDE), wDE}};
    Ext n = 0, d = 0, sum = 0;
    for (const auto& [value, weight] : terms) {
      n += value * weight;
      d += weight;
      sum += value;
    }
    const Ext blend = d == 0 ? sum / ext(4) : n / d;
    ASSERT_EQ(bitsOf(r.machineBlend), bitsOf(toFloat(blend))) << "trial " << trial;
    ASSERT_EQ(r.machineBucket, truncI32(ext(63) * blend)) << "trial " << trial;
  }
  // One rule alone for each candidate, two and all four together.
  for (int rules : {1, 2, 4, 8, 3, 9, 15}) EXPECT_TRUE(fired.count(rules)) << rules;
}

// Once a bit of the byte was mispredicted, pFinal is the chosen estimate p
// moved by d = single((8 - bitIndex) x 0.001) towards 0.5, in extended
// precision and rounded once: near 0.5 (where it crosses), near both ends
// and at 0.5 itself, where the pair blend stands in for p. A well-predicted
// byte keeps p. Every secondary cell holds the same counts, so p is their
// ratio whichever estimate wins.
TEST(MixerFinal, MispredictedByteFadesAsTheExtendedStep) {
  using Pair = std::pair<uint32_t, uint32_t>;
  const std::vector<Pair> counts = {
      {1, 1}, {1000001, 1000000}, {999999, 1000000}, {5001, 4999}, {4999, 5001}, {2, 1},
      {1, 2}, {1, 4000000000u},   {4000000000u, 1},  {1, 999},     {999, 1},     {123457, 98765}};
  for (bool wellPredicted : {false, true}) {
    for (int m = 1; m < 8; ++m) {
      for (const Pair& c : counts) {
        Bench bench;
        bench.machineP0 = {0.25f, 0.3f, 0.6f, 0.7f, 0.9f};
        auto fill = [&](uint32_t c0, uint32_t c1) {
          for (int32_t row = 0; row < Mixer::kSseRows; ++row)
            for (int32_t column = 0; column < Mixer::kSseColumns; ++column) {
              Peer::sse(bench.mixer, 0, row, column) = c0;
              Peer::sse(bench.mixer, 1, row, column) = c1;
            }
        };
        if (!wellPredicted) {
          // The bit before is a 1 coded with p0 = 0.9: the byte is no longer well predicted.
          fill(9, 1);
          ASSERT_EQ(bench.mix(m - 1), toFloat(ext(9) / ext(10)));
          bench.mixer.learnBit(1, bench.cx, bench.counters);
        }
        fill(c.first, c.second);
        const float pFinal = bench.mix(m);
        const BitRecord& r = bench.mixer.record();
        float p = toFloat(ext(c.first) / ext(uint32_t(c.first + c.second)));
        if (p == 0.5f) p = r.pairBlend;
        const Ext d = ext(toFloat(ext(8 - m) * ext(0.001)));
        const float expected = wellPredicted ? p : toFloat(p >= 0.5f ? ext(p) - d : ext(p) + d);
        EXPECT_EQ(bitsOf(pFinal), bitsOf(expected))
            << c.first << "/" << c.second << " at bit " << m << ", well predicted " << wellPredicted;
      }
    }
  }
}

// Both blends only pick a secondary column, which a double-precision
// estimate settles unless it lies near a column's edge. Every input here sits
// within a few ulps of k/31, so the blends fall within rounding of an edge
// and only the extended blends tell the side; the columns must be the ones
// the extended blends give, for the plain, the guessed and the rich final
// blend.
TEST(MixerColumns, MatchTheExtendedBlendsAtColumnEdges) {
  enum Variant { kPlain, kGuessed, kRich };
  std::mt19937 rng(5);
  auto uniform = [&](float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(rng); };
  for (Variant variant : {kPlain, kGuessed, kRich}) {
    SCOPED_TRACE(variant);
    std::set<int32_t> sides;  // final column minus k: both -1 and 0 once edges are straddled
    Bench bench;              // each trial sets every input mixBit reads
    for (int trial = 0; trial < 4000; ++trial) {
      const int k = 1 + static_cast<int>(rng() % 30);
      const int scale = 1 + static_cast<int>(rng() % 8);
      for (int t = 0; t < kCounterTables; ++t)
        bench.setCounter(t, static_cast<uint8_t>(k * scale), static_cast<uint8_t>((31 - k) * scale));
      for (float& p : bench.machineP0) {
        p = static_cast<float>(k / 31.0);
        for (int n = static_cast<int>(rng() % 9); n > 0; --n) p = std::nextafter(p, 2.0f);
        for (int n = static_cast<int>(rng() % 9); n > 0; --n) p = std::nextafter(p, -1.0f);
      }
      auto& s = bench.scores();
      for (float& score : s) score = uniform(1.0f, 150.0f);
      // Equal machine scores give each machine an eighth of one weight; equal
      // best-counter scores leave the pair blend as the best counter.
      for (int slot : {kScoreMachineA, kScoreMachineB, kScoreMachineC, kScoreMachineD, kScoreMachineE})
        s[slot] = s[kScoreMachineA];
      for (int slot : {kScoreDirect17, kScoreDirect11, kScoreDirect7}) s[slot] = s[kScoreHashed0];
      // Half the guessed blends give the guess no weight, keeping them at an edge too.
      if (rng() % 2) s[kScoreGuessBlend] = 0.5f;
      bench.cx.predictionIntact = variant == kGuessed ? 1 : 0;
      bench.cx.rankAverage = variant == kRich ? 120 : 24;
      const int m = 1 + static_cast<int>(rng() % 6);
      const std::array<float, kScoreSlots> scores = s;
      bench.mix(m);
      const BitRecord& r = bench.mixer.record();

      auto w = [&](int slot) { return bench.mixer.weightTable()[truncI32(scores[slot])]; };
      Ext machineBlend = ext(0.5f);  // rich data: the fresh bucket counts, 1 and 1
      if (variant != kRich) {
        const float w8 = w(kScoreMachineA) * 0.125f;
        Ext n = 0, d = 0;
        for (int machine : {kMachineA, kMachineB, kMachineC, kMachineD}) {
          n += ext(bench.machineP0[machine]) * ext(w8);
          d += ext(w8);
        }
        machineBlend = n / d;
      }
      const float guessP = scores[kScoreGuessP70] > scores[kScoreGuessP14] ? r.guessP70 : r.guessP14;
      const Ext guessBlend = scores[kScoreGuessBlend] > scores[kScoreBest]
                                 ? (ext(r.pairBlend) + ext(2) * ext(guessP)) / ext(3)
                                 : (ext(2) * ext(r.pairBlend) + ext(guessP)) / ext(3);
      auto column = [&](std::initializer_list<std::pair<Ext, float>> terms) {
        Ext n = 0, d = 0;
        for (const auto& [value, weight] : terms) {
          n += value * ext(weight);
          d += ext(weight);
        }
        return truncI32(ext(31) * (n / d));
      };
      const bool pairIs0 = scores[kScoreHashed1] <= scores[kScoreHashed0];
      const std::pair<Ext, float> pair{ext(r.pairBlend), w(kScorePairBlend)},
          machines{machineBlend, w(kScoreMachineBlend)},
          hashed{ext(r.counterP[pairIs0 ? kRegion0 : kRegion1]), w(pairIs0 ? kScoreHashed0 : kScoreHashed1)},
          d17{ext(r.counterP[kDirect17]), w(kScoreDirect17)}, d11{ext(r.counterP[kDirect11]), w(kScoreDirect11)},
          d7{ext(r.counterP[kDirect7]), w(kScoreDirect7)}, r2{ext(r.counterP[kRegion2]), w(kScoreHashed2)},
          r4{ext(r.counterP[kRegion4]), w(kScoreHashed4)}, r3{ext(r.counterP[kRegion3]), w(kScoreHashed3)},
          guess{guessBlend, w(kScoreGuessBlend)}, hashed1{ext(r.counterP[kRegion1]), w(kScoreHashed1)};
      const int32_t plain = column({pair, machines, hashed, d17, d11, d7, r2, r4, r3});
      int32_t final = plain;
      if (variant == kGuessed) final = column({pair, machines, hashed, d17, d11, d7, guess, r2, r4, r3});
      if (variant == kRich) final = column({pair, machines, hashed1, d17, d11, d7});
      ASSERT_EQ(r.plainBucket, plain) << trial;
      ASSERT_EQ(r.blendBucket, final) << trial;
      sides.insert(final - k);
    }
    if (variant != kRich) {
      EXPECT_TRUE(sides.count(-1) && sides.count(0));
    }
  }
}

// Every pair of counts a counter can hold, eight at a time: each input is
// n0 / (n0 + n1) divided in extended precision and rounded once to single,
// and up to rankAverage 23 the machine blend where that is exactly 0.5 (the
// mixer finds those counters by n0 = n1). Region 0's input also picks the
// fifth secondary band, trunc(32 hashedP0) in extended precision.
TEST(MixerInputs, CounterRatiosAreTheExtendedQuotientsRounded) {
  std::vector<BitCounter> pairs;
  for (int n0 = 1; n0 <= 255; ++n0)
    for (int n1 = 1; n1 <= 255; ++n1) pairs.push_back(BitCounter{uint8_t(n0), uint8_t(n1)});
  for (int32_t rank : {24, 23}) {
    Bench bench;
    bench.cx.rankAverage = rank;
    bench.machineP0.fill(0.3f);
    for (std::size_t i = 0; i < pairs.size(); i += kCounterTables) {
      for (int t = 0; t < kCounterTables; ++t) {
        const BitCounter c = pairs[(i + static_cast<std::size_t>(t)) % pairs.size()];
        bench.setCounter(t, c.n0, c.n1);
      }
      bench.mix(static_cast<int>(i % 8));
      const BitRecord& r = bench.mixer.record();
      ASSERT_NE(r.machineBlend, 0.5f);
      for (int t = 0; t < kCounterTables; ++t) {
        const BitCounter c = pairs[(i + static_cast<std::size_t>(t)) % pairs.size()];
        const float ratio = toFloat(ext(uint32_t(c.n0)) / ext(uint32_t(c.n0 + c.n1)));
        const float expected = ratio == 0.5f && rank <= 23 ? r.machineBlend : ratio;
        ASSERT_EQ(bitsOf(r.counterP[t]), bitsOf(expected)) << int(c.n0) << "/" << int(c.n1) << " rank " << rank;
      }
      ASSERT_EQ(r.sseRow[4] - r.sseRow[0], 320 + 32 * truncI32(ext(32) * ext(r.counterP[kRegion0])))
          << r.counterP[kRegion0];
    }
  }
}

// The secondary estimates c0 / (c0 + c1), the sum an unsigned 32-bit integer:
// small and halving-limit counts, counts and totals on either side of 2^24
// (where one single-precision division stops being exact) and wrapped sums.
// Each pair is tried in each of the five bands, the others holding small
// counts, so every position of the vector of four and the fifth meets it.
TEST(MixerInputs, SecondaryRatiosAreTheExtendedQuotientsRounded) {
  using Pair = std::pair<uint32_t, uint32_t>;
  const std::vector<Pair> pairs = {{1, 1},
                                   {3, 1},
                                   {1, 256001},
                                   {256001, 255999},
                                   {7, 16777208},
                                   {16777215, 1},
                                   {16777216, 3},
                                   {5, 16777216},
                                   {3000000000u, 7},
                                   {10, 4294967291u},
                                   {123457, 98765},
                                   {8388608, 8388607},
                                   {8388609, 8388607},
                                   {3000000000u, 1294967301u}};
  uint32_t trial = 0;
  for (const Pair& pair : pairs) {
    for (int band = 0; band < 5; ++band) {
      Bench bench;
      bench.mix(3, trial);  // the rows this state uses; they do not depend on the counts
      const std::array<int32_t, 5> rows = bench.mixer.record().sseRow;
      for (int k = 0; k < 5; ++k)
        for (int32_t column = 0; column < Mixer::kSseColumns; ++column) {
          Peer::sse(bench.mixer, 0, rows[k], column) = k == band ? pair.first : 2;
          Peer::sse(bench.mixer, 1, rows[k], column) = k == band ? pair.second : 9;
        }
      bench.mix(3, trial++);
      const BitRecord& r = bench.mixer.record();
      ASSERT_EQ(r.sseRow, rows);
      for (int k = 0; k < 5; ++k) {
        const uint32_t c0 = r.sseCell[k][0], c1 = r.sseCell[k][1];
        const float expected = toFloat(ext(c0) / ext(uint32_t(c0 + c1)));
        EXPECT_EQ(bitsOf(r.sseP[k]), bitsOf(expected)) << "band " << k + 1 << ": " << c0 << "/" << c1;
      }
    }
  }
}

// A counter with n0 = n1 enters as the machine blend while rankAverage is at
// most 23, and as 0.5 from 24 on; informed counters keep their ratio. Each
// table is tried uninformed among informed neighbours and the other way round.
TEST(MixerInputs, UninformedCountersTakeTheMachineBlendUpToRank23) {
  for (int32_t rank : {0, 23, 24}) {
    for (int table = 0; table < kCounterTables; ++table) {
      for (bool alone : {true, false}) {
        Bench bench;
        bench.cx.rankAverage = rank;
        bench.machineP0 = {0.25f, 0.3f, 0.6f, 0.7f, 0.9f};
        std::array<bool, kCounterTables> uninformed{};
        for (int t = 0; t < kCounterTables; ++t) {
          uninformed[t] = (t == table) == alone;
          const uint8_t n = static_cast<uint8_t>(2 + t);
          bench.setCounter(t, n, uninformed[t] ? n : static_cast<uint8_t>(3 * n));
        }
        bench.mix(2);
        const BitRecord& r = bench.mixer.record();
        ASSERT_NE(r.machineBlend, 0.5f);
        for (int t = 0; t < kCounterTables; ++t) {
          const float ratio = uninformed[t] ? 0.5f : toFloat(ext(2 + t) / ext(4 * (2 + t)));
          const float expected = uninformed[t] && rank <= 23 ? r.machineBlend : ratio;
          EXPECT_EQ(r.counterP[t], expected) << "rank " << rank << ", table " << t << ", trial " << table;
        }
      }
    }
  }
}
