// Bit-context counters: the probe with its replacement rule, the five context
// keys around their thresholds, and the per-symbol limits.
#include "context/counters.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "codec/model.h"
#include "support.h"

using namespace marbex;

namespace {

constexpr uint32_t kP = BitCounters::kRegionSlots;
constexpr uint32_t kOther = 0x12345678;  // a key no case probes for

using test::Peer;

// A new table for each case, in place of the one before: each is 24 MiB, so
// only one is kept.
BitCounters& freshCounters() {
  static std::unique_ptr<BitCounters> counters;
  counters.reset();
  counters = std::make_unique<BitCounters>();
  return *counters;
}

struct Occupant {
  uint32_t offset;  // position within the region
  uint32_t key;
  uint8_t n0, n1;
};

struct ProbeCase {
  const char* name;
  uint32_t region;
  uint32_t key;
  int32_t probeLimit;
  std::vector<Occupant> occupants;
  uint32_t expectedOffset;    // slot returned, within the region
  BitCounter expectedCounts;  // counts of that slot afterwards
};

}  // namespace

// The table is filled block by block; every slot, the last included, must
// start empty with counts 1:1, also in memory a used table has just left.
TEST(Probe, EverySlotStartsEmptyWithCountsOneOne) {
  BitCounters& used = freshCounters();
  for (uint32_t s : {0u, 1u, 8191u, 8192u, BitCounters::kSlots / 2 + 3, BitCounters::kSlots - 1}) {
    Peer::slot(used, s).setKey(kOther);
    Peer::slot(used, s).c = BitCounter{9, 200};
  }
  const BitCounters& c = freshCounters();
  uint32_t wrong = 0, first = 0;
  for (uint32_t s = 0; s < BitCounters::kSlots; ++s) {
    const HashSlot& slot = c.slot(s);
    if (slot.key() != BitCounters::kEmptyKey || slot.c.n0 != 1 || slot.c.n1 != 1) {
      if (wrong++ == 0) first = s;
    }
  }
  EXPECT_EQ(wrong, 0u) << "first wrong slot " << first;
}

TEST(Probe, FindsClaimsAndReplaces) {
  const uint32_t t = 1000;
  // clang-format off
  const std::vector<ProbeCase> cases = {
      {"claim of an empty first slot keeps its counts", 0, t, 3, {{t, BitCounters::kEmptyKey, 7, 9}}, t, {7, 9}},
      {"hit at the first slot changes nothing", 1, t + kP, 3, {{t, t + kP, 4, 5}}, t, {4, 5}},
      {"hit at the second position (t + 1)", 2, t, 3, {{t, kOther, 4, 5}, {t + 1, t, 6, 2}}, t + 1, {6, 2}},
      {"claim of an empty slot at t + 3", 3, t, 3, {{t, kOther, 4, 5}, {t + 1, kOther, 6, 2}}, t + 3, {1, 1}},
      {"an empty slot ends the probe before a later match", 4, t, 3,
       {{t, kOther, 1, 1}, {t + 1, BitCounters::kEmptyKey, 3, 3}, {t + 3, t, 8, 8}}, t + 1, {3, 3}},
      {"sums 5, 2, 2: the earliest smallest (t + 1) is replaced", 0, t, 3,
       {{t, kOther, 2, 3}, {t + 1, kOther, 1, 1}, {t + 3, kOther + 1, 1, 1}}, t + 1, {1, 1}},
      {"sums 2, 2, 2: t itself is replaced", 1, t, 3,
       {{t, kOther, 1, 1}, {t + 1, kOther, 1, 1}, {t + 3, kOther, 1, 1}}, t, {1, 1}},
      {"sums 9, 8, 3: the last one is replaced", 2, t, 3,
       {{t, kOther, 4, 5}, {t + 1, kOther, 4, 4}, {t + 3, kOther, 2, 1}}, t + 3, {1, 1}},
      {"a longer probe continues along triangular offsets (t + 6)", 3, t, 4,
       {{t, kOther, 4, 5}, {t + 1, kOther, 4, 4}, {t + 3, kOther, 2, 1}}, t + 6, {1, 1}},
      {"wrap: from 838852 to 0, then 2, then 5, inside the region", 2, kP - 1, 4,
       {{kP - 1, kOther, 3, 3}, {0, kOther, 3, 3}, {2, kOther, 3, 3}}, 5, {1, 1}},
      {"wrap with replacement: sums 6, 6, 4 at 838852, 0, 2", 4, 2 * kP - 1, 3,
       {{kP - 1, kOther, 3, 3}, {0, kOther, 3, 3}, {2, kOther, 2, 2}}, 2, {1, 1}},
  };
  // clang-format on
  for (const ProbeCase& c : cases) {
    SCOPED_TRACE(c.name);
    BitCounters& counters = freshCounters();
    const uint32_t base = c.region * kP;
    for (const Occupant& o : c.occupants) {
      Peer::slot(counters, base + o.offset).setKey(o.key);
      Peer::slot(counters, base + o.offset).c = BitCounter{o.n0, o.n1};
    }
    Peer::probeLimit(counters) = c.probeLimit;
    const uint32_t slot = counters.probe(c.region, c.key);
    EXPECT_EQ(slot, base + c.expectedOffset);
    EXPECT_EQ(counters.slot(slot).key(), c.key);
    EXPECT_EQ(counters.slot(slot).c.n0, c.expectedCounts.n0);
    EXPECT_EQ(counters.slot(slot).c.n1, c.expectedCounts.n1);
    // Every other occupant is left exactly as it was.
    for (const Occupant& o : c.occupants) {
      if (o.offset == c.expectedOffset) continue;
      EXPECT_EQ(counters.slot(base + o.offset).key(), o.key) << "offset " << o.offset;
      EXPECT_EQ(counters.slot(base + o.offset).c.n0, o.n0) << "offset " << o.offset;
    }
    // A wrapping probe never touches the first slot of the next region.
    if (c.region < 4) {
      EXPECT_EQ(counters.slot(base + kP).key(), BitCounters::kEmptyKey);
    }
  }
}

TEST(Probe, HomeSlotIsTheRemainder) {
  std::vector<uint32_t> keys = {0,
                                1,
                                kP - 1,
                                kP,
                                kP + 1,
                                2 * kP - 1,
                                0x7fffffff,
                                0x80000000,
                                0xffffffff,
                                0xffffffff - 0xffffffff % kP,
                                0xffffffff - 0xffffffff % kP - 1,
                                BitCounters::kEmptyKey};
  uint64_t x = 88172645463325252ull;  // xorshift: every bit pattern is likely
  for (int i = 0; i < 1000000; ++i) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    keys.push_back(static_cast<uint32_t>(x));
  }
  for (uint32_t k = 0; k < 4000000; k += 997) keys.push_back(k * 1077u);
  for (uint32_t key : keys) ASSERT_EQ(BitCounters::homeSlot(key), key % kP) << key;
}

TEST(Probe, SameKeyFindsTheSameSlotAgain) {
  BitCounters& counters = freshCounters();
  const uint32_t first = counters.probe(3, 0xdeadbeef);
  Peer::slot(counters, first).c = BitCounter{40, 2};
  EXPECT_EQ(counters.probe(3, 0xdeadbeef), first);
  EXPECT_EQ(counters.slot(first).c.n0, 40);
  // A key congruent modulo the region size starts at the same position but is
  // another context: it takes the next triangular position.
  EXPECT_EQ(counters.probe(3, 0xdeadbeef + kP), first + 1);
}

namespace {

struct KeyCase {
  const char* name;
  int32_t rankAverage, rankStability, imageKind;
  bool key0Xor, key12Shifted, key3Word;
  enum { Masked, Word, Image } key4;
};

}  // namespace

TEST(HashContexts, KeyFormsSwitchAtTheirThresholds) {
  const std::vector<KeyCase> cases = {
      {"R 47", 47, 0, 0, true, true, false, KeyCase::Masked},
      {"R 48", 48, 0, 0, false, false, false, KeyCase::Masked},
      {"R 24", 24, 0, 0, true, true, true, KeyCase::Word},
      {"R 25", 25, 0, 0, true, true, false, KeyCase::Masked},
      {"S 21, R 9", 9, 21, 0, false, true, true, KeyCase::Word},
      {"S 21, R 10", 10, 21, 0, true, true, true, KeyCase::Word},
      {"S 20, R 9", 9, 20, 0, true, true, true, KeyCase::Word},
      {"S 21, R 0", 0, 21, 0, false, true, true, KeyCase::Word},
      {"24-bit image, R 60", 60, 0, 24, false, false, false, KeyCase::Image},
      {"8-bit image, R 10", 10, 0, 8, true, true, true, KeyCase::Image},
  };
  const uint32_t previous = 0x9abcdef1;  // bitHistory before the bit
  const int bit = 1;
  const uint32_t h = (previous << 1) | 1;
  const BitCounters::KeyInputs base{0, 0, 0xc3, 0x5a, 7, 0x61, 0x7a, 0, 0x1fffff};
  for (const KeyCase& c : cases) {
    for (uint32_t m : {0u, 5u, 7u}) {
      SCOPED_TRACE(std::string(c.name) + ", bit index " + std::to_string(m));
      BitCounters& counters = freshCounters();
      Peer::bitHistory(counters) = previous;
      BitCounters::KeyInputs in = base;
      in.rankAverage = c.rankAverage;
      in.rankStability = c.rankStability;
      in.imageKind = c.imageKind;
      counters.hashContexts(bit, static_cast<int>(m), in);
      EXPECT_EQ(counters.bitHistory(), h);

      const uint32_t masked = (h & 0xf000f0ff) + m;
      const uint32_t key[5] = {
          c.key0Xor ? (h ^ m) : h,
          c.key12Shifted ? ((h & 0xffffff) << 3) + m : (h & 0xffffff),
          c.key12Shifted ? (h & 0xf0f0f0f0) + m : (h & 0xf0f0f0f0),
          c.key3Word ? (h << 19) + (0xc3u << 11) + (0x5au << 3) + m : masked,
          c.key4 == KeyCase::Image  ? (0x1fffffu << 11) + ((h & 0xff) << 3) + m
          : c.key4 == KeyCase::Word ? (h << 27) + (7u << 19) + (0x7au << 11) + (0x61u << 3) + m
                                    : masked,
      };
      for (int r = 0; r < 5; ++r) {
        // On an empty table each key claims the first slot of its own position.
        EXPECT_EQ(counters.selectedIndex(r), r * kP + key[r] % kP) << "region " << r;
        EXPECT_EQ(counters.slot(counters.selectedIndex(r)).key(), key[r]) << "region " << r;
      }
      EXPECT_EQ(counters.selectedIndex(kDirect17), h & 0x1ffff);
      EXPECT_EQ(counters.selectedIndex(kDirect11), h & 0x7ff);
      EXPECT_EQ(counters.selectedIndex(kDirect7), h & 0x7f);
    }
  }
}

TEST(SymbolLimits, CountLimitsSwitchAbove80) {
  struct Case {
    int32_t rankAverage;
    std::array<int16_t, kCounterTables> limits;
  };
  const Case cases[] = {
      {0, {50, 50, 162, 162, 162, 30, 10, 10}},
      {80, {50, 50, 162, 162, 162, 30, 10, 10}},
      {81, {10, 10, 10, 10, 10, 30, 50, 50}},
      {255, {10, 10, 10, 10, 10, 30, 50, 50}},
  };
  BitCounters& counters = freshCounters();
  for (const Case& c : cases) {
    for (int32_t level : {0, 1}) {
      counters.setSymbolLimits(c.rankAverage, level);
      EXPECT_EQ(counters.countLimits(), c.limits) << "rankAverage " << c.rankAverage << " level " << level;
    }
  }
}

TEST(SymbolLimits, LongProbeOnlyAtLevel0UpTo47) {
  BitCounters& counters = freshCounters();
  EXPECT_EQ(counters.probeLimit(), 3);
  counters.setSymbolLimits(47, 0);
  EXPECT_EQ(counters.probeLimit(), 30);
  counters.setSymbolLimits(48, 0);
  EXPECT_EQ(counters.probeLimit(), 3);
  counters.setSymbolLimits(0, 0);
  EXPECT_EQ(counters.probeLimit(), 30);
  BitCounters& levelOne = freshCounters();
  for (int32_t r : {0, 47, 48, 100}) {
    levelOne.setSymbolLimits(r, 1);
    EXPECT_EQ(levelOne.probeLimit(), 3) << "level 1, rankAverage " << r;
  }
}

TEST(SymbolLimits, Level1ModelProbesThreeSlotsWithoutPredictedByte) {
  // A level-1 model on low-rank data: probe length stays 3 and key3's
  // predicted-byte field (bits 11-18) stays 0 while the word form is in use.
  // The side looks at the counters each bit is coded with; those of bits 1
  // to 7 were selected with the keys this symbol's start settled.
  struct Side {
    const Model& model;
    uint32_t symbol = 0;
    int codeBit(float, int& value, int bitIndex) {
      const BitCounters& counters = *model.inspect().counters;
      EXPECT_EQ(counters.probeLimit(), 3);
      if (bitIndex > 0 && model.inspect().stats.rankAverage() <= 24) {
        const uint32_t key3 = counters.slot(counters.selectedIndex(kRegion3)).key();
        EXPECT_EQ((key3 >> 11) & 0xff, 0u) << "symbol " << symbol << " bit " << bitIndex;
      }
      return symbolBit(value, bitIndex);
    }
  };
  const MemoryPlan plan = test::smallPlanner(1 << 16)(0, 1);
  Model model(speedModeConfig(1), plan);
  Side side{model};
  const std::string text = "aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa aaaa";
  for (uint32_t a = 1; a <= text.size(); ++a) {
    const int c = static_cast<unsigned char>(text[a - 1]);
    side.symbol = a;
    codeSymbol(model, side, a, c);
    model.byteUpdate(a, c);
  }
}

// Within a symbol the shipped sequence leaves each bit's counter selection
// to the next bit's mixer, which runs it amid its cascade. A model that
// selects at once after every bit must give every bit the same probability
// and end every symbol with the same selection.
TEST(CounterSelection, LeftToTheNextBitWithinASymbolChangesNothing) {
  std::string input = "In the beginning God created the heaven and the earth. And the earth was without form. ";
  for (int i = 0; i < 6; ++i) input += input.substr(0, 200);
  uint32_t x = 12345;
  for (int i = 0; i < 600; ++i) {  // noise, so the rank leaves the text's range
    x = x * 1103515245u + 12345u;
    input += static_cast<char>(x >> 24);
  }
  for (int speedMode : {0, 1}) {
    SCOPED_TRACE("speed mode " + std::to_string(speedMode));
    const ModelConfig config = speedModeConfig(speedMode);
    const MemoryPlan plan = test::smallPlanner(1 << 16)(config.memoryClass, config.modelLevel);
    Model now(config, plan), shipped(config, plan);
    int differing = 0;
    std::vector<float> shippedP;
    for (uint32_t a = 1; a <= input.size(); ++a) {
      const int c = static_cast<unsigned char>(input[a - 1]);
      shippedP.clear();
      test::ReplaySide side{&shippedP};
      codeSymbol(shipped, side, a, c);
      ASSERT_EQ(shippedP.size(), 8u);
      now.startSymbol();
      for (int m = 0; m < 8; ++m) {
        const float p = now.mixBit(m, a);
        differing += std::memcmp(&p, &shippedP[m], sizeof p) != 0;
        const int bit = symbolBit(c, m);
        now.learnBit(bit);
        now.stepMachines(bit);
        now.selectCounters(bit);  // at once, after every bit
      }
      const BitCounters &nowCounters = *now.inspect().counters, &shippedCounters = *shipped.inspect().counters;
      ASSERT_EQ(nowCounters.bitHistory(), shippedCounters.bitHistory()) << "symbol " << a;
      for (int t = 0; t < kCounterTables; ++t)
        ASSERT_EQ(nowCounters.selectedIndex(t), shippedCounters.selectedIndex(t)) << "symbol " << a << " table " << t;
      now.byteUpdate(a, c);
      shipped.byteUpdate(a, c);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(now.inspect().counters->probeLimit(), shipped.inspect().counters->probeLimit());
  }
}
