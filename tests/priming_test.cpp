// Image priming: which history bytes are fed, how many machine steps each
// model level takes, and that no width, however broken, reads outside the
// history or splits compressor and decompressor.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/model.h"
#include "dmc/ensemble.h"
#include "support.h"

namespace marbex::test {
namespace {

// Total of all counts in a machine's braid: with an empty pool nothing is
// cloned, so every step adds exactly 1 to one count.
long double countTotal(const DmcMachine& m) {
  long double total = 0;
  for (uint32_t i = 0; i < DmcMachine::kBraidNodes; ++i) total += m.node(i).n0 + static_cast<long double>(m.node(i).n1);
  return total;
}

MemoryPlan noClones(int32_t historyLength) {
  MemoryPlan plan;
  plan.historyLength = historyLength;
  plan.poolBytes = {32, 32, 32, 32, 32};  // no room for clones
  return plan;
}

struct Rig {
  Ensemble ensemble;
  History history;
  int32_t imageKind = 0;
  uint32_t imageWidth = 0;

  Rig(int modelLevel, int32_t historyLength = 4096)
      : ensemble(speedModeConfig(modelLevel), noClones(historyLength)), history(historyLength) {}
  void setPos(int32_t pos) { Peer::pos(history) = pos; }
  // Makes H(d) = value, counting back from the newest symbol.
  void set(uint32_t d, int value) { Peer::entries(history)[history.pos() - d] = value; }
  void fill(int value) {
    for (uint32_t i = 0; i < history.size(); ++i) Peer::entries(history)[i] = value;
  }
  DmcMachine& machine(int k) { return Peer::machine(ensemble, k); }
  // Primes the machines as a symbol's start does; returns the image key.
  uint32_t prime() {
    const ImageNeighbours neighbours = imageNeighbours(history, imageKind, imageWidth);
    ensemble.prime(neighbours, 0, 0.5f);
    return neighbours.contextBits();
  }
};

// imageContextBits from a list of fed bits.
uint32_t register32(const std::vector<int>& bits) {
  uint32_t r = 0;
  for (int b : bits) r = 2 * r + (b ? 128 : 0);
  return r;
}

TEST(Priming, ContextBitsOfAllOnesNeighbourhoods) {
  for (int level : {0, 1, 2}) {
    SCOPED_TRACE(level);
    struct Case {
      int kind;
      uint32_t contextBits;
    };
    for (const Case c : {Case{24, 4294967168u}, Case{8, 3225452416u}}) {
      SCOPED_TRACE(c.kind);
      Rig r(level);
      r.fill(0xFF);
      r.setPos(30000);
      r.imageKind = c.kind;
      r.imageWidth = 100;
      EXPECT_EQ(r.prime(), c.contextBits);
    }
  }
}

TEST(Priming, EachNeighbourFeedsItsOwnBits) {
  // One non-zero byte at a time in an otherwise zero neighbourhood, w = 10.
  struct Case {
    int kind;
    uint32_t distance;
    int byte;
    std::vector<int> fedBits;  // all fed bits, in order
  };
  auto zeros = [](int n) { return std::vector<int>(n, 0); };
  auto join = [](std::vector<std::vector<int>> parts) {
    std::vector<int> out;
    for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const uint32_t w = 10;
  const std::vector<Case> cases = {
      // 24 bits: neighbour 4 (the pixel to the left, last byte first) feeds the top 4 bits.
      {24, 0, 0xA0, join({zeros(18), {1, 0, 1, 0}, zeros(8)})},
      {24, 2, 0xF0, join({zeros(26), {1, 1, 1, 1}})},
      // neighbour 3 (above), second byte: 3 bits.
      {24, 3 * w - 3 + 1, 0xC0, join({zeros(12), {1, 1, 0}, zeros(15)})},
      // neighbour 1 (two left in the row above), third byte: 1 bit, shifted out of 32 bits.
      {24, 3 * w + 5, 0x80, join({{0, 0, 1}, zeros(27)})},
      // 8 bits: the byte above (divisor 4) feeds 0, 0 and its bits 7..2.
      {8, w - 1, 0xFF, join({zeros(18), {0, 0, 1, 1, 1, 1, 1, 1}, zeros(23)})},
      {8, w - 1, 0x84, join({zeros(18), {0, 0, 1, 0, 0, 0, 0, 1}, zeros(23)})},
      // the bytes left of the one above feed nothing but zeros.
      {8, w, 0xFF, zeros(49)},
      {8, w + 2, 0xFF, zeros(49)},
      // above-right, and two to the left: only the top bit.
      {8, w - 2, 0x80, join({zeros(33), {1}, zeros(15)})},
      {8, 1, 0x80, join({zeros(41), {1}, zeros(7)})},
      {8, 1, 0x7F, zeros(49)},
      // the left neighbour feeds its bits 7..1.
      {8, 0, 0xAB, join({zeros(42), {1, 0, 1, 0, 1, 0, 1}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " distance " << c.distance << " byte " << c.byte);
    ASSERT_EQ(c.fedBits.size(), c.kind == 24 ? 30u : 49u);
    Rig r(1);
    r.fill(0);
    r.setPos(20000);
    r.set(c.distance, c.byte);
    r.imageKind = c.kind;
    r.imageWidth = w;
    EXPECT_EQ(r.prime(), register32(c.fedBits));
  }
}

TEST(Priming, StepCountsPerModelLevel) {
  struct Case {
    int level, kind;
    int stepsA, stepsBC;
  };
  const Case cases[] = {
      {2, 24, 30 + 32, 0}, {2, 8, 49 + 1 + 32, 0},  // machine A alone, with its 32 closing steps
      {1, 24, 30, 30},     {1, 8, 49 + 1, 49},      // B and C take the fed bits only
      {0, 24, 30, 30},     {0, 8, 49 + 1, 49},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "level " << c.level << " kind " << c.kind);
    Rig r(c.level);
    r.setPos(20000);
    r.imageKind = c.kind;
    r.imageWidth = 37;
    std::array<long double, kMachineCount> before{};
    for (int k = 0; k < r.ensemble.machineCount(); ++k) before[k] = countTotal(r.ensemble.machine(k));
    if (r.ensemble.machineCount() > 1) {
      r.machine(kMachineD).selectNode(3, 4);
      r.machine(kMachineE).selectNode(5, 6);
    }
    r.prime();
    auto steps = [&](int k) { return std::lround(static_cast<double>(countTotal(r.ensemble.machine(k)) - before[k])); };
    EXPECT_EQ(steps(kMachineA), c.stepsA);
    if (r.ensemble.machineCount() > 1) {
      EXPECT_EQ(steps(kMachineB), c.stepsBC);
      EXPECT_EQ(steps(kMachineC), c.stepsBC);
      EXPECT_EQ(steps(kMachineD), 0);
      EXPECT_EQ(steps(kMachineE), 0);
      EXPECT_EQ(r.ensemble.machine(kMachineD).current(), 3u * 256 + 4);
      EXPECT_EQ(r.ensemble.machine(kMachineE).current(), 5u * 256 + 6);
    } else {
      EXPECT_EQ(r.ensemble.machineCount(), 1);
    }
  }
}

TEST(Priming, NoImageMovesNothing) {
  for (int level : {0, 2}) {
    Rig r(level);
    r.machine(kMachineA).selectNode(9, 9);
    const long double before = countTotal(r.ensemble.machine(kMachineA));
    r.imageKind = 0;
    r.imageWidth = 100;
    EXPECT_EQ(r.prime(), 0u);
    EXPECT_EQ(r.ensemble.machine(kMachineA).current(), 9u * 256 + 9);
    EXPECT_EQ(countTotal(r.ensemble.machine(kMachineA)), before);
  }
}

// ---------------------------------------------------------------- broken widths

TEST(Priming, DistancesWrapAndIndicesOutsideTheHistoryReadZero) {
  // Every entry 0xFF: a byte read as 0 shows up as a zero in the fed bits.
  struct Case {
    const char* name;
    int kind;
    uint32_t width;
    int32_t posFromEnd;  // historyPos = last slot - posFromEnd, or first slots when negative
    std::vector<int> zeroNeighbours;
  };
  const int32_t length = 512;
  const Case cases[] = {
      // w = 0: distance 3w - 3 wraps to the three slots after the newest one.
      {"24, w 0, newest in the last slot", 24, 0, 0, {3}},
      {"24, w 0, room after the newest", 24, 0, 3, {}},
      // w = 1: 8-bit distance w - 2 is the slot after the newest.
      {"8, w 1, newest in the last slot", 8, 1, 0, {5}},
      {"8, w 0, newest in the last slot", 8, 0, 0, {4, 5}},
      // Huge widths reach before entry 0 near the ring's start.
      {"24, w 100000 at the ring's start", 24, 100000, -1, {1, 2, 3}},
      {"8, w 2^32-1 at the ring's end", 8, 0xFFFFFFFFu, 0, {3, 4, 5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r(1, length);
    r.fill(0xFF);
    r.setPos(c.posFromEnd >= 0 ? r.history.lastSlot() - c.posFromEnd : History::kPrefix);
    r.imageKind = c.kind;
    r.imageWidth = c.width;
    std::vector<int> bits;
    auto isZero = [&](int n) {
      for (int z : c.zeroNeighbours)
        if (z == n) return true;
      return false;
    };
    if (c.kind == 24) {
      for (int n = 1; n <= 4; ++n)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < n; ++k) bits.push_back(isZero(n) ? 0 : 1);
    } else {
      // Neighbours 1-3 feed zeros anyway; 4 feeds 0, 0, then six bits; 5 and 6
      // the top bit after seven zeros; 7 seven bits.
      for (int i = 0; i < 18; ++i) bits.push_back(0);
      for (int k = 0; k < 8; ++k) bits.push_back(k >= 2 && !isZero(4));
      for (int k = 0; k < 8; ++k) bits.push_back(k == 7 && !isZero(5));
      for (int k = 0; k < 8; ++k) bits.push_back(k == 7 && !isZero(6));
      for (int k = 0; k < 7; ++k) bits.push_back(!isZero(7));
    }
    EXPECT_EQ(r.prime(), register32(bits));
  }
}

// Crafted streams whose image regions carry widths that no well-formed file
// has, all running across the end and the start of a small ring.
struct Crafted {
  const char* name;
  Bytes bytes;
  uint32_t width;  // imageWidth while the region is open
};

// Image-like data: smooth rows, so the machines really learn from the priming.
Bytes pixels(std::size_t n, uint32_t seed) {
  Bytes b = randomBytes(n, seed);
  for (std::size_t i = 1; i < n; ++i) b[i] = static_cast<uint8_t>((b[i - 1] * 3 + (b[i] & 0x1f)) / 3);
  return b;
}

std::vector<Crafted> craftedInputs() {
  const std::size_t data = 2500;  // several times the ring length used below
  Bytes pgmWidth0;
  for (uint32_t i = 0; i < 50; ++i)
    pgmWidth0 = cat({pgmWidth0, text(i % 2 ? "P5\n0 9\n255\n" : "P6\n0 7\n255\n"), pixels(12, 100 + i)});
  return {
      {"BMP 24-bit width 0", cat({text("lead "), bmpHeader(24, 0, 4, 100000), pixels(data, 1)}), 0},
      {"BMP 8-bit width 0", cat({text("lead "), bmpHeader(8, 0, 4, 100000), pixels(data, 2)}), 0},
      {"BMP 24-bit width 1", cat({bmpHeader(24, 1, 4, 100000), pixels(data, 3)}), 1},
      {"BMP 8-bit width 1", cat({bmpHeader(8, 1, 4, 100000), pixels(data, 4)}), 1},
      {"PGM and PPM width 0", pgmWidth0, 0},
      // A P6 width line, a refused BMP width left in imageWidth, then the
      // height line completes the P6 header with that width.
      {"leftover BMP width 100000",
       cat({text("P6\n640 "), Bytes(300, 'x'), bmpHeader(24, 100000, 4, 60), Bytes(300, 'y'), text(" 480\n255\n"),
            pixels(data, 7)}),
       100000},
      // a + (2^32 - 1) x 19999 wraps to just below 2^32: the region stays open.
      {"leftover BMP width 2^32-1",
       cat({text("P5\n640 "), Bytes(300, 'x'), bmpHeader(8, 0xFFFFFFFFu, 4, 60), Bytes(300, 'y'), text(" 19999\n255\n"),
            pixels(data, 8)}),
       0xFFFFFFFFu},
      {"leftover BMP width 20000",
       cat({text("P5\n64 "), Bytes(300, 'x'), bmpHeader(8, 20000, 4, 60), Bytes(300, 'y'), text(" 4\n255\n"),
            pixels(data, 9)}),
       20000},
      // The width line of a second header stops at its eighth digit and
      // leaves the partial width 2345678 for the first header's completion.
      {"partial 7-digit PGM width",
       cat({text("P6\n64 "), Bytes(20, 'z'), text("P5\n12345678 48\n255\n"), pixels(data, 10)}), 2345678},
      {"complete 7-digit width 1234567",
       cat({text("P5\n64 "), Bytes(20, 'z'), text("P6\n1234567 48\n255\n"), pixels(data, 11)}), 1234567},
  };
}

TEST(Priming, BrokenWidthsRoundTripAcrossTheRingEnds) {
  const Planner planner = smallPlanner(700, 1 << 18);
  for (const Crafted& input : craftedInputs()) {
    for (int speed : {0, 1, 2}) {
      SCOPED_TRACE(testing::Message() << input.name << ", -s" << speed);
      const Bytes packed = compress(input.bytes, speedModeConfig(speed), planner);
      const Decoded back = decompress(packed, planner);
      EXPECT_FALSE(back.damaged);
      ASSERT_EQ(back.bytes, input.bytes);
    }
  }
}

TEST(Priming, CraftedInputsReallyOpenImageRegions) {
  // Guards the crafted streams above: each must leave an image region open
  // with the broken width while its data runs past the ring's end.
  for (const Crafted& input : craftedInputs()) {
    SCOPED_TRACE(input.name);
    Model model(speedModeConfig(2), smallPlanner(700, 1 << 18)(0, 2));
    uint32_t a = 0;
    int imageSymbols = 0;
    bool wrapped = false;
    for (uint8_t c : input.bytes) {
      model.startSymbol();
      if (model.inspect().media.imageKind() != 0) {
        ++imageSymbols;
        EXPECT_EQ(model.inspect().media.imageWidth(), input.width);
      }
      model.byteUpdate(++a, c);
      wrapped |= model.inspect().history.pos() == History::kPrefix;
    }
    EXPECT_GT(imageSymbols, input.bytes.size() > 2500 ? 2000 : 40);
    EXPECT_TRUE(wrapped);
  }
}

}  // namespace
}  // namespace marbex::test
