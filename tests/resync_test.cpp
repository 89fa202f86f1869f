// Re-synchronisation of machines D and E before every byte, the newline rule,
// the prediction flags and the predicted-byte walk over the region-0 counters.
//
// A machine's expected state is built with a reference DmcMachine of the same
// pool and thresholds, placed and stepped by hand; the two are then compared
// node for node, so a wrong tree, node or number of steps shows up as
// different counts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codec/model.h"
#include "context/counters.h"
#include "context/match.h"
#include "dmc/ensemble.h"
#include "support.h"

using namespace marbex;

namespace {

constexpr int32_t kPool = 1 << 16;

MemoryPlan smallPlan(int modelLevel) { return test::smallPlanner(5000, kPool)(0, modelLevel); }

using test::Peer;

Ensemble levelZeroEnsemble() { return Ensemble(speedModeConfig(0), smallPlan(0)); }

DmcMachine freshDE() { return DmcMachine(kPool, 1, 1); }

void stepByte(DmcMachine& m, uint8_t byte, int times) {
  for (int round = 0; round < times; ++round)
    for (int k = 7; k >= 0; --k) m.step((byte >> k) & 1);
}

DmcMachine placedAndTrained(int32_t tree, int32_t node, uint8_t byte) {
  DmcMachine m = freshDE();
  m.selectNode(tree, node);
  stepByte(m, byte, 2);
  return m;
}

::testing::AssertionResult sameState(const DmcMachine& got, const DmcMachine& want) {
  if (got.current() != want.current())
    return ::testing::AssertionFailure() << "current " << got.current() << " vs " << want.current();
  if (got.clonesMade() != want.clonesMade())
    return ::testing::AssertionFailure() << "clones " << got.clonesMade() << " vs " << want.clonesMade();
  const std::size_t nodes = DmcMachine::kBraidNodes + got.clonesMade();
  if (std::memcmp(got.nodeData(), want.nodeData(), nodes * sizeof(DmcNode)) != 0)
    return ::testing::AssertionFailure() << "node counts or edges differ";
  return ::testing::AssertionSuccess();
}

}  // namespace

// D goes to tree wordPosition mod 254 and node min(predictedByte, 254), then
// learns the predicted byte twice.
TEST(Resynchronise, MachineDAfterAPredictedByte) {
  struct Case {
    int32_t wordPosition;
    uint8_t predicted;
    int32_t tree, node;
  };
  for (const Case& c : {Case{253, 0x41, 253, 0x41}, Case{254, 0x41, 0, 0x41}, Case{255, 0x41, 1, 0x41},
                        Case{7, 0, 7, 0}, Case{7, 255, 7, 254}, Case{7, 254, 7, 254}}) {
    SCOPED_TRACE(std::to_string(c.wordPosition) + " " + std::to_string(c.predicted));
    Ensemble e = levelZeroEnsemble();
    e.resynchronise({c.predicted, 3, c.wordPosition, 0, 0, 1});
    EXPECT_TRUE(sameState(e.machine(kMachineD), placedAndTrained(c.tree, c.node, c.predicted)));
    // The start node learnt the first bit of the predicted byte.
    const DmcNode& start = e.machine(kMachineD).node(static_cast<uint32_t>(c.tree * 256 + c.node));
    EXPECT_GT((c.predicted & 0x80) ? start.n1 : start.n0, 1.0f);
  }
}

TEST(Resynchronise, MachineDAtRootWithoutStepsAfterAMiss) {
  Ensemble e = levelZeroEnsemble();
  Peer::machine(e, kMachineD).selectNode(5, 7);
  e.resynchronise({0x41, 3, 9, 0, 0, 0});
  EXPECT_TRUE(sameState(e.machine(kMachineD), freshDE()));
  EXPECT_EQ(e.machine(kMachineD).current(), 0u);
}

// E: in steady low-rank data by word position and match length, otherwise by
// match length and predicted byte; trained on the predicted byte either way,
// whatever the previous byte did.
TEST(Resynchronise, MachineEThresholds) {
  struct Case {
    int32_t stability, average, wordPosition;
    uint8_t predicted;
    uint32_t matchLength;
    int32_t tree, node;
  };
  for (const Case& c : {
           Case{21, 9, 7, 0x41, 5, 7, 5},
           Case{21, 9, 255, 0x41, 300, 254, 254},
           Case{30, 0, 254, 0x41, 254, 254, 254},
           Case{21, 10, 7, 0x41, 5, 5, 0x41},
           Case{20, 9, 7, 0x41, 300, 46, 0x41},
           Case{21, 10, 7, 255, 0, 0, 254},
           Case{21, 10, 7, 0, 254, 0, 0},
           Case{0, 0, 1, 0x80, 253, 253, 0x80},
       }) {
    SCOPED_TRACE(std::to_string(c.stability) + "/" + std::to_string(c.average) + " L=" + std::to_string(c.matchLength));
    for (int32_t lastPredicted : {0, 1}) {
      Ensemble e = levelZeroEnsemble();
      e.resynchronise({c.predicted, c.matchLength, c.wordPosition, c.stability, c.average, lastPredicted});
      EXPECT_TRUE(sameState(e.machine(kMachineE), placedAndTrained(c.tree, c.node, c.predicted)));
    }
  }
}

// A line feed in steady text sends all five machines to the root of tree 0,
// at model levels 0 and 1; the rule reads the average after the line feed's
// own rank has entered it.
TEST(NewlineRule, Thresholds) {
  struct Case {
    int32_t stability, average;
    int c;
    bool toRoot;
  };
  for (int level : {0, 1}) {
    for (const Case& c : {Case{21, 47, 10, true}, Case{30, 0, 10, true}, Case{21, 48, 10, false},
                          Case{20, 47, 10, false}, Case{21, 47, 13, false}}) {
      SCOPED_TRACE("level " + std::to_string(level) + " " + std::to_string(c.stability) + "/" +
                   std::to_string(c.average) + " c=" + std::to_string(c.c));
      Model model(speedModeConfig(level), smallPlan(level));
      StreamStats& stats = Peer::stats(model);
      Peer::rankStability(stats) = c.stability;
      // The symbol's move-to-front rank is its value in the fresh list.
      Peer::rankCount(stats) = 99;
      Peer::rankSum(stats) = c.average == 0 ? 0 : static_cast<uint32_t>(c.average * 100 - c.c);
      for (int k = 0; k < kMachineCount; ++k) Peer::machine(Peer::ensemble(model), k).selectNode(3, 9);
      model.byteUpdate(5, c.c);
      ASSERT_EQ(model.inspect().stats.rankAverage(), c.average);
      for (int k = 0; k < kMachineCount; ++k)
        EXPECT_EQ(model.inspect().ensemble.machine(k).current(), c.toRoot ? 0u : 3u * 256 + 9) << "machine " << k;
    }
  }
}

// The previous byte counts as predicted exactly when all its bits matched
// the predicted byte (the expected bit of every position).
TEST(PredictionFlags, LastBytePredictedFollowsTheExpectedBits) {
  struct Case {
    uint8_t predicted, coded;
    int32_t last;
  };
  for (const Case& c :
       {Case{0x41, 0x41, 1}, Case{0x41, 0x40, 0}, Case{0x41, 0xC1, 0}, Case{0, 0, 1}, Case{0xff, 0xfe, 0}}) {
    Model model(speedModeConfig(0), smallPlan(0));
    Peer::predictedByte(Peer::match(model)) = c.predicted;
    test::replaySymbol(model, 1, c.coded);
    EXPECT_EQ(model.inspect().prediction.lastIntact(), c.last) << int(c.predicted) << " " << int(c.coded);
  }
}

// Model level 1: D and E run free like B and C. Nothing sets predictedByte,
// so the expected bit is always 0 and a byte counts as predicted only when it
// is 0.
TEST(PredictionFlags, LevelOneNeverRepositionsDAndE) {
  Model model(speedModeConfig(1), smallPlan(1));
  DmcMachine d = freshDE(), e = freshDE();
  std::string text = "Free running machines see every bit.";
  text += std::string(3, '\0') + "and once more, after three zero bytes.";
  uint32_t a = 0;
  for (int pass = 0; pass < 3; ++pass)
    for (char ch : text) {
      const uint8_t c = static_cast<uint8_t>(ch);
      ++a;
      test::replaySymbol(model, a, c);
      stepByte(d, c, 1);
      stepByte(e, c, 1);
      ASSERT_EQ(model.inspect().match.predictedByte(), 0);
      ASSERT_EQ(model.inspect().prediction.lastIntact(), c == 0 ? 1 : 0) << a;
    }
  EXPECT_TRUE(sameState(model.inspect().ensemble.machine(kMachineD), d));
  EXPECT_TRUE(sameState(model.inspect().ensemble.machine(kMachineE), e));

  // The same start of a byte at level 0 does move them.
  Model zero(speedModeConfig(0), smallPlan(0));
  Peer::machine(Peer::ensemble(zero), kMachineD).selectNode(5, 7);
  Peer::machine(Peer::ensemble(zero), kMachineE).selectNode(5, 7);
  zero.startSymbol();
  EXPECT_EQ(zero.inspect().ensemble.machine(kMachineD).current(), 0u);
  EXPECT_NE(zero.inspect().ensemble.machine(kMachineE).current(), 5u * 256 + 7);
}

namespace {

// Region-0 counts along the walk from `history` that spell 0xB2, with
// ties and clear majorities for the 0 bits.
constexpr uint8_t kWalked = 0xB2;
void plantWalk(BitCounters& counters, uint32_t history) {
  static constexpr BitCounter kCounts[8] = {{2, 9}, {7, 7}, {3, 4}, {1, 200}, {9, 2}, {5, 5}, {60, 61}, {1, 1}};
  uint32_t key = history;
  for (int k = 0; k < 8; ++k) {
    Peer::slot(counters, counters.probe(0, key)).c = kCounts[k];
    key = key * 2 + ((kWalked >> (7 - k)) & 1);
  }
}

}  // namespace

// The walk replaces the match's prediction only in steady low-rank data and
// only while the match is no longer than the depth the rank average allows.
TEST(CounterWalk, ConditionAndTieRule) {
  BitCounters counters;
  counters.setSymbolLimits(0, 0);  // probes of 30 slots, as at level 0
  Peer::bitHistory(counters) = 0x1234567u;
  plantWalk(counters, counters.bitHistory());
  struct Case {
    int32_t stability, average;
    uint32_t matchLength;
    bool runs;
  };
  for (const Case& c : {Case{21, 9, 60, true}, Case{21, 9, 61, false}, Case{21, 9, 0, true}, Case{21, 0, 6, true},
                        Case{21, 0, 7, false}, Case{30, 5, 36, true}, Case{20, 9, 0, false}, Case{21, 10, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.stability) + "/" + std::to_string(c.average) + " L=" + std::to_string(c.matchLength));
    MatchModel match(0);
    Peer::predictedByte(match) = 0x11;
    Peer::matchLength(match) = c.matchLength;
    match.preferCounters(c.stability, c.average, [&] { return counters.predictByte(); });
    EXPECT_EQ(match.predictedByte(), c.runs ? kWalked : 0x11);
    EXPECT_EQ(match.matchLength(), c.matchLength);
  }
}

// Fresh slots (1 and 1) are ties too: the walk over unseen contexts is 0.
TEST(CounterWalk, UnseenContextsGiveZero) {
  BitCounters counters;
  Peer::bitHistory(counters) = 0xdeadbeefu;
  MatchModel match(0);
  Peer::predictedByte(match) = 0x11;
  match.preferCounters(21, 9, [&] { return counters.predictByte(); });
  EXPECT_EQ(match.predictedByte(), 0);
}

// At the start of a byte the walk runs first and D and E are placed from its
// result: D by word position, E by word position and match length.
TEST(CounterWalk, FeedsTheResynchronisation) {
  Model model(speedModeConfig(0), smallPlan(0));
  StreamStats& stats = Peer::stats(model);
  Peer::rankStability(stats) = 21;
  Peer::rankAverage(stats) = 9;
  Peer::wordPosition(stats) = 4;  // the start of the byte makes it 5
  Peer::matchLength(Peer::match(model)) = 12;
  Peer::lastIntact(Peer::prediction(model)) = 1;
  BitCounters& counters = Peer::counters(model);
  Peer::bitHistory(counters) = 0x2468aceu;
  plantWalk(counters, counters.bitHistory());
  model.startSymbol();
  const Model::Parts parts = model.inspect();
  EXPECT_EQ(parts.counters->probeLimit(), 30);
  EXPECT_EQ(parts.match.predictedByte(), kWalked);
  EXPECT_TRUE(sameState(parts.ensemble.machine(kMachineD), placedAndTrained(5, kWalked, kWalked)));
  EXPECT_TRUE(sameState(parts.ensemble.machine(kMachineE), placedAndTrained(5, 12, kWalked)));
  EXPECT_EQ(parts.prediction.intact(), 1);
}
