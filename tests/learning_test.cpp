// The learning step after each bit: scores, secondary counts, counter counts,
// the two boost styles and the limits, and the periodic halving of scores.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "codec/model.h"
#include "mixing/mixer.h"
#include "support.h"

using namespace marbex;

namespace {

using test::Peer;

// A mixer with its own counters and directly set inputs, so that each rule
// of the learning step can be driven on its own.
struct Bench {
  BitCounters counters;
  Mixer mixer;
  MixContext cx{};
  MachinePredictions machineP0{};

  // `hashedOnce`: the counters have selected once, as after a run's first
  // bit; without it they still count as one shared slot, which the learning
  // step handles one counter at a time (here on distinct slots, as a build
  // without vector registers handles them after the first bit).
  explicit Bench(int32_t rankAverage, bool hashedOnce = true) {
    if (hashedOnce) counters.hashContexts(0, 0, BitCounters::KeyInputs{});
    for (int r = 0; r < 5; ++r) Peer::hashSlots(counters)[r] = r * BitCounters::kRegionSlots + 77;
    machineP0.fill(0.5f);
    cx.rankAverage = rankAverage;
    cx.predictionIntact = 1;
    counters.setSymbolLimits(rankAverage, 1);
  }
  void setCounter(int table, uint8_t n0, uint8_t n1) { counters.selected(table) = BitCounter{n0, n1}; }
  void resetCounters() {
    for (int t = 0; t < kCounterTables; ++t) setCounter(t, 1, 1);
  }
  BitCounter counter(int table) { return counters.selected(table); }
  float mix(int bitIndex = 2) { return mixer.mixBit(bitIndex, 1, cx, counters, machineP0); }
  void learn(int bit) { mixer.learnBit(bit, cx, counters); }
  std::array<float, kScoreSlots>& scores() { return Peer::scores(mixer); }
  int32_t& steadyRepeats() { return Peer::steadyRepeats(mixer); }
};

// A fresh counter (1/1) after learning bit b with an extra `boost`, halved
// when the count of b passes the table's limit.
BitCounter freshAfter(int bit, int boost, int32_t limit) {
  uint8_t own = static_cast<uint8_t>(1 + 1 + boost), other = 1;
  if (own > limit) {
    own = static_cast<uint8_t>((own >> 1) + 1);
    other = static_cast<uint8_t>((other >> 1) + 1);
  }
  return bit == 0 ? BitCounter{own, other} : BitCounter{other, own};
}

void expectCounter(const BitCounter& actual, const BitCounter& expected, const std::string& what) {
  EXPECT_EQ(actual.n0, expected.n0) << what;
  EXPECT_EQ(actual.n1, expected.n1) << what;
}

}  // namespace

TEST(LearnScores, Slot7TakesRegion3AfterAZero) {
  for (int bit : {0, 1}) {
    SCOPED_TRACE(bit);
    Bench bench(24);
    bench.setCounter(kRegion3, 3, 1);  // 0.75
    bench.setCounter(kRegion4, 1, 4);  // 0.2
    bench.mix();
    bench.learn(bit);
    const Ext p3 = ext(0.75f), p4 = ext(0.2f);
    const float slot7 = bit == 0 ? toFloat(ext(1) + p3) : toFloat(ext(1) + (ext(1) - p4));
    const float slot8 = bit == 0 ? toFloat(ext(1) + p3) : toFloat(ext(1) + (ext(1) - p3));
    EXPECT_EQ(bench.mixer.scores()[kScoreHashed4], slot7);
    EXPECT_EQ(bench.mixer.scores()[kScoreHashed3], slot8);
    EXPECT_EQ(bench.mixer.scores()[kScoreBest], 1.0f);  // never learned
  }
}

TEST(LearnSecondary, ExtraIncrementGoesToThePlainBlendColumn) {
  // The first bit of a run: blendBucket 16, plainBucket 15, estimate 5 chosen.
  const MemoryPlan plan = test::smallPlanner(1 << 16)(0, 1);
  for (int b : {0, 1}) {
    SCOPED_TRACE(b);
    Model model(speedModeConfig(1), plan);
    model.startSymbol();
    model.mixBit(0, 1);
    const Mixer& mx = *model.inspect().mixer;
    const BitRecord r = mx.record();
    ASSERT_EQ(r.blendBucket, 16);
    ASSERT_EQ(r.plainBucket, 15);
    ASSERT_EQ(r.sseChoice, 5);
    model.learnBit(b);
    for (int k = 0; k < 5; ++k) {
      const int32_t row = r.sseRow[k];
      EXPECT_EQ(mx.sse(b, row, 16), 2u) << "band " << k + 1;
      EXPECT_EQ(mx.sse(1 - b, row, 16), 1u) << "band " << k + 1;
      EXPECT_EQ(mx.sse(b, row, 15), k == 4 ? 2u : 1u) << "band " << k + 1;
      EXPECT_EQ(mx.sse(1 - b, row, 15), 1u) << "band " << k + 1;
    }
    EXPECT_EQ(mx.machineBucketCount(b, 31), 2u);
    EXPECT_EQ(mx.machineBucketCount(1 - b, 31), 1u);
  }
}

TEST(LearnCounters, LimitsHalveInTheSameStep) {
  // rankAverage 81: no boost, limits 10 for the hashed regions, 30, 50, 50.
  struct Case {
    const char* name;
    int table;
    uint8_t n0, n1;
    int bit;
    BitCounter expected;
  };
  const Case cases[] = {
      {"count at its limit goes over and halves", kRegion0, 10, 7, 0, {6, 4}},
      {"count one below its limit reaches it and stays", kRegion1, 9, 7, 0, {10, 7}},
      {"count above its limit halves once", kRegion2, 40, 3, 0, {21, 2}},
      {"only the count of the coded bit is tested", kRegion3, 40, 3, 1, {40, 4}},
      {"direct17 at 30", kDirect17, 5, 30, 1, {3, 16}},
      {"direct11 at 50", kDirect11, 2, 50, 1, {2, 26}},
      {"direct7 one below 50", kDirect7, 49, 9, 0, {50, 9}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(81);
    bench.setCounter(c.table, c.n0, c.n1);
    bench.mix();
    bench.learn(c.bit);
    expectCounter(bench.counter(c.table), c.expected, c.name);
  }
}

TEST(LearnCounters, FirstBitTrainsSlotZeroOncePerRegion) {
  // Before the first hashing all five hashed tables select slot 0. Learning a
  // 0 counts it five times, boosts it five times by trunc(1 + 48 x 0.5) = 25
  // (scaled style, rankAverage 0, first repeat), then the limits are tested in
  // table order: region 0 (50) halves 131 to 66, region 1 (50) halves 66 to 34.
  const MemoryPlan plan = test::smallPlanner(1 << 16)(0, 1);
  Model model(speedModeConfig(1), plan);
  model.startSymbol();
  model.mixBit(0, 1);
  model.learnBit(0);
  const BitCounters& counters = *model.inspect().counters;
  expectCounter(counters.slot(0).c, {34, 1}, "slot 0");
  expectCounter(counters.selected(kDirect17), {27, 1}, "direct17");
  expectCounter(counters.selected(kDirect11), {14, 1}, "direct11");
  expectCounter(counters.selected(kDirect7), {14, 1}, "direct7");
}

TEST(LearnCounters, AllEightAtOnceAgreeWithOneAtATime) {
  // Distinct counters are counted, boosted and halved together (in a vector
  // register on x86); before the first hashing they are taken one at a time.
  // Both must leave every counter alike, near the 8-bit wrap too, in every
  // boost style.
  std::mt19937 rng(20261222);
  auto pick = [&rng](std::initializer_list<int32_t> values) {
    return *(values.begin() + std::uniform_int_distribution<std::size_t>(0, values.size() - 1)(rng));
  };
  std::uniform_int_distribution<int> count(1, 255), coin(0, 1), repeats(0, 8);
  // Both benches see the same inputs throughout, so they stay in step.
  Bench together(0, true), oneByOne(0, false);
  for (int trial = 0; trial < 3000; ++trial) {
    const int32_t rankAverage = pick({0, 5, 10, 24, 30, 47, 50, 64, 81, 120});
    const int32_t imageKind = pick({0, 8, 24}), rankStability = pick({0, 25}), counterBoost = pick({0, 16, 48});
    const int32_t prevRankAverage = pick({rankAverage, rankAverage + 3, 0}), steady = repeats(rng);
    std::array<BitCounter, kCounterTables> start;
    for (BitCounter& c : start) c = BitCounter{static_cast<uint8_t>(count(rng)), static_cast<uint8_t>(count(rng))};
    const int bit = coin(rng);
    std::array<float, 2> p;
    for (Bench* b : {&together, &oneByOne}) {
      b->cx.rankAverage = rankAverage;
      b->counters.setSymbolLimits(rankAverage, 1);
      b->cx.imageKind = imageKind;
      b->cx.rankStability = rankStability;
      b->cx.counterBoost = counterBoost;
      b->cx.prevRankAverage = prevRankAverage;
      b->steadyRepeats() = steady;
      for (int t = 0; t < kCounterTables; ++t) b->setCounter(t, start[t].n0, start[t].n1);
      p[b == &oneByOne] = b->mix();
      b->learn(bit);
      b->mixer.halveScores(10);  // as every tenth symbol does, which keeps the scores in the weight table
    }
    ASSERT_EQ(p[0], p[1]) << "trial " << trial;
    for (int t = 0; t < kCounterTables; ++t) {
      const BitCounter a = together.counter(t), e = oneByOne.counter(t);
      ASSERT_TRUE(a.n0 == e.n0 && a.n1 == e.n1) << "trial " << trial << " table " << t << ": " << int(a.n0) << "/"
                                                << int(a.n1) << " against " << int(e.n0) << "/" << int(e.n1);
    }
    ASSERT_EQ(together.steadyRepeats(), oneByOne.steadyRepeats()) << "trial " << trial;
  }
}

// The scaled boost, trunc(steadyRepeats + errorBoost x e), against its
// extended form for inputs from certain to 2^-63: the counters with n0 = n1
// take the machine blend, set to each probe value by five equal machines.
// Below 2^-53, 1 - p0 is no longer exact in double precision and the sum
// can truncate to the integer above (2^-60 and 2^-63 after a 0 bit).
TEST(LearnBoost, ScaledBoostsAreTheExtendedProducts) {
  std::mt19937 rng(20261222);
  const float probes[] = {0x1p-63f, 0x1p-60f, 1e-30f, 0.0f,   std::nextafter(0x1p-20f, 0.0f),
                          0x1p-20f, 1e-6f,    0.3f,   0.999f, 1.0f};
  std::uniform_int_distribution<int> count(1, 120), coin(0, 1), repeats(0, 8), probe(0, 9), rank(0, 2);
  Bench bench(0);
  for (int trial = 0; trial < 400; ++trial) {
    const int32_t rankAverage = std::array<int32_t, 3>{0, 12, 20}[rank(rng)];  // errorBoost 48, 32, 16
    const float v = probes[probe(rng)];
    bench.cx.rankAverage = bench.cx.prevRankAverage = rankAverage;
    bench.counters.setSymbolLimits(rankAverage, 1);
    bench.scores().fill(1.0f);  // equal weights: the machine blend is v itself
    bench.steadyRepeats() = repeats(rng);
    Peer::lastRankDrift(bench.mixer) = 0;
    bench.machineP0.fill(v);
    std::array<BitCounter, kCounterTables> start;
    for (int t = 0; t < kCounterTables; ++t) {
      const uint8_t n0 = static_cast<uint8_t>(count(rng));
      start[t] = coin(rng) ? BitCounter{n0, n0} : BitCounter{n0, static_cast<uint8_t>(count(rng))};
      bench.setCounter(t, start[t].n0, start[t].n1);
    }
    bench.mix();
    const BitRecord& r = bench.mixer.record();
    ASSERT_EQ(r.machineBlend, v);
    const int bit = coin(rng);
    bench.learn(bit);
    const int32_t steady = bench.steadyRepeats();
    for (int t = 0; t < kCounterTables; ++t) {
      const Ext p0 = ext(r.counterP[t]);
      const int32_t boost = truncI32(ext(steady) + ext(r.errorBoost) * (bit == 0 ? ext(1) - p0 : p0));
      uint8_t own = static_cast<uint8_t>((bit ? start[t].n1 : start[t].n0) + 1 + boost);
      uint8_t other = bit ? start[t].n0 : start[t].n1;
      if (own > bench.counters.countLimits()[t]) {
        own = static_cast<uint8_t>((own >> 1) + 1);
        other = static_cast<uint8_t>((other >> 1) + 1);
      }
      expectCounter(bench.counter(t), bit ? BitCounter{other, own} : BitCounter{own, other},
                    "trial " + std::to_string(trial) + ", table " + std::to_string(t) + ", p0 " +
                        std::to_string(r.counterP[t]) + ", bit " + std::to_string(bit));
    }
  }
}

TEST(LearnBoost, FlatBoostOfA24BitImage) {
  // rankStability 20, rankAverage 10: imageBoost 20; with pFinal 0.75 the flat
  // amount is trunc(20 x 0.75) = 15 after either bit.
  for (int b : {0, 1}) {
    SCOPED_TRACE(b);
    Bench bench(10);
    bench.cx.imageKind = 24;
    bench.cx.rankStability = 20;
    bench.mix();
    const BitRecord& r = bench.mixer.record();
    ASSERT_EQ(r.sseChoice, 5);
    Peer::sse(bench.mixer, 0, r.sseRow[4], r.blendBucket) = 3;
    Peer::sse(bench.mixer, 1, r.sseRow[4], r.blendBucket) = 1;
    ASSERT_EQ(bench.mix(), 0.75f);
    ASSERT_EQ(r.imageBoost, 20);
    bench.learn(b);
    for (int t = 0; t < kCounterTables; ++t)
      expectCounter(bench.counter(t), freshAfter(b, 15, bench.counters.countLimits()[t]), "table " + std::to_string(t));
    // The limits of rankAverage 10 halve the 17 of the two small direct tables.
    expectCounter(bench.counter(kDirect7), b == 0 ? BitCounter{9, 1} : BitCounter{1, 9}, "direct7");
  }
}

TEST(LearnBoost, AboveRankAverage48TheAmountIsCounterBoost) {
  struct Case {
    const char* name;
    int32_t imageKind, counterBoost;
    int boost;  // added to a fresh counter's count of the coded bit
  };
  const Case cases[] = {
      {"scaled, counterBoost 48: 48 x 0.5, no repeat bonus", 0, 48, 24},
      {"scaled, counterBoost 16", 0, 16, 8},
      {"scaled, counterBoost 0", 0, 0, 0},
      {"flat, counterBoost 16 instead of trunc(100 x pFinal)", 24, 16, 16},
      {"8-bit image: no boost", 8, 48, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bench bench(50);
    bench.cx.imageKind = c.imageKind;
    bench.cx.counterBoost = c.counterBoost;
    bench.cx.prevRankAverage = 50;  // drift 0, as the last call found
    bench.steadyRepeats() = 5;
    bench.mix();
    ASSERT_EQ(bench.mixer.record().errorBoost, 4);
    bench.learn(0);
    for (int t = 0; t < kCounterTables; ++t)
      expectCounter(bench.counter(t), freshAfter(0, c.boost, bench.counters.countLimits()[t]),
                    "table " + std::to_string(t));
    EXPECT_EQ(bench.steadyRepeats(), c.imageKind == 8 ? 5 : 0);  // no boost call, no reset
  }
}

TEST(LearnBoost, SteadyDriftAddsUpToEight) {
  // rankAverage 30: errorBoost 16, so a fresh counter gains
  // trunc(steadyRepeats + 16 x 0.5) on top of its count.
  Bench bench(30);
  bench.cx.prevRankAverage = 27;  // drift 3; the last drift starts at 0
  const std::vector<int32_t> repeats = {0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 8};
  for (std::size_t call = 0; call < repeats.size(); ++call) {
    bench.resetCounters();
    bench.mix();
    bench.learn(1);
    EXPECT_EQ(bench.steadyRepeats(), repeats[call]) << "call " << call;
    EXPECT_EQ(Peer::lastRankDrift(bench.mixer), 3);
    expectCounter(bench.counter(kRegion2), freshAfter(1, 8 + repeats[call], 162), "call " + std::to_string(call));
  }
  bench.cx.prevRankAverage = 28;  // another drift: the run starts again
  bench.resetCounters();
  bench.mix();
  bench.learn(1);
  EXPECT_EQ(bench.steadyRepeats(), 0);
  expectCounter(bench.counter(kRegion2), freshAfter(1, 8, 162), "after the drift changed");
}

TEST(HalveScores, EveryTenthSymbolKeepingTheBestScoreRegister) {
  struct Case {
    uint32_t symbolNumber;
    bool halves;
  };
  for (const Case& c :
       {Case{9, false}, Case{10, true}, Case{11, false}, Case{20, true}, Case{25, false}, Case{1000, true}}) {
    Mixer mixer;
    std::array<float, kScoreSlots> before;
    for (int k = 0; k < kScoreSlots; ++k) before[k] = Peer::scores(mixer)[k] = 1.0f + 3.7f * k;
    mixer.halveScores(c.symbolNumber);
    for (int k = 0; k < kScoreSlots; ++k) {
      const float expected = c.halves && k != kScoreBest ? before[k] / 2 : before[k];
      EXPECT_EQ(mixer.scores()[k], expected) << "symbol " << c.symbolNumber << " slot " << k;
    }
  }
}

TEST(LearnLevel2, LearningAndHalvingDoNothing) {
  // Level 2 has no mixer and no counters to learn in; its learning step
  // leaves machine A as it is, so the same bit is predicted again.
  const MemoryPlan plan = test::smallPlanner(1 << 16)(0, 2);
  Model model(speedModeConfig(2), plan);
  EXPECT_EQ(model.inspect().mixer, nullptr);
  EXPECT_EQ(model.inspect().counters, nullptr);
  model.startSymbol();
  const float p = model.mixBit(0, 1);
  const DmcMachine& a = model.inspect().ensemble.machine(kMachineA);
  const uint32_t current = a.current();
  const DmcNode node = a.node(current);
  model.learnBit(1);
  EXPECT_EQ(a.current(), current);
  EXPECT_EQ(a.node(current).n0, node.n0);
  EXPECT_EQ(a.node(current).n1, node.n1);
  EXPECT_EQ(model.mixBit(0, 1), p);
  model.byteUpdate(10, 'x');
  EXPECT_EQ(a.current(), current);
}
