// Match model: the search and insertion on small histories, the ring wrap
// with its rebuild, and round trips through rings small enough to wrap often.
#include "context/match.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "codec/model.h"
#include "context/history.h"
#include "support.h"

using namespace marbex;

namespace {

constexpr int32_t kRoot = MatchModel::kRoot;
constexpr int32_t kFirst = 65536;  // the first symbol of a run lands here

// A history ring and its match tree, advanced the way the byte update does it.
struct Ring {
  History history;
  MatchModel match;
  explicit Ring(int32_t length) : history(length), match(history.size()) {}
  void push(int c, int32_t rankAverage) {
    if (history.advance()) match.rebuildTree(history, history.keepNewerHalf());
    history.store(c);
    match.matchSearch(history, rankAverage);
  }
  // As the coding loop does it: a lookahead guessing `guess`, walked for
  // `nodes` nodes while the symbol is coded.
  void pushAfterLookahead(int c, int32_t rankAverage, int guess, int nodes, int32_t lookaheadRank) {
    test::Peer::predictedByte(match) = static_cast<uint8_t>(guess);
    match.beginLookahead(history, lookaheadRank);
    match.continueLookahead(history, nodes);
    push(c, rankAverage);
  }
};

// Every position reachable from the root. Fails the test on a cycle.
std::set<int32_t> treeNodes(const MatchModel& m) {
  std::set<int32_t> seen;
  std::vector<int32_t> stack = {kRoot};
  std::size_t steps = 0;
  while (!stack.empty()) {
    const int32_t n = stack.back();
    stack.pop_back();
    if (++steps > 10000000) {
      ADD_FAILURE() << "match tree does not end";
      break;
    }
    seen.insert(n);
    if (m.lesser(n) != 0) stack.push_back(m.lesser(n));
    if (m.greater(n) != 0) stack.push_back(m.greater(n));
  }
  return seen;
}

}  // namespace

// The root's context is 255, 254, 253, ... (the set-up pattern), so a first
// symbol 255 agrees with it for exactly one symbol; anything else agrees for none.
TEST(MatchSearch, FirstSymbolAgainstTheRoot) {
  struct Case {
    int symbol;
    uint32_t length;
    int predicted;
    bool greater;
  };
  for (const Case& c : {Case{255, 1, 255, true}, Case{254, 0, 0, false}, Case{0, 0, 0, false}}) {
    SCOPED_TRACE(c.symbol);
    Ring r(1000);
    r.push(c.symbol, 0);
    EXPECT_EQ(r.history.pos(), kFirst);
    EXPECT_EQ(r.match.matchLength(), c.length);
    EXPECT_EQ(r.match.predictedByte(), c.predicted);
    EXPECT_EQ(r.match.greater(kRoot), c.greater ? kFirst : 0);
    EXPECT_EQ(r.match.lesser(kRoot), c.greater ? 0 : kFirst);
  }
}

TEST(MatchSearch, FindsTheSymbolThatFollowedTheLongestAgreement) {
  Ring r(1000);
  for (char c : std::string("abcXabc")) r.push(static_cast<uint8_t>(c), 0);
  EXPECT_EQ(r.match.matchLength(), 3u);
  EXPECT_EQ(r.match.predictedByte(), 'X');
}

// A run of one value: once the context of searchDepth + 1 equal symbols exists,
// every later position agrees with it over the full depth, reports
// searchDepth + 1 and is left out of the tree.
TEST(MatchSearch, LongRunHitsTheDepthLimitAndStopsInserting) {
  struct Case {
    int32_t rankAverage;
    int32_t depth;
  };
  for (const Case& c : {Case{0, 6}, Case{3, 24}, Case{9, 60}}) {
    SCOPED_TRACE(c.rankAverage);
    Ring r(4000);
    const int v = 'e';
    uint32_t longest = 0;
    for (int k = 1; k <= 3 * (c.depth + 1); ++k) {
      r.push(v, c.rankAverage);
      EXPECT_EQ(r.match.searchDepth(), c.depth);
      longest = std::max(longest, r.match.matchLength());
      if (k > c.depth + 1) {
        ASSERT_EQ(r.match.matchLength(), static_cast<uint32_t>(c.depth + 1)) << k;
        EXPECT_EQ(r.match.predictedByte(), v);
      }
    }
    EXPECT_EQ(longest, static_cast<uint32_t>(c.depth + 1));
    // Root plus the first depth + 1 positions; the rest were duplicates.
    const std::set<int32_t> nodes = treeNodes(r.match);
    EXPECT_EQ(nodes.size(), static_cast<std::size_t>(c.depth + 2));
    EXPECT_TRUE(nodes.count(kFirst + c.depth));
    EXPECT_FALSE(nodes.count(kFirst + c.depth + 1));
  }
}

// On varied data the agreement reported never exceeds the depth the rank
// average allows, plus one.
TEST(MatchSearch, DepthBoundsTheReportedLength) {
  const test::Bytes text = test::realText();
  ASSERT_GT(text.size(), 20000u);
  for (int32_t rankAverage : {0, 9}) {
    SCOPED_TRACE(rankAverage);
    Ring r(1 << 20);
    uint32_t longest = 0;
    // Text with a repeated block, so that long agreements exist.
    for (int pass = 0; pass < 2; ++pass)
      for (std::size_t i = 0; i < 20000; ++i) {
        r.push(text[i], rankAverage);
        longest = std::max(longest, r.match.matchLength());
      }
    EXPECT_EQ(longest, static_cast<uint32_t>(rankAverage * 6 + 7));
  }
}

// Two nodes on one descent agree for one symbol each: the later one's
// successor is the prediction.
TEST(MatchSearch, LaterNodeWinsATie) {
  Ring r(1000);
  // "50" follows 1 (then 60) and 2 (then 70); the query "3 50" passes the
  // node after 1 first and the node after 2 below it.
  for (int c : {1, 50, 60, 2, 50, 70, 3}) r.push(c, 0);
  r.push(50, 0);
  EXPECT_EQ(r.match.matchLength(), 1u);
  EXPECT_EQ(r.match.predictedByte(), 70);
}

// The search written out symbol by symbol, kept apart from the model's
// faster comparison: same tree, same agreement, same tie rule.
struct ReferenceTree {
  std::vector<int32_t> lesser, greater;
  uint32_t length = 0;
  int predicted = 0;
  explicit ReferenceTree(std::size_t size) : lesser(size), greater(size) {}
  void search(const HistoryEntry* h, int32_t pos, int32_t limit, uint32_t size) {
    length = 0;
    predicted = 0;
    int32_t node = kRoot, parent = kRoot, candidate = 0;
    while (node != 0) {
      if (static_cast<uint32_t>(node) + 1 < size) candidate = h[node + 1];
      for (int32_t j = 0;; ++j) {
        if (h[pos - j] != h[node - j]) {
          parent = node;
          node = h[pos - j] > h[node - j] ? greater[node] : lesser[node];
          break;
        }
        if (static_cast<uint32_t>(j + 1) >= length) {
          length = static_cast<uint32_t>(j + 1);
          predicted = candidate;
        }
        if (j + 1 > limit) {
          parent = node;
          node = 0;
          break;
        }
      }
    }
    for (int32_t j = 0; j <= limit; ++j)
      if (h[pos - j] != h[parent - j]) {
        (h[pos - j] > h[parent - j] ? greater : lesser)[parent] = pos;
        return;
      }
  }
};

// Inputs whose agreements end everywhere relative to the eight-symbol steps
// of the comparison and to the depth limit: short periods, a two-letter
// alphabet, long runs, noise and text.
namespace {
test::Bytes variedInput() {
  test::Bytes input;
  const test::Bytes text = test::realText();
  input.insert(input.end(), text.begin(), text.begin() + 6000);
  for (int period = 1; period <= 19; ++period)
    for (int i = 0; i < 300; ++i) input.push_back(static_cast<uint8_t>('a' + (i % period)));
  const test::Bytes noise = test::randomBytes(6000, 11);
  for (std::size_t i = 0; i < noise.size(); ++i) input.push_back(noise[i] & (i < 4000 ? 1 : 0xff));
  input.insert(input.end(), 400, 'z');
  input.insert(input.end(), text.begin(), text.begin() + 3000);
  return input;
}
}  // namespace

// The varied inputs with the rank average (and so the limit) changing from
// symbol to symbol. Searched plainly, and after a lookahead that guessed the
// symbol, guessed wrong, or was told another rank average, walked for
// anything from no node to past the end of the descent.
TEST(MatchSearch, AgreesWithASymbolBySymbolSearch) {
  const test::Bytes input = variedInput();

  enum class Lookahead { None, RightGuess, WrongGuess, PredictedByte, OtherRank };
  static constexpr int32_t kRanks[] = {0, 1, 2, 5, 9, 40, 0, 3};
  static constexpr int kNodes[] = {0, 1, 3, 7, 12, 30, 1000};
  for (Lookahead mode : {Lookahead::None, Lookahead::RightGuess, Lookahead::WrongGuess, Lookahead::PredictedByte,
                         Lookahead::OtherRank}) {
    SCOPED_TRACE(static_cast<int>(mode));
    Ring r(1 << 16);
    ReferenceTree ref(r.history.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
      const int32_t rank = kRanks[(i / 7) % std::size(kRanks)];
      const int nodes = kNodes[i % std::size(kNodes)];
      switch (mode) {
        case Lookahead::None:
          r.push(input[i], rank);
          break;
        case Lookahead::RightGuess:
          r.pushAfterLookahead(input[i], rank, input[i], nodes, rank);
          break;
        case Lookahead::WrongGuess:
          r.pushAfterLookahead(input[i], rank, input[i] ^ (1 + i % 255), nodes, rank);
          break;
        case Lookahead::PredictedByte:
          r.pushAfterLookahead(input[i], rank, r.match.predictedByte(), nodes, rank);
          break;
        case Lookahead::OtherRank:
          r.pushAfterLookahead(input[i], rank, input[i], nodes, rank + 1 + i % 3);
          break;
      }
      ref.search(r.history.recent(), r.history.pos(), rank * 6 + 6, r.history.size());
      ASSERT_EQ(r.match.matchLength(), ref.length) << i;
      ASSERT_EQ(r.match.predictedByte(), ref.predicted) << i;
    }
    for (int32_t p = kRoot; p <= r.history.pos(); ++p) {
      ASSERT_EQ(r.match.lesser(p), ref.lesser[static_cast<std::size_t>(p)]) << p;
      ASSERT_EQ(r.match.greater(p), ref.greater[static_cast<std::size_t>(p)]) << p;
    }
  }
}

// The rebuild inserts the moved half in groups of descents at once; the tree
// must be the one that inserting the positions one at a time gives, runs
// and short periods included, where neighbours in a group keep landing on
// each other's slots.
TEST(RingWrap, RebuildAgreesWithInsertingOneAtATime) {
  const test::Bytes input = variedInput();
  for (int32_t length : {37, 1000, 4096}) {
    SCOPED_TRACE(length);
    Ring r(length);
    int wraps = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
      if (r.history.advance()) {
        r.match.rebuildTree(r.history, r.history.keepNewerHalf());
        ++wraps;
        ReferenceTree ref(r.history.size());
        for (int32_t p = kFirst; p <= r.history.pos(); ++p) ref.search(r.history.recent(), p, 64, r.history.size());
        for (int32_t p = kRoot; p < static_cast<int32_t>(r.history.size()); ++p) {
          ASSERT_EQ(r.match.lesser(p), ref.lesser[static_cast<std::size_t>(p)]) << wraps << " " << p;
          ASSERT_EQ(r.match.greater(p), ref.greater[static_cast<std::size_t>(p)]) << wraps << " " << p;
        }
      }
      r.history.store(input[i]);
      r.match.matchSearch(r.history, static_cast<int32_t>(i / 7 % 10));
    }
    EXPECT_GE(wraps, 5);
  }
}

// The ring, modelled independently: history contents and historyPos after
// every byte update, across several wraps, against the model's own ring.
TEST(RingWrap, CopiesTheNewerHalfForwardAtEveryWrap) {
  for (int32_t length : {1, 2, 3, 4, 5, 10, 11, 16, 37}) {
    SCOPED_TRACE(length);
    const Planner planner = test::smallPlanner(length, 1 << 16);
    const ModelConfig config = speedModeConfig(0);
    Model model(config, planner(config.memoryClass, config.modelLevel));
    std::vector<int32_t> expect(static_cast<std::size_t>(length) + 65535);
    for (std::size_t i = 0; i < expect.size(); ++i) expect[i] = static_cast<int32_t>(i & 0xff);
    int32_t pos = 65535;
    int wraps = 0;
    for (uint32_t a = 1; a <= static_cast<uint32_t>(6 * length + 20); ++a) {
      const int c = static_cast<int>((a * 37 + 11) & 0xff);
      if (pos == length + 65534) {
        ++wraps;
        pos = 65535;
        for (int32_t i = length / 2 + 65535; i <= length + 65533; ++i) expect[++pos] = expect[i];
        ASSERT_EQ(pos, 65535 + (length + 1) / 2 - 1);
      } else {
        ++pos;
      }
      expect[pos] = c;
      model.byteUpdate(a, c);
      ASSERT_EQ(model.inspect().history.pos(), pos) << a;
      for (int32_t i = 65535; i < length + 65535; ++i)
        ASSERT_EQ(model.inspect().history.at(i), expect[i]) << a << " " << i;
      // Only positions written since the last rebuild are in the tree.
      for (int32_t n : treeNodes(model.inspect().match)) ASSERT_LE(n, pos) << a;
    }
    EXPECT_GE(wraps, 5);
  }
}

// The worked case: with L = 10 entries 65540..65543 move to 65536..65539, and
// the symbol that triggered the wrap overwrites the copy at 65539.
TEST(RingWrap, TenSlotRing) {
  const Planner planner = test::smallPlanner(10, 1 << 16);
  const ModelConfig config = speedModeConfig(0);
  Model model(config, planner(config.memoryClass, config.modelLevel));
  for (uint32_t a = 1; a <= 9; ++a) model.byteUpdate(a, static_cast<int>(100 + a));
  ASSERT_EQ(model.inspect().history.pos(), 65544);
  model.byteUpdate(10, 7);
  EXPECT_EQ(model.inspect().history.pos(), 65539);
  EXPECT_EQ(model.inspect().history.at(65535), 255);  // the root's entry is not part of the copy
  EXPECT_EQ(model.inspect().history.at(65536), 105);
  EXPECT_EQ(model.inspect().history.at(65537), 106);
  EXPECT_EQ(model.inspect().history.at(65538), 107);
  EXPECT_EQ(model.inspect().history.at(65539), 7);
  EXPECT_EQ(model.inspect().history.at(65543), 108);  // sources stay as they were
  EXPECT_EQ(model.inspect().history.at(65544), 109);
  const std::set<int32_t> nodes = treeNodes(model.inspect().match);
  for (int32_t p = 65536; p <= 65539; ++p) EXPECT_TRUE(nodes.count(p)) << p;
  EXPECT_EQ(nodes.size(), 5u);
}

// Rings far shorter than the input: the rebuild runs many times in both
// directions and both must agree byte for byte.
TEST(RingWrap, RoundTripsThroughSmallRings) {
  test::Bytes input = test::realText();
  input.resize(std::min<std::size_t>(input.size(), 4000));
  const test::Bytes noise = test::randomBytes(1500, 5);
  input.insert(input.end(), noise.begin(), noise.end());
  input.insert(input.end(), 1000, 'z');
  const ModelConfig config = speedModeConfig(0);
  const test::Bytes full = test::compress(input, config);
  for (int32_t length : {1, 2, 3, 7, 10, 64, 999, 1000}) {
    SCOPED_TRACE(length);
    const Planner planner = test::smallPlanner(length);
    const test::Bytes packed = test::compress(input, config, planner);
    EXPECT_NE(packed, full);  // the small ring really was used
    const test::Decoded back = test::decompress(packed, planner);
    EXPECT_FALSE(back.damaged);
    EXPECT_EQ(back.bytes, input);
  }
}
