// The DMC state machine: braid, counts, the clone rule, the pool bound, the
// renumbering of the pool, and machine A's clone thresholds in speed modes 2
// and 3.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "codec/model.h"
#include "common/config.h"
#include "dmc/ensemble.h"
#include "dmc/machine.h"
#include "support.h"

using namespace marbex;

namespace {

constexpr uint32_t kPoolStart = DmcMachine::kBraidNodes;  // index of the first clone
uint32_t braidNode(uint32_t tree, uint32_t node) { return tree * 256 + node; }

// Sets the counts of a node directly, to put a threshold exactly on its edge.
void setCounts(DmcMachine& m, uint32_t index, float n0, float n1) {
  DmcNode& n = test::Peer::node(m, index);
  n.n0 = n0;
  n.n1 = n1;
}

void stepByte(DmcMachine& m, uint8_t x) {
  for (int k = 7; k >= 0; --k) m.step((x >> k) & 1);
}

constexpr double kOneVisit = 1.5799999237060547;
constexpr double kTwoVisits = 2.5799999237060547;

TEST(DmcMachine, FreshBraidPredictsHalfEverywhere) {
  DmcMachine m(0, 2, 16);
  for (uint32_t tree : {0u, 1u, 127u, 128u, 254u})
    for (uint32_t node : {0u, 1u, 2u, 126u, 127u, 200u, 254u}) {
      m.selectNode(static_cast<int32_t>(tree), static_cast<int32_t>(node));
      EXPECT_EQ(m.current(), braidNode(tree, node));
      EXPECT_EQ(m.nodeP0(), ext(0.5)) << tree << "/" << node;
      EXPECT_EQ(m.node(m.current()).n0, 0.58f);
      EXPECT_EQ(m.node(m.current()).n1, 0.58f);
    }
}

TEST(DmcMachine, CountsAfterOneAndTwoVisits) {
  DmcMachine m(1 << 12, 2, 16);
  m.step(0);
  // single(0.58) + 1 lies halfway between two floats and rounds to the even one.
  EXPECT_EQ(static_cast<double>(m.node(0).n0), kOneVisit);
  EXPECT_EQ(m.node(0).n1, 0.58f);
  EXPECT_EQ(m.current(), braidNode(0, 1));
  EXPECT_EQ(m.clonesMade(), 0u);
  m.toRoot();
  EXPECT_EQ(m.current(), 0u);
  m.step(0);
  EXPECT_EQ(static_cast<double>(m.node(0).n0), kTwoVisits);
  EXPECT_EQ(m.current(), braidNode(0, 1));
  // The prediction follows the counts, sum and quotient unrounded.
  m.toRoot();
  EXPECT_EQ(m.nodeP0(), ext(m.node(0).n0) / (ext(m.node(0).n0) + ext(0.58f)));
  // The 1 side of the root.
  m.step(1);
  EXPECT_EQ(static_cast<double>(m.node(0).n1), kOneVisit);
  EXPECT_EQ(m.current(), braidNode(0, 2));
}

// The eight bits of a byte lead from the root of any tree to the root of the
// tree that stands for that byte.
TEST(DmcMachine, BytesLeadToTheirTree) {
  struct Case {
    uint8_t byte;
    uint32_t tree;
  };
  const Case cases[] = {{0x41, 32}, {0x40, 160}, {0x00, 128}, {0xFF, 127}, {0xFE, 255}, {0x01, 0}};
  for (const auto& c : cases) {
    for (int start : {0, 1, 32, 127, 128, 200, 254, 255}) {
      DmcMachine m(0, 2, 16);
      if (start == 255) {
        stepByte(m, 0xFE);  // tree 255 is reached only through its byte
        ASSERT_EQ(m.current(), braidNode(255, 0));
      } else {
        m.selectNode(start, 0);
      }
      stepByte(m, c.byte);
      EXPECT_EQ(m.current(), braidNode(c.tree, 0)) << "byte " << int(c.byte) << " from tree " << start;
    }
  }
}

TEST(DmcMachine, SelectNodeClampsTo254) {
  DmcMachine m(0, 2, 16);
  struct Case {
    int32_t tree, node;
    uint32_t index;
  };
  const Case cases[] = {{3, 7, braidNode(3, 7)},
                        {254, 254, braidNode(254, 254)},
                        {255, 0, braidNode(254, 0)},
                        {0, 255, braidNode(0, 254)},
                        {1000, 999, braidNode(254, 254)}};
  for (const auto& c : cases) {
    m.selectNode(c.tree, c.node);
    EXPECT_EQ(m.current(), c.index) << c.tree << "/" << c.node;
  }
}

// With thresholds 0 / 0 every step into an untouched part of the braid
// clones. Stepping once from each of many distinct braid nodes thus asks for
// one clone per step; exactly floor(S / 16) - 2 are granted, then the
// machine follows the braid without a word.
TEST(DmcMachine, PoolOfSBytesYieldsFloorSOver16MinusTwoClones) {
  struct Case {
    int32_t poolBytes;
    uint32_t clones;
  };
  const Case cases[] = {{0, 0},  {16, 0}, {31, 0}, {32, 0},  {47, 0},
                        {48, 1}, {63, 1}, {64, 2}, {175, 8}, {16 * 40 + 15, 38}};
  for (const auto& c : cases) {
    DmcMachine m(c.poolBytes, 0, 0);
    uint32_t granted = 0;
    for (uint32_t tree = 0; tree < c.clones + 10; ++tree) {
      m.selectNode(static_cast<int32_t>(tree), 5);
      m.step(0);
      if (m.current() >= kPoolStart) {
        EXPECT_EQ(m.current(), kPoolStart + granted) << "clones come from the pool in order";
        ++granted;
      } else {
        EXPECT_EQ(m.current(), braidNode(tree, 11)) << "a refused clone follows the braid";
      }
      // Counting goes on whether or not the clone was granted.
      EXPECT_EQ(static_cast<double>(m.node(braidNode(tree, 5)).n0), kOneVisit);
    }
    EXPECT_EQ(granted, c.clones) << c.poolBytes << " bytes";
    EXPECT_EQ(m.clonesMade(), c.clones) << c.poolBytes << " bytes";
  }
}

// Random walks with easy thresholds clone wherever they can; the number of
// distinct pool nodes ever visited never exceeds the bound and reaches it.
TEST(DmcMachine, RandomWalkFillsThePoolExactly) {
  const int32_t poolBytes = 16 * 1000 + 9;
  DmcMachine m(poolBytes, 1, 1);
  uint32_t state = 12345;
  std::set<uint32_t> poolNodes;
  for (int i = 0; i < 200000; ++i) {
    state = state * 1103515245u + 12345u;
    m.step((state >> 16) & 1);
    ASSERT_LT(m.current(), kPoolStart + 998) << "a clone beyond the pool";
    if (m.current() >= kPoolStart) poolNodes.insert(m.current());
  }
  EXPECT_EQ(poolNodes.size(), 998u);
  EXPECT_EQ(m.clonesMade(), 998u);
}

TEST(DmcMachine, ClassZeroPoolOfMachineAHoldsThePlannedClones) {
  const MemoryPlan plan = planMemory(0, 2);
  DmcMachine m(plan.poolBytes[kMachineA], 2, 16);
  EXPECT_EQ(m.cloneCapacity(), 1557768u);
}

// Thresholds 2 / 16 on the 0 edge of the root of tree 0, whose target is
// node 1 of tree 0. Node 1's counts are raised by stepping from it directly
// (its own target stays far below any rest threshold), or set exactly.
TEST(DmcMachine, CloneRuleAtTwoAndSixteen) {
  struct Case {
    const char* name;
    int edgeVisits;   // visits of the root's 0 edge before the tested one
    int targetZeros;  // steps on 0 taken from the target beforehand
    bool exact;       // instead: target counts set to 16 and `exactN1`
    float exactN1;
    bool clones;
  };
  const float justBelow = std::nextafter(static_cast<float>(kTwoVisits), 0.0f);
  const Case cases[] = {
      {"edge never visited", 0, 100, false, 0, false},
      {"edge visited once, target huge", 1, 100, false, 0, false},
      {"edge visited twice, target total 18.16", 2, 17, false, 0, false},
      {"edge visited twice, target total 19.16", 2, 18, false, 0, true},
      {"edge visited twice, target total exactly edge + 16", 2, 0, true, static_cast<float>(kTwoVisits), true},
      {"edge visited twice, target total one ulp below", 2, 0, true, justBelow, false},
      {"edge visited three times, target below edge + 16", 3, 0, true, 3.5f, false},
  };
  for (const auto& c : cases) {
    DmcMachine m(1 << 12, 2, 16);
    for (int v = 0; v < c.edgeVisits; ++v) {
      m.toRoot();
      m.step(0);
      ASSERT_EQ(m.current(), braidNode(0, 1)) << c.name;
    }
    if (c.exact) {
      setCounts(m, braidNode(0, 1), 16.0f, c.exactN1);
    } else {
      for (int z = 0; z < c.targetZeros; ++z) {
        m.selectNode(0, 1);
        m.step(0);
      }
    }
    ASSERT_EQ(m.clonesMade(), 0u) << c.name;
    m.toRoot();
    m.step(0);
    EXPECT_EQ(m.clonesMade(), c.clones ? 1u : 0u) << c.name;
    EXPECT_EQ(m.current(), c.clones ? kPoolStart : braidNode(0, 1)) << c.name;
    EXPECT_EQ(m.node(0).next0, m.current()) << c.name;
  }
}

// After a clone the clone and the target split the target's former counts
// (the clone takes e / total * 0.68 of each) and both lead where the target
// led; other edges into the target still reach the target.
TEST(DmcMachine, CloneSplitsCountsAndSharesSuccessors) {
  DmcMachine m(1 << 12, 2, 16);
  // Node 200 of tree 5 leads on 0 to the root of tree 201, which node 200 of
  // every tree also leads to.
  const uint32_t from = braidNode(5, 200), target = braidNode(201, 0);
  for (int v = 0; v < 3; ++v) {
    m.selectNode(5, 200);
    m.step(0);
  }
  ASSERT_EQ(m.current(), target);
  for (int z = 0; z < 20; ++z) {
    m.selectNode(201, 0);
    m.step(z % 3 == 0 ? 1 : 0);
  }
  const DmcNode before = m.node(target);
  const float e = m.node(from).n0;
  ASSERT_EQ(static_cast<double>(e), 3.5799999237060547);
  m.selectNode(5, 200);
  m.step(0);
  ASSERT_EQ(m.clonesMade(), 1u);
  const DmcNode& clone = m.node(kPoolStart);
  const DmcNode& after = m.node(target);
  EXPECT_EQ(m.current(), kPoolStart);
  EXPECT_EQ(m.node(from).next0, kPoolStart);
  EXPECT_EQ(static_cast<double>(m.node(from).n0), 4.5799999237060547);
  EXPECT_EQ(m.node(braidNode(6, 200)).next0, target);

  const double share = static_cast<double>(e) / (double(before.n0) + double(before.n1)) * 0.68;
  for (int side = 0; side < 2; ++side) {
    const double former = side ? before.n1 : before.n0;
    const double c = side ? clone.n1 : clone.n0;
    const double t = side ? after.n1 : after.n0;
    EXPECT_NEAR(c + t, former, 2 * std::ldexp(former, -24)) << side;
    EXPECT_NEAR(c / former, share, 1e-6) << side;
    EXPECT_GT(t, 0.0) << side;
  }
  EXPECT_EQ(clone.next0, before.next0);
  EXPECT_EQ(clone.next1, before.next1);
  EXPECT_EQ(after.next0, before.next0);
  EXPECT_EQ(after.next1, before.next1);
}

// The rounding of the clone's counts: one ratio, rounded to single precision,
// used for both counts; the target keeps the count minus the unrounded product.
TEST(DmcMachine, CloneArithmeticIsExact) {
  DmcMachine m(1 << 12, 2, 16);
  setCounts(m, 0, 2.58f, 0.58f);
  // Counts chosen so that each slip shows: the constant 0.68 taken as a float,
  // r kept unrounded, or the target's n0 reduced by the rounded product.
  const float tn0 = 18.1f, tn1 = 1.2f;
  setCounts(m, braidNode(0, 1), tn0, tn1);
  m.step(0);
  ASSERT_EQ(m.clonesMade(), 1u);
  using L = long double;
  const float r = static_cast<float>(L(2.58f) / (L(tn0) + L(tn1)) * L(0.68));
  const DmcNode& clone = m.node(kPoolStart);
  const DmcNode& t = m.node(braidNode(0, 1));
  EXPECT_EQ(clone.n0, static_cast<float>(L(tn0) * L(r)));
  EXPECT_EQ(clone.n1, static_cast<float>(L(tn1) * L(r)));
  EXPECT_EQ(t.n0, static_cast<float>(L(tn0) - L(tn0) * L(r)));
  EXPECT_EQ(t.n1, static_cast<float>(L(tn1) - L(tn1) * L(r)));
}

TEST(DmcMachine, CountStopsGrowingAtTwoToThe24) {
  DmcMachine m(0, 2, 16);
  setCounts(m, 0, 16777215.0f, 0.58f);
  m.step(0);
  EXPECT_EQ(m.node(0).n0, 16777216.0f);
  m.toRoot();
  m.step(0);
  EXPECT_EQ(m.node(0).n0, 16777216.0f);
  m.toRoot();
  m.step(0);
  EXPECT_EQ(m.node(0).n0, 16777216.0f);
}

// --- pool reordering -------------------------------------------------------

// Text-like bits: words over a small alphabet, so hot paths form as in real
// input, with now and then a jump to the root or into the braid as the
// newline rule and the re-synchronisation make.
struct BitSource {
  uint32_t state = 2463534242u;
  int pending = 0;
  uint8_t byte = 0;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  int bit() {
    if (pending == 0) {
      static const char kLetters[] = "etaoin shrdlu\n";
      const uint32_t r = next();
      byte = static_cast<uint8_t>((r & 7) == 0 ? r >> 24 : kLetters[(r >> 8) % 15]);
      pending = 8;
    }
    return (byte >> --pending) & 1;
  }
};

// A walk through a run of bits ends exactly where stepping them one at a
// time does, with the same counts, clones and thresholds: while the pool
// fills, across the step that fills it, and once it is full, when the walk
// only counts and moves. Thresholds that differ by bit value catch a walk
// that applies the wrong one.
TEST(DmcMachine, WalkStepsAsStepDoes) {
  using Thresholds = DmcMachine::ThresholdsByBit;
  const Thresholds byBit{{2.0f, 4.0f}, {3.0, 9.0}};
  for (const Thresholds* thresholds : {&byBit, static_cast<const Thresholds*>(nullptr)}) {
    SCOPED_TRACE(thresholds ? "by bit" : "fixed");
    DmcMachine walked(1 << 12, 2, 16), stepped(1 << 12, 2, 16);
    BitSource source;
    int walksOnFullPool = 0;
    for (int round = 0; round < 3000; ++round) {
      const int count = 1 + static_cast<int>(source.next() % 64);
      uint64_t bits = 0;
      for (int k = 0; k < count; ++k) bits = 2 * bits + static_cast<uint64_t>(source.bit());
      if (walked.clonesMade() == walked.cloneCapacity()) ++walksOnFullPool;
      // Bits above the walk's count must not matter.
      const uint64_t above = count < 48 ? uint64_t{0xdead} << count : 0;
      walked.walk(bits | above, count, thresholds);
      for (int k = count - 1; k >= 0; --k) {
        const int bit = static_cast<int>((bits >> k) & 1);
        if (thresholds) stepped.setThresholds(thresholds->edge[bit], thresholds->rest[bit]);
        stepped.step(bit);
      }
      ASSERT_EQ(walked.current(), stepped.current()) << round;
      ASSERT_EQ(walked.clonesMade(), stepped.clonesMade()) << round;
      ASSERT_EQ(walked.edgeThreshold(), stepped.edgeThreshold()) << round;
      ASSERT_EQ(walked.restThreshold(), stepped.restThreshold()) << round;
      if (source.next() % 16 == 0) {
        walked.toRoot();
        stepped.toRoot();
      }
    }
    EXPECT_GT(walksOnFullPool, 1000);
    for (uint32_t i = 0; i < kPoolStart + walked.cloneCapacity(); ++i) {
      const DmcNode &a = walked.node(i), &b = stepped.node(i);
      ASSERT_EQ(std::memcmp(&a, &b, sizeof a), 0) << i;
    }
  }
}

// Pairs up the two graphs from the braid, which keeps its numbering, and
// checks that they are the same graph with the same counts.
void expectSameGraph(const DmcMachine& plain, const DmcMachine& moved) {
  std::vector<uint32_t> partner(plain.cloneCapacity() + kPoolStart, UINT32_MAX);
  std::vector<uint32_t> todo;
  for (uint32_t b = 0; b < kPoolStart; ++b) {
    partner[b] = b;
    todo.push_back(b);
  }
  while (!todo.empty()) {
    const uint32_t p = todo.back();
    todo.pop_back();
    const DmcNode& a = plain.node(p);
    const DmcNode& b = moved.node(partner[p]);
    ASSERT_EQ(a.n0, b.n0) << p;
    ASSERT_EQ(a.n1, b.n1) << p;
    for (const auto& [x, y] : {std::pair{a.next0, b.next0}, std::pair{a.next1, b.next1}}) {
      ASSERT_EQ(x < kPoolStart, y < kPoolStart);
      if (partner[x] == UINT32_MAX) {
        partner[x] = y;
        todo.push_back(x);
      } else {
        ASSERT_EQ(partner[x], y) << "two nodes merged into one";
      }
    }
  }
}

// A machine that reorders its pool predicts every bit exactly as one that
// does not: in a pool that fills up (the last reordering falls on the last
// clone), in one larger than the map (reordering stops at the map's size),
// and with thresholds that clone at almost every step.
TEST(DmcRelayout, PredictionsAndGraphUnchanged) {
  struct Case {
    int32_t poolBytes;
    uint32_t capacity;
    uint32_t first;
    int32_t edge, rest;
    int steps;
    uint32_t relayouts;
  };
  const Case cases[] = {
      // after 1000, 1500, 2250, 3375, 5062, 7593, 11389, 17083 clones, then full at 19998
      {16 * 20000, 30000, 1000, 2, 16, 1500000, 9},
      // ... 5062, 7593, then at the map's end, 8000
      {16 * 50000, 8000, 1000, 2, 16, 1500000, 7},
      {16 * 40000, 100000, 500, 1, 1, 400000, 0},  // count checked below
  };
  std::vector<uint32_t> map;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.poolBytes);
    DmcMachine plain(c.poolBytes, c.edge, c.rest), moved(c.poolBytes, c.edge, c.rest);
    map.assign(c.capacity + DmcMachine::kRelayoutStack, 0);
    moved.enableRelayout(map.data(), c.capacity, c.first);
    BitSource bits;
    for (int i = 0; i < c.steps; ++i) {
      const uint32_t r = bits.state;
      if (r % 4099 == 0) {
        plain.toRoot();
        moved.toRoot();
      } else if (r % 4099 == 1) {
        plain.selectNode(r >> 24, (r >> 16) & 255);
        moved.selectNode(r >> 24, (r >> 16) & 255);
      }
      const Ext p = plain.nodeP0();
      const Ext q = moved.nodeP0();
      ASSERT_EQ(std::memcmp(&p, &q, 10), 0) << "step " << i;
      const int bit = bits.bit();
      const uint32_t before = moved.relayouts();
      plain.step(bit);
      moved.step(bit);
      if (plain.current() < kPoolStart) {
        ASSERT_EQ(moved.current(), plain.current());
      }
      if (moved.relayouts() != before) {
        // Hot chains run through consecutive numbers: most clones are
        // followed by their more frequent successor.
        const uint32_t end = kPoolStart + moved.clonesMade();
        uint32_t followed = 0;
        for (uint32_t x = kPoolStart; x < end; ++x) {
          const DmcNode& n = moved.node(x);
          followed += (n.n1 > n.n0 ? n.next1 : n.next0) == x + 1;
        }
        EXPECT_GT(followed, (end - kPoolStart) / 2);
      }
    }
    EXPECT_EQ(moved.clonesMade(), plain.clonesMade());
    if (c.relayouts) {
      EXPECT_EQ(moved.relayouts(), c.relayouts);
    } else {
      EXPECT_GE(moved.relayouts(), 5u);
    }
    if (c.capacity >= plain.cloneCapacity()) {
      EXPECT_EQ(plain.clonesMade(), plain.cloneCapacity());
    }
    expectSameGraph(plain, moved);
  }
}

// The same through the whole pipeline of every speed mode, where five
// machines share one map and D and E are placed anew before every byte:
// runs that renumber every pool early and often write the same bytes as runs
// that never do, and decode.
TEST(DmcRelayout, EveryModeWritesTheSameBytes) {
  test::Bytes input = test::randomBytes(16000, 11);
  uint32_t r = 7;
  for (int i = 0; i < 32000; ++i) {
    r = r * 1103515245u + 12345u;
    input.push_back(static_cast<uint8_t>("etaoin shrdlu\n"[(r >> 16) % 14]));
  }
  auto planner = [](uint32_t relayoutFrom) -> Planner {
    return [relayoutFrom](int32_t memoryClass, int32_t modelLevel) {
      MemoryPlan plan = test::smallPlanner(4096, 1 << 14)(memoryClass, modelLevel);
      plan.relayoutFrom = relayoutFrom;
      return plan;
    };
  };
  const Planner early = planner(64), never = planner(UINT32_MAX);
  for (int speedMode = 0; speedMode < 4; ++speedMode) {
    SCOPED_TRACE(speedMode);
    const ModelConfig config = speedModeConfig(speedMode);
    if (config.hitCacheOn == 0) {
      // Without the hit cache the model codes the input's own bytes: the
      // early plan reorders every machine's pool several times over them.
      Model model(config, early(config.memoryClass, config.modelLevel));
      test::replaySymbols(model, input);
      const Ensemble& ensemble = model.inspect().ensemble;
      for (int k = 0; k < ensemble.machineCount(); ++k)
        EXPECT_GE(ensemble.machine(k).relayouts(), 3u) << "machine " << k;
    }
    const test::Bytes packed = test::compress(input, config, early);
    EXPECT_TRUE(packed == test::compress(input, config, never));
    const test::Decoded back = test::decompress(packed, early);
    EXPECT_FALSE(back.damaged);
    EXPECT_TRUE(back.bytes == input);
  }
}

// --- machine A's thresholds -------------------------------------------------

MemoryPlan smallPlan(int32_t modelLevel) {
  MemoryPlan plan = planMemory(0, modelLevel);
  for (auto& p : plan.poolBytes)
    if (p > 0) p = 1 << 12;
  sizeRelayout(plan, modelLevel);
  return plan;
}

TEST(MachineAThresholds, SpeedModeTwoFollowsTheSurpriseOfTheBit) {
  struct Case {
    const char* name;
    float pFinal;
    int bit;
    int32_t edge, rest;
  };
  const Case cases[] = {
      {"0.25, bit 0", 0.25f, 0, 4, 4},
      {"0.25, bit 1 (a = 0.75)", 0.25f, 1, 2, 2},
      {"0.9, bit 1 (a about 0.1)", 0.9f, 1, 8, 8},
      {"0.9, bit 0", 0.9f, 0, 2, 2},
      {"float nearest 0.2 is above the double 0.2", 0.2f, 0, 4, 4},
      {"one float below 0.2", std::nextafter(0.2f, 0.0f), 0, 8, 8},
      {"float nearest 0.3 is above the double 0.3", 0.3f, 0, 2, 2},
      {"one float below 0.3", std::nextafter(0.3f, 0.0f), 0, 4, 4},
      // 1 - single(0.8) = 0.19999998807907104 in extended precision.
      {"0.8, bit 1", 0.8f, 1, 8, 8},
      // 1 - single(0.7) = 0.30000001192092896.
      {"0.7, bit 1", 0.7f, 1, 2, 2},
      {"certain and wrong", 1.0f, 1, 8, 8},
      {"certain and right", 0.0f, 1, 2, 2},
  };
  for (const auto& c : cases) {
    Ensemble ensemble(speedModeConfig(2), smallPlan(2));
    ensemble.stepA(c.bit, c.pFinal);
    EXPECT_EQ(ensemble.machine(kMachineA).edgeThreshold(), c.edge) << c.name;
    EXPECT_EQ(ensemble.machine(kMachineA).restThreshold(), c.rest) << c.name;
  }
}

// The thresholds are chosen before the step they govern: the same state
// clones after a bit that was expected and not after a surprising one.
TEST(MachineAThresholds, ChosenBeforeTheStep) {
  for (float pFinal : {0.9f, 0.1f}) {
    Ensemble ensemble(speedModeConfig(2), smallPlan(2));
    DmcMachine& a = test::Peer::machine(ensemble, kMachineA);
    for (int v = 0; v < 2; ++v) {  // root's 0 edge: 2.58
      a.toRoot();
      a.step(0);
    }
    for (int z = 0; z < 4; ++z) {  // node 1 of tree 0: total 5.16 >= 2.58 + 2
      a.selectNode(0, 1);
      a.step(0);
    }
    a.toRoot();
    ensemble.stepA(0, pFinal);
    EXPECT_EQ(a.clonesMade(), pFinal == 0.9f ? 1u : 0u) << pFinal;
  }
}

TEST(MachineAThresholds, FixedInTheOtherSpeedModes) {
  struct Case {
    int speedMode;
    int32_t edge, rest;
  };
  const Case cases[] = {{3, 8, 9}, {1, 2, 16}, {0, 2, 16}};
  for (const auto& c : cases) {
    const ModelConfig config = speedModeConfig(c.speedMode);
    Ensemble ensemble(config, smallPlan(config.modelLevel));
    EXPECT_EQ(ensemble.machine(kMachineA).edgeThreshold(), c.edge) << "-s" << c.speedMode;
    for (float pFinal : {0.01f, 0.25f, 0.5f, 0.99f})
      for (int bit : {0, 1}) {
        ensemble.stepA(bit, pFinal);
        EXPECT_EQ(ensemble.machine(kMachineA).edgeThreshold(), c.edge) << "-s" << c.speedMode << " " << pFinal;
        EXPECT_EQ(ensemble.machine(kMachineA).restThreshold(), c.rest) << "-s" << c.speedMode << " " << pFinal;
      }
  }
}

}  // namespace
