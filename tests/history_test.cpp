// The history ring and the stream statistics, driven through a model's
// per-symbol start and byte update in the order the coding loops use.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "codec/model.h"
#include "support.h"

namespace marbex::test {
namespace {

struct Driver {
  std::unique_ptr<Model> model;
  uint32_t a = 0;

  explicit Driver(int speedMode, int32_t historyLength = 1 << 16) {
    const ModelConfig config = speedModeConfig(speedMode);
    model = std::make_unique<Model>(config, smallPlanner(historyLength, 1 << 16)(0, config.modelLevel));
  }
  void feed(int c) {
    model->startSymbol();
    model->byteUpdate(++a, c);
  }
  void feed(const std::string& s) {
    for (unsigned char c : s) feed(c);
  }
  const StreamStats& stats() const { return model->inspect().stats; }
  const History& history() const { return model->inspect().history; }
};

TEST(HistoryRing, FirstSymbolGoesToEntry65536AfterThePrefix) {
  struct Case {
    int speedMode;
    int32_t pos;  // historyPos after one symbol
  };
  for (const Case c : {Case{0, 65536}, Case{1, 65536}, Case{2, 65536}, Case{3, 65535}}) {
    SCOPED_TRACE(c.speedMode);
    Driver d(c.speedMode, 1000);
    d.feed(77);
    EXPECT_EQ(d.history().pos(), c.pos);
    EXPECT_EQ(d.history().at(65536), c.pos == 65536 ? 77 : 0);
    EXPECT_EQ(d.history().at(65535), 255);
    EXPECT_EQ(d.history().at(65534), 254);
    EXPECT_EQ(d.history().at(0), 0);
    EXPECT_EQ(d.history().at(1000 + 65534), (1000 + 65534) % 256);
  }
}

TEST(HistoryRing, WrapsToEntry65535AndLeavesThePrefixAlone) {
  const int32_t length = 100;
  for (int speed : {1, 2}) {
    SCOPED_TRACE(speed);
    Driver d(speed, length);
    // The first symbol takes the ring's second slot, so length - 1 symbols fill it.
    for (int i = 0; i < length - 1; ++i) d.feed(i % 2 ? 'a' : 'b');
    EXPECT_EQ(d.history().pos(), length + 65534);
    EXPECT_EQ(d.history().at(65535), 255);  // not yet written
    d.feed('X');
    EXPECT_EQ(d.history().pos(), 65535);
    EXPECT_EQ(d.history().at(65535), 'X');
    d.feed('Y');
    EXPECT_EQ(d.history().pos(), 65536);
    EXPECT_EQ(d.history().at(65536), 'Y');
    EXPECT_EQ(d.history().at(length + 65534), 'b');
    for (int32_t i = 0; i < 65535; ++i) ASSERT_EQ(d.history().at(i), i % 256) << i;
  }
}

TEST(RankStatistics, MoveToFrontRanksAverageDownward) {
  // A repeated byte v: rank v first, then 0, so the average is floor(v / k).
  Driver d(1);
  for (int k = 1; k < 1000; ++k) {
    d.feed(200);
    ASSERT_EQ(d.stats().rankAverage(), 200 / k) << "symbol " << k;
  }
  // Symbol 1000 checks the average left by symbol 999, which is 0.
  d.feed(200);
  EXPECT_EQ(d.stats().rankStability(), 0);
  EXPECT_EQ(d.stats().counterBoost(), 16);
  EXPECT_EQ(d.stats().prevRankAverage(), 0);

  Driver e(1);
  e.feed("aba");  // ranks 97, 98 (behind the moved "a"), 1
  EXPECT_EQ(Peer::rankSum(e.stats()), 196u);
  EXPECT_EQ(e.stats().rankAverage(), 65);
  EXPECT_EQ(Peer::mtfList(e.stats())[0], 'a');
  EXPECT_EQ(Peer::mtfList(e.stats())[1], 'b');
  EXPECT_EQ(Peer::mtfList(e.stats())[2], 0);
}

// A descending cycle k-1, ..., 0 gives every symbol rank k - 1, from the first.
std::vector<int> descendingCycle(int k, int count) {
  std::vector<int> s;
  for (int i = 0; i < count; ++i) s.push_back(k - 1 - i % k);
  return s;
}

TEST(RankStatistics, StabilityGrowsOverEqualCheckpointsAndFallsByTwo) {
  Driver d(1);
  for (int c : descendingCycle(4, 1000)) d.feed(c);
  EXPECT_EQ(d.stats().prevRankAverage(), 3);
  EXPECT_EQ(d.stats().rankStability(), 0);  // differs from the initial 0
  for (int c : descendingCycle(4, 21000)) d.feed(c);
  EXPECT_EQ(d.a, 22000u);
  EXPECT_EQ(d.stats().rankStability(), 21);
  EXPECT_EQ(d.stats().counterBoost(), 48);
  EXPECT_LT(Peer::rankCount(d.stats()), 2000u);
  // One checkpoint with a different average.
  for (int c : descendingCycle(8, 1000)) d.feed(c);
  EXPECT_NE(d.stats().prevRankAverage(), 3);
  EXPECT_EQ(d.stats().rankStability(), 19);
  EXPECT_EQ(d.stats().counterBoost(), 48);
}

TEST(RankStatistics, AverageAbove79ClearsBoostAndStability) {
  struct Case {
    int cycle;  // rank average = cycle - 1
    int32_t stabilityAfter3, boostAfter3;
  };
  for (const Case c : {Case{81, 0, 0}, Case{80, 2, 16}}) {
    SCOPED_TRACE(c.cycle);
    Driver d(1);
    for (int s : descendingCycle(c.cycle, 3000)) d.feed(s);
    EXPECT_EQ(d.stats().prevRankAverage(), c.cycle - 1);
    EXPECT_EQ(d.stats().rankStability(), c.stabilityAfter3);
    EXPECT_EQ(d.stats().counterBoost(), c.boostAfter3);
  }
}

TEST(RankStatistics, CheckpointRules) {
  struct Case {
    const char* name;
    int32_t rankAverage, prev, stability, boost;
    int32_t stabilityAfter, boostAfter;
  };
  const Case cases[] = {
      {"80 clears", 80, 80, 25, 48, 0, 0},
      {"79 equal counts", 79, 79, 25, 0, 26, 48},
      {"equal, stability reaches 21", 5, 5, 20, 16, 21, 48},
      {"equal, stability 20", 5, 5, 19, 48, 20, 16},
      {"capped at 30", 5, 5, 30, 48, 30, 48},
      {"equal 0 does not count", 0, 0, 25, 0, 25, 16},
      {"different keeps the boost", 0, 80, 10, 0, 8, 0},
      {"different, not below 0", 7, 6, 1, 48, 0, 48},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StreamStats s;
    Peer::rankAverage(s) = c.rankAverage;
    Peer::prevRankAverage(s) = c.prev;
    Peer::rankStability(s) = c.stability;
    Peer::counterBoost(s) = c.boost;
    Peer::rankCount(s) = 1999;
    Peer::rankSum(s) = 1001;
    s.checkpoint();
    EXPECT_EQ(s.rankStability(), c.stabilityAfter);
    EXPECT_EQ(s.counterBoost(), c.boostAfter);
    EXPECT_EQ(s.prevRankAverage(), c.rankAverage);
    EXPECT_EQ(Peer::rankCount(s), 999u);
    EXPECT_EQ(Peer::rankSum(s), 500u);
    EXPECT_EQ(s.rankAverage(), c.rankAverage);  // recomputed only by the next rank update
  }
}

TEST(WordStatistics, WordStartFoldsEveryValueFrom97Up) {
  struct Case {
    int c, wordStart;
  };
  for (const Case c : {Case{97, 65}, Case{123, 91}, Case{53, 53}, Case{200, 168}, Case{32, 32}, Case{65, 65}}) {
    SCOPED_TRACE(c.c);
    Driver d(1);
    d.feed(c.c);
    EXPECT_EQ(d.stats().wordStart(), c.wordStart);
  }
  Driver d(1);
  d.feed("ab ");
  EXPECT_EQ(d.stats().wordStart(), 'A');
  d.feed(" ");  // a second separator starts a "word" of its own
  EXPECT_EQ(d.stats().wordStart(), ' ');
  d.feed("cd");
  EXPECT_EQ(d.stats().wordStart(), 'C');
  EXPECT_EQ(d.stats().wordPosition(), 2);  // raised to 3 by the next symbol's start
}

TEST(WordStatistics, LongWordsStopAtRunPosition255) {
  Driver d(1);
  std::string word;
  for (int i = 0; i < 300; ++i) word += static_cast<char>('a' + i % 26);
  d.feed(word);
  EXPECT_EQ(d.stats().alnumRun(), 255);
  EXPECT_EQ(d.stats().wordPosition(), 255);
  EXPECT_EQ(Peer::wordBytes(d.stats())[1], word[0]);
  EXPECT_EQ(Peer::wordBytes(d.stats())[254], word[253]);
  EXPECT_EQ(Peer::wordBytes(d.stats())[255], word[299]);
  EXPECT_EQ(Peer::prevWordBytes(d.stats())[255], word[298]);
  d.feed(".");
  EXPECT_EQ(d.stats().alnumRun(), 0);
  EXPECT_EQ(d.stats().wordPosition(), 0);
}

TEST(WordStatistics, SeparatorsShareRunPosition0) {
  Driver d(1);
  d.feed("x,Y;");
  EXPECT_EQ(d.stats().alnumRun(), 0);
  EXPECT_EQ(Peer::wordBytes(d.stats())[0], ';');
  EXPECT_EQ(Peer::prevWordBytes(d.stats())[0], ',');
  EXPECT_EQ(Peer::wordBytes(d.stats())[1], 'Y');
  EXPECT_EQ(Peer::prevWordBytes(d.stats())[1], 'x');
  d.feed("09Z");  // digits and letters of both cases all count
  EXPECT_EQ(d.stats().alnumRun(), 3);
  EXPECT_EQ(Peer::wordBytes(d.stats())[3], 'Z');
  d.feed("[");  // 91, between the letter ranges
  EXPECT_EQ(d.stats().alnumRun(), 0);
  EXPECT_EQ(Peer::prevWordBytes(d.stats())[0], ';');
}

TEST(WordStatistics, Level2KeepsStatisticsStill) {
  Driver d(2);
  d.feed("some words 123");
  EXPECT_EQ(d.stats().rankAverage(), 0);
  EXPECT_EQ(d.stats().wordPosition(), 0);
  EXPECT_EQ(d.stats().alnumRun(), 0);
  EXPECT_EQ(d.history().pos(), 65535 + 14);
}

}  // namespace
}  // namespace marbex::test
