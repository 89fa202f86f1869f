// The hit cache: the symbols it makes of a byte stream (runs, literals,
// escapes and their shortening) and their expansion back into bytes.
#include "codec/hitcache.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

using namespace marbex;

namespace {

using Bytes = std::vector<uint8_t>;

struct Encoded {
  Bytes symbols;               // every symbol, the flush included
  std::vector<Bytes> perByte;  // the symbols returned for each input byte
  Bytes flushed;
};

Encoded encodeAll(const Bytes& input) {
  HitCache cache;
  Encoded e;
  for (uint8_t x : input) {
    const HitCache::Symbols s = cache.encodeByte(x);
    e.perByte.emplace_back(s.value, s.value + s.count);
    e.symbols.insert(e.symbols.end(), s.value, s.value + s.count);
  }
  const HitCache::Symbols f = cache.flush();
  e.flushed.assign(f.value, f.value + f.count);
  e.symbols.insert(e.symbols.end(), e.flushed.begin(), e.flushed.end());
  EXPECT_EQ(cache.inputBytes(), input.size());
  return e;
}

Bytes decodeAll(const Bytes& symbols, uint64_t* outputBytes = nullptr) {
  HitCache cache;
  Bytes out;
  for (uint8_t v : symbols) cache.decodeSymbol(v, [&out](uint8_t y) { out.push_back(y); });
  if (outputBytes) *outputBytes = cache.outputBytes();
  return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Bytes whose low nibble is 0 drive the context index back to 0: after
// "5, 16, 16, 16, 16" the table predicts 5 in context 0 and 16 in the
// contexts that the same bytes pass through again (5, 0x50, 0x500).
const Bytes kLearn5 = {5, 16, 16, 16, 16};

// A context where a hit on 0 is followed by a context predicting 7, so a
// run of one zero byte can end in a miss on 0.
const Bytes kPrimeZeroRun = {1, 16, 16, 10, 16, 7, 16, 16, 16, 10};

struct SymbolCase {
  const char* name;
  Bytes input;
  Bytes symbols;
};

std::vector<SymbolCase> symbolCases() {
  Bytes zeros1000(1000, 0);
  Bytes zerosThen7(255, 0);
  zerosThen7.push_back(7);
  return {
      {"empty input", {}, {}},
      {"1000 zero bytes", zeros1000, {0, 255, 0, 255, 0, 255, 0, 235}},
      {"single 65", {65}, {65}},
      {"single 0 is a hit, flushed as a run", {0}, {0, 1}},
      {"255 hits then a miss: the literal alone", zerosThen7, {0, 255, 7}},
      {"256 hits", Bytes(256, 0), {0, 255, 0, 1}},
      {"miss on 0 with no run", concat({kLearn5, {0}}), concat({kLearn5, {0, 0}})},
      {"miss on 0 after one nonzero hit", concat({kLearn5, {5, 0}}), concat({kLearn5, {5, 0, 0}})},
      {"miss after one nonzero hit", concat({kLearn5, {5, 9}}), concat({kLearn5, {5, 9}})},
      {"miss after two nonzero hits", concat({kLearn5, {5, 16, 9}}), concat({kLearn5, {5, 16, 9}})},
      {"miss after three hits keeps the run", concat({kLearn5, {5, 16, 16, 9}}), concat({kLearn5, {0, 3, 9}})},
      {"miss on 0 after one zero hit", concat({kPrimeZeroRun, {0, 0}}), concat({kPrimeZeroRun, {0, 1, 0, 0}})},
      {"miss after one zero hit", concat({kPrimeZeroRun, {0, 5}}), concat({kPrimeZeroRun, {0, 1, 5}})},
      {"run of two zeros keeps its code", {0, 0, 5}, {0, 2, 5}},
      // Context 0 learns 5 and the context after a 5 keeps predicting 0.
      {"run of a nonzero and a zero byte keeps its code", {5, 0, 16, 16, 16, 5, 0, 9}, {5, 0, 1, 16, 16, 16, 0, 2, 9}},
      {"run of one zero", {0, 5}, {0, 1, 5}},
      {"pending run of one nonzero byte is flushed as a run", concat({kLearn5, {5}}), concat({kLearn5, {0, 1}})},
      {"pending run of two nonzero bytes is flushed as a run", concat({kLearn5, {5, 16}}), concat({kLearn5, {0, 2}})},
  };
}

TEST(HitCacheEncode, SymbolSequences) {
  for (const auto& c : symbolCases()) EXPECT_EQ(encodeAll(c.input).symbols, c.symbols) << c.name;
}

TEST(HitCacheDecode, ExpandsTheSequencesBack) {
  for (const auto& c : symbolCases()) {
    uint64_t written = 0;
    EXPECT_EQ(decodeAll(c.symbols, &written), c.input) << c.name;
    EXPECT_EQ(written, c.input.size()) << c.name;
  }
}

TEST(HitCacheEncode, TheFullRunIsEmittedAtOnce) {
  Bytes input(255, 0);
  input.push_back(7);
  const Encoded e = encodeAll(input);
  for (int k = 0; k < 254; ++k) EXPECT_TRUE(e.perByte[k].empty()) << k;
  EXPECT_EQ(e.perByte[254], Bytes({0, 255}));
  EXPECT_EQ(e.perByte[255], Bytes({7}));
  EXPECT_TRUE(e.flushed.empty());
}

TEST(HitCacheEncode, RunCodeComesWithTheMissThatEndsIt) {
  const Encoded e = encodeAll(concat({kPrimeZeroRun, {0, 0}}));
  const std::size_t n = kPrimeZeroRun.size();
  EXPECT_TRUE(e.perByte[n].empty());
  EXPECT_EQ(e.perByte[n + 1], Bytes({0, 1, 0, 0}));
}

// A literal zero byte stores 0 into the table only where the prediction
// differed: afterwards context 0 predicts 0 instead of 5.
TEST(HitCacheDecode, LiteralZeroReplacesADifferentPrediction) {
  HitCache cache;
  Bytes out;
  auto sink = [&out](uint8_t y) { out.push_back(y); };
  for (uint8_t v : kLearn5) cache.decodeSymbol(v, sink);
  EXPECT_EQ(cache.prediction(), 5);
  cache.decodeSymbol(0, sink);
  EXPECT_EQ(out.size(), kLearn5.size()) << "an escape alone writes nothing";
  cache.decodeSymbol(0, sink);
  EXPECT_EQ(out, concat({kLearn5, {0}}));
  // The context after a 0 following four bytes with low nibble 0 is context 0 again.
  EXPECT_EQ(cache.prediction(), 0);
  // A run expands from the table as it stands, byte by byte.
  cache.decodeSymbol(0, sink);
  cache.decodeSymbol(3, sink);
  EXPECT_EQ(out, concat({kLearn5, {0, 0, 0, 0}}));
}

// Byte streams with many repeats (copied phrases, runs, zeros, noise) pass
// the encoder and come back unchanged; the symbols obey the grammar.
TEST(HitCacheProperty, RepetitiveStreamsRoundTrip) {
  for (uint32_t seed = 1; seed <= 40; ++seed) {
    std::mt19937 rng(seed);
    Bytes input;
    const std::size_t length = 2000 + rng() % 20000;
    while (input.size() < length) {
      switch (rng() % 5) {
        case 0:
          input.insert(input.end(), 1 + rng() % 600, static_cast<uint8_t>(rng() % 3 == 0 ? 0 : rng()));
          break;
        case 1: {  // copy of an earlier stretch
          if (input.empty()) break;
          const std::size_t from = rng() % input.size();
          const std::size_t len = 1 + rng() % 300;
          for (std::size_t k = 0; k < len && from + k < input.size(); ++k) input.push_back(input[from + k]);
          break;
        }
        case 2:
          for (int k = 0, n = 1 + rng() % 40; k < n; ++k) input.push_back(static_cast<uint8_t>(rng()));
          break;
        case 3:
          for (int k = 0, n = 1 + rng() % 40; k < n; ++k) input.push_back(static_cast<uint8_t>(rng() % 4));
          break;
        default: {
          const std::string phrase = "the quick brown fox ";
          input.insert(input.end(), phrase.begin(), phrase.end());
        }
      }
    }
    const Encoded e = encodeAll(input);
    bool afterEscape = false;
    for (const auto& s : e.perByte) {
      ASSERT_LE(s.size(), 4u);
      for (uint8_t v : s) afterEscape = afterEscape ? false : v == 0;
      ASSERT_FALSE(afterEscape) << "an escape is always emitted with its operand";
    }
    ASSERT_TRUE(e.flushed.empty() || (e.flushed.size() == 2 && e.flushed[0] == 0 && e.flushed[1] > 0));
    uint64_t written = 0;
    EXPECT_EQ(decodeAll(e.symbols, &written), input) << "seed " << seed;
    EXPECT_EQ(written, input.size());
    EXPECT_LT(e.symbols.size(), input.size()) << "seed " << seed << ": repeats should shrink the stream";
  }
}

}  // namespace
