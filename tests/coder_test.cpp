// The 24-bit carry-less coder driven directly (split, normalisation, tail,
// start, end test), and the nine-byte header.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "codec/arith.h"
#include "codec/format.h"
#include "codec/io.h"
#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

// The smallest float p for which the split of [low, high) lands on `target`
// (the split grows monotonically with p).
float probabilityForSplit(int32_t low, int32_t high, int32_t target) {
  float p = static_cast<float>(static_cast<double>(target - low) / (high - low - 1));
  while (splitPoint(low, high, p) > target) p = std::nextafter(p, 0.0f);
  while (splitPoint(low, high, p) < target) p = std::nextafter(p, 1.0f);
  return p;
}

// --- split ----------------------------------------------------------------

struct SplitCase {
  const char* name;
  int32_t low, high;
  float p;
  int32_t split;
};

TEST(CoderSplit, Table) {
  const SplitCase cases[] = {
      // 16777215 * 0.5 = 8388607.5: single-precision arithmetic would round it to 8388608.
      {"half at the start", 0, 0x1000000, 0.5f, 8388607},
      {"p 0 at the start gives low + 1", 0, 0x1000000, 0.0f, 1},
      {"vanishing product gives low + 1", 0, 0x1000000, 1e-9f, 1},
      {"vanishing product, low inside", 0x123456, 0x123556, 1e-6f, 0x123457},
      {"p 0 on the narrowest interval", 1000, 1256, 0.0f, 1001},
      {"p 1 gives high - 2", 0, 0x1000000, 1.0f, 0xfffffe},
      {"p 1 on the narrowest interval", 1000, 1256, 1.0f, 1254},
      // 16777215 * (1 - 2^-24) = 16777214.00000006: truncated, already high - 2.
      {"largest p below 1", 0, 0x1000000, std::nextafter(1.0f, 0.0f), 0xfffffe},
      // 255 * 0.5 = 127.5 truncates toward zero.
      {"product truncated", 1000, 1256, 0.5f, 1127},
  };
  for (const auto& c : cases) EXPECT_EQ(splitPoint(c.low, c.high, c.p), c.split) << c.name;
}

// The split as the format defines it: extended-precision sum, truncated.
int32_t definedSplit(int32_t low, int32_t high, float p) {
  int32_t split = truncI32(ext(low) + ext(high - low - 1) * ext(p));
  if (split == low) split = low + 1;
  if (split == high - 1) split = high - 2;
  return split;
}

// splitPoint computes most splits in integers; it must agree with the
// definition for every interval and probability, above all where the
// extended sum stops being exact.
TEST(CoderSplit, AgreesWithTheExtendedFormula) {
  // Products a few units of 2^-e short of an integer (m * range = units *
  // 2^e - shortBy), on intervals whose low end has its top bit at 2^21 ... 2^23.
  // At e = 40 the sum is exact. From e = 41 on it needs more than 64 bits,
  // and it rounds up to the integer when shortBy is at most half an ulp, at
  // the tie included; one unit more and it truncates below.
  struct Edge {
    uint32_t m, range;
    int e;
    uint64_t units, shortBy;
  };
  const Edge edges[] = {
      {11417833, 385191, 40, 4, 1},  {11417833, 385191, 41, 2, 1},   {9370701, 2581371, 41, 11, 1},
      {9370701, 5162742, 41, 22, 2}, {9995671, 3519961, 42, 8, 1},   {9370701, 5162742, 42, 11, 2},
      {8462565, 6236473, 42, 12, 3}, {9995671, 7039922, 43, 8, 2},   {11417833, 1540764, 43, 2, 4},
      {9602199, 6412349, 43, 7, 5},  {11417833, 3081528, 44, 2, 8},  {8388611, 8388605, 44, 4, 9},
      {12189885, 7215895, 44, 5, 5}, {11417833, 6163056, 45, 2, 16}, {8603451, 4089565, 45, 1, 17},
      {9995671, 3519961, 45, 1, 1},  {8388613, 8388603, 46, 1, 25},  {9760083, 7209851, 46, 1, 31},
  };
  int roundedUp = 0, truncated = 0;
  for (const Edge& c : edges) {
    ASSERT_EQ(uint64_t{c.m} * c.range, (c.units << c.e) - c.shortBy);
    const float p = std::ldexp(static_cast<float>(c.m), -c.e);
    for (int top = 21; top <= 23; ++top) {
      const int32_t low = 1 << top;
      const int32_t high = low + static_cast<int32_t>(c.range) + 1;
      const int32_t defined = definedSplit(low, high, p);
      const int32_t exact = low + static_cast<int32_t>(c.units) - 1;
      ASSERT_TRUE(defined == exact || defined == exact + 1) << c.e << " " << c.m;
      (defined == exact ? truncated : roundedUp) += 1;
      EXPECT_EQ(splitPoint(low, high, p), defined) << c.e << " " << c.m << " " << top;
    }
  }
  // The table must exercise both outcomes, or it proves nothing.
  EXPECT_GT(roundedUp, 5);
  EXPECT_GT(truncated, 5);

  std::mt19937 rng(20261222);
  std::uniform_int_distribution<int32_t> lowOf(0, 0x1000000 - 256);
  const float fixed[] = {0.0f,
                         1.0f,
                         0.5f,
                         std::nextafter(1.0f, 0.0f),
                         0x1p-17f,
                         std::nextafter(0x1p-17f, 0.0f),
                         0x1p-16f,
                         std::nextafter(0x1p-16f, 0.0f),
                         0x1p-40f,
                         std::nextafter(0x1p-40f, 0.0f),
                         0x1p-41f,
                         0x1p-64f,
                         1e-6f,
                         1e-30f,
                         0x1p-149f,
                         0x1p-126f,
                         std::nextafter(0x1p-126f, 0.0f)};
  for (int i = 0; i < 400000; ++i) {
    const int32_t low = lowOf(rng);
    const int32_t high = std::uniform_int_distribution<int32_t>(low + 256, 0x1000000)(rng);
    float p;
    switch (i % 4) {
      case 0:  // any probability
        p = std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
        break;
      case 1:  // any significand, mostly with the exponents where the sum stops being exact
        p = std::bit_cast<float>(static_cast<uint32_t>(
            std::uniform_int_distribution<uint32_t>((i & 4) ? 0 : 80, 126)(rng) << 23 | (rng() & 0x7fffffu)));
        break;
      case 2:  // products landing on or next to an integer
        p = std::nextafter(static_cast<float>(static_cast<double>(rng() % 64) / (high - low - 1)),
                           (rng() & 1) ? 0.0f : 1.0f);
        break;
      default:
        p = fixed[rng() % std::size(fixed)];
        break;
    }
    ASSERT_EQ(splitPoint(low, high, p), definedSplit(low, high, p)) << low << " " << high << " " << p;
  }
}

// --- encoder --------------------------------------------------------------

TEST(CoderEncoder, FirstBitOfHalfSplit) {
  for (int bit = 0; bit < 2; ++bit) {
    MemorySink sink;
    Writer out(sink);
    ArithmeticEncoder enc(out);
    enc.encodeBit(bit, 0.5f);
    EXPECT_EQ(enc.low(), bit ? 8388607 : 0) << bit;
    EXPECT_EQ(enc.high(), bit ? 0x1000000 : 8388607) << bit;
    EXPECT_EQ(enc.bodyBytes, 0u);
  }
}

TEST(CoderEncoder, NormalisationReopensACutInterval) {
  MemorySink sink;
  Writer out(sink);
  ArithmeticEncoder enc(out);
  // Reach [0x12ff80, 0x130010) after a 0 bit: first raise low, then lower high.
  enc.encodeBit(1, probabilityForSplit(0, 0x1000000, 0x12ff80));
  ASSERT_EQ(enc.low(), 0x12ff80);
  ASSERT_EQ(enc.high(), 0x1000000);
  ASSERT_EQ(enc.bodyBytes, 0u);
  enc.encodeBit(0, probabilityForSplit(0x12ff80, 0x1000000, 0x130010));
  // Width 0x90: one round writes 0x12, the shift leaves low 0xff8000 above
  // high 0x001000, so high is reopened to 0x1000000 and the loop ends.
  EXPECT_EQ(enc.low(), 0xff8000);
  EXPECT_EQ(enc.high(), 0x1000000);
  EXPECT_EQ(enc.bodyBytes, 1u);
  out.flush();
  EXPECT_EQ(sink.bytes, Bytes({0x12}));
}

TEST(CoderEncoder, OneBitLowersHighInEveryRound) {
  MemorySink sink;
  Writer out(sink);
  ArithmeticEncoder enc(out);
  // Interval [0x340000, 0x340100) of width 256; a 1 bit at split 0x340080
  // leaves width 128: high - 1 = 0x3400ff, then both shift: low 0x008000, high 0x00ff00.
  enc.encodeBit(1, probabilityForSplit(0, 0x1000000, 0x340000));
  enc.encodeBit(0, probabilityForSplit(0x340000, 0x1000000, 0x340100));
  ASSERT_EQ(enc.low(), 0x340000);
  ASSERT_EQ(enc.high(), 0x340100);
  enc.encodeBit(1, probabilityForSplit(0x340000, 0x340100, 0x340080));
  EXPECT_EQ(enc.low(), 0x008000);
  EXPECT_EQ(enc.high(), 0x00ff00);
  EXPECT_EQ(enc.bodyBytes, 1u);
  out.flush();
  EXPECT_EQ(sink.bytes, Bytes({0x34}));
}

// --- whole symbol streams with p = 0.5 ---------------------------------------

struct StreamCase {
  const char* name;
  std::vector<int> symbols;
  Bytes body;
  Bytes tail;
};

const std::vector<StreamCase>& streamCases() {
  static const std::vector<StreamCase> cases = {
      {"41 42 and the end symbol", {0x41, 0x42, 63}, {0x41}, {0x42, 0x3B, 0xBE}},
      {"the end symbol alone", {63}, {}, {0x3F, 0xFF, 0xFE}},
  };
  return cases;
}

TEST(CoderStream, EncodeWithHalfProbabilities) {
  for (const auto& c : streamCases()) {
    MemorySink sink;
    Writer out(sink);
    ArithmeticEncoder enc(out);
    for (int s : c.symbols)
      for (int m = 0; m < 8; ++m) enc.encodeBit((s << m) & 0x80 ? 1 : 0, 0.5f);
    EXPECT_EQ(enc.bodyBytes, c.body.size()) << c.name;
    enc.finish();
    out.flush();
    Bytes expected = c.body;
    expected.insert(expected.end(), c.tail.begin(), c.tail.end());
    EXPECT_EQ(sink.bytes, expected) << c.name;
  }
}

TEST(CoderStream, DecodeReadsExactlyBodyAndTail) {
  for (const auto& c : streamCases()) {
    Bytes file = c.body;
    file.insert(file.end(), c.tail.begin(), c.tail.end());
    MemorySource source(file);
    Reader in(source);
    ArithmeticDecoder dec(in);
    dec.start();
    std::vector<int> decoded;
    for (std::size_t k = 0; k < c.symbols.size(); ++k) {
      EXPECT_FALSE(dec.atEnd()) << c.name << " before symbol " << k;
      int v = 0;
      for (int m = 0; m < 8; ++m) v = 2 * v + dec.decodeBit(0.5f);
      decoded.push_back(v);
    }
    EXPECT_EQ(decoded, c.symbols) << c.name;
    EXPECT_TRUE(dec.atEnd()) << c.name;
    EXPECT_EQ(dec.bodyBytes, c.body.size()) << c.name;
    EXPECT_EQ(dec.bytesPastEnd, 0u) << c.name;
    EXPECT_FALSE(dec.outOfInterval) << c.name;
    EXPECT_EQ(in.get(), -1) << c.name << ": bytes left unread";
  }
}

TEST(CoderStream, StartReadsMissingBytesAsOnes) {
  struct Case {
    Bytes file;
    bool atEnd;
    uint32_t pastEnd;
  };
  // Nothing after the header: code = FF FF FF = high - 1 of the fresh interval.
  const Case cases[] = {{{}, true, 3}, {{0xFF, 0xFF}, true, 1}, {{0x3F}, false, 2}};
  for (const auto& c : cases) {
    MemorySource source(c.file);
    Reader in(source);
    ArithmeticDecoder dec(in);
    dec.start();
    EXPECT_EQ(dec.atEnd(), c.atEnd) << c.file.size();
    EXPECT_EQ(dec.bytesPastEnd, c.pastEnd) << c.file.size();
  }
}

// Random bits under probabilities from the whole range, the extremes 0 and 1
// included (also with the bit that is "impossible" under them), decode back
// exactly; the end test holds only after the last symbol.
TEST(CoderStream, RandomBitsAndProbabilitiesRoundTrip) {
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
    const int symbols = 3000;
    std::vector<int> values(symbols);
    std::vector<float> probabilities(symbols * 8);
    for (int k = 0; k < symbols; ++k) {
      values[k] = k + 1 == symbols ? 63 : static_cast<int>(rng() & 0xff);
      for (int m = 0; m < 8; ++m) {
        float p;
        switch (rng() % 8) {
          case 0:
            p = 0.0f;
            break;
          case 1:
            p = 1.0f;
            break;
          case 2:
            p = uniform(rng) * 1e-6f;
            break;
          case 3:
            p = 1.0f - uniform(rng) * 1e-6f;
            break;
          default:
            p = uniform(rng);
            break;
        }
        probabilities[k * 8 + m] = p;
      }
    }
    MemorySink sink;
    {
      Writer out(sink);
      ArithmeticEncoder enc(out);
      for (int k = 0; k < symbols; ++k)
        for (int m = 0; m < 8; ++m) enc.encodeBit((values[k] << m) & 0x80 ? 1 : 0, probabilities[k * 8 + m]);
      enc.finish();
      out.flush();
      ASSERT_EQ(sink.bytes.size(), enc.bodyBytes + 3) << seed;
    }
    MemorySource source(sink.bytes);
    Reader in(source);
    ArithmeticDecoder dec(in);
    dec.start();
    int mismatches = 0, earlyEnds = 0;
    for (int k = 0; k < symbols; ++k) {
      if (dec.atEnd()) ++earlyEnds;
      int v = 0;
      for (int m = 0; m < 8; ++m) v = 2 * v + dec.decodeBit(probabilities[k * 8 + m]);
      if (v != values[k]) ++mismatches;
    }
    EXPECT_EQ(mismatches, 0) << seed;
    EXPECT_EQ(earlyEnds, 0) << seed;
    EXPECT_TRUE(dec.atEnd()) << seed;
    EXPECT_FALSE(dec.outOfInterval) << seed;
    EXPECT_EQ(dec.bytesPastEnd, 0u) << seed;
    EXPECT_EQ(dec.bodyBytes + 3, sink.bytes.size()) << seed;
  }
}

// On arbitrary bytes the decoder follows the format's own description (low,
// high and code, the split by its defining formula) bit for bit, and reports
// the first step at which the code leaves the interval, which only damaged
// streams do.
TEST(CoderStream, ArbitraryBytesDecodeAsDefined) {
  int streamsLeaving = 0;
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Bytes file(400);
    for (uint8_t& b : file) b = static_cast<uint8_t>(rng());
    MemorySource source(file);
    Reader in(source);
    ArithmeticDecoder dec(in);
    dec.start();
    // The definition, reading the same bytes (0xff past the end).
    std::size_t pos = 0;
    auto next = [&] { return pos < file.size() ? file[pos++] : 0xff; };
    int32_t code = next() << 16;
    code |= next() << 8;
    code |= next();
    int32_t low = 0, high = 0x1000000;
    bool left = false;
    for (int k = 0; k < 4000 && !left; ++k) {
      const float p = (rng() & 3) == 0 ? std::ldexp(1.0f, -static_cast<int>(rng() % 40))
                                       : std::uniform_real_distribution<float>(0.0f, 1.0f)(rng);
      const int32_t split = definedSplit(low, high, p);
      const int bit = code < split ? 0 : 1;
      if (bit)
        low = split;
      else
        high = split;
      while (high - low <= 255) {
        high -= bit;
        code = ((code & 0xffff) << 8) | next();
        high = (high & 0xffff) << 8;
        low = (low & 0xffff) << 8;
        if (low >= high) high = 0x1000000;
      }
      left = code < low || code >= high;
      ASSERT_EQ(dec.decodeBit(p), bit) << seed << " bit " << k;
      ASSERT_EQ(dec.outOfInterval, left) << seed << " bit " << k;
      ASSERT_EQ(dec.atEnd(), code == high - 1) << seed << " bit " << k;
    }
    streamsLeaving += left ? 1 : 0;
  }
  // Random bytes leave the interval sooner or later; the check must see it.
  EXPECT_GT(streamsLeaving, 20);
}

// --- header -----------------------------------------------------------------

TEST(Header, WrittenBytes) {
  struct Case {
    int speedMode, memoryClass;
    Bytes bytes;
  };
  const Case cases[] = {
      {3, 0, {0x01, 0x41, 0x10, 2, 0, 3, 0, 0, 1}},
      {2, 0, {0x01, 0x41, 0x10, 2, 0, 3, 1, 1, 0}},
      {1, 4, {0x01, 0x41, 0x10, 1, 4, 3, 1, 1, 0}},
      {0, 9, {0x01, 0x41, 0x10, 0, 9, 3, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    MemorySink sink;
    Writer out(sink);
    writeHeader(out, speedModeConfig(c.speedMode, c.memoryClass));
    out.flush();
    EXPECT_EQ(sink.bytes, c.bytes) << "-s" << c.speedMode << " -m" << c.memoryClass;
  }
}

Bytes validHeader() { return {0x01, 0x41, 0x10, 2, 0, 3, 0, 0, 1}; }

TEST(Header, ReadAcceptsEveryValueInRange) {
  struct Case {
    int offset, value;
  };
  const Case cases[] = {{3, 0}, {3, 1}, {3, 2}, {4, 0}, {4, 5}, {4, 9}, {5, 0}, {5, 1},
                        {5, 2}, {5, 3}, {6, 0}, {6, 1}, {7, 0}, {7, 1}, {8, 0}, {8, 1}};
  for (const auto& c : cases) {
    Bytes h = validHeader();
    h[c.offset] = static_cast<uint8_t>(c.value);
    h.push_back(0xAB);  // first byte after the header
    MemorySource source(h);
    Reader in(source);
    const auto config = readHeader(in);
    ASSERT_TRUE(config.has_value()) << "byte " << c.offset << " = " << c.value;
    EXPECT_EQ(config->modelLevel, h[3]);
    EXPECT_EQ(config->memoryClass, h[4]);
    EXPECT_EQ(config->imageDetectOn, h[6]);
    EXPECT_EQ(config->audioDetectOn, h[7]);
    EXPECT_EQ(config->hitCacheOn, h[8]);
    EXPECT_EQ(in.get(), 0xAB) << "the header is exactly nine bytes";
  }
}

TEST(Header, ReadRefusesOutOfRangeBytes) {
  struct Case {
    int offset, value;
  };
  const Case cases[] = {{0, 0x00}, {0, 0x02}, {1, 0x40}, {1, 0x61}, {2, 0x11}, {2, 0x00}, {3, 3}, {3, 255},
                        {4, 10},   {4, 255},  {5, 4},    {5, 255},  {6, 2},    {7, 2},    {8, 2}, {8, 255}};
  for (const auto& c : cases) {
    Bytes h = validHeader();
    h[c.offset] = static_cast<uint8_t>(c.value);
    MemorySource source(h);
    Reader in(source);
    EXPECT_FALSE(readHeader(in).has_value()) << "byte " << c.offset << " = " << c.value;
  }
}

TEST(Header, ReadRefusesFilesEndingInsideTheHeader) {
  const Bytes full = validHeader();
  for (std::size_t length = 0; length < 9; ++length) {
    const Bytes h(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(length));
    MemorySource source(h);
    Reader in(source);
    EXPECT_FALSE(readHeader(in).has_value()) << length << " bytes";
  }
}

// The reserved byte is checked but otherwise ignored: any accepted value
// decodes exactly as the written 3.
TEST(Header, ReservedByteDoesNotChangeDecoding) {
  const Bytes input = {'r', 'e', 's', 'e', 'r', 'v', 'e', 'd', ' ', 'r', 'e', 's', 'e', 'r', 'v', 'e', 'd'};
  for (int speedMode : {2, 3}) {
    Bytes compressed = compress(input, speedModeConfig(speedMode));
    ASSERT_EQ(compressed[5], 3);
    for (uint8_t reserved : {0, 1, 2}) {
      compressed[5] = reserved;
      const Decoded d = decompress(compressed);
      EXPECT_EQ(d.bytes, input) << "-s" << speedMode << " reserved " << int(reserved);
      EXPECT_FALSE(d.damaged);
    }
  }
}

}  // namespace
