// Speed mode 0 end to end: real and synthesised inputs restore byte for byte
// in classes 0 and 1, media regions included; the shipped class-0 ring wraps
// on a long real text; and the match model pays off on English text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "codec/coder.h"
#include "context/history.h"
#include "context/media.h"
#include "support.h"

using namespace marbex;
using test::append;
using test::Bytes;

namespace {

// Speed mode 0 codes roughly 150 KB/s: the ordinary cases stay small.
Bytes prefix(Bytes b, std::size_t n) {
  if (b.size() > n) b.resize(n);
  return b;
}

// Real text when the machine has it, else a repeated paragraph.
Bytes someText(std::size_t n) {
  Bytes t = prefix(test::realText(), n);
  if (t.size() < n) {
    const std::string p = "A match model predicts the byte that followed the longest earlier agreement.\n";
    while (t.size() < n) append(t, p);
    t.resize(n);
  }
  return t;
}

// Licence texts, then the packages' copyright files, in name order, until
// `n` bytes are gathered (repeated if the machine has less).
Bytes longRealText(std::size_t n) {
  namespace fs = std::filesystem;
  std::vector<std::string> paths;
  std::error_code ec;
  std::vector<std::string> licences;
  for (const auto& e : fs::directory_iterator("/usr/share/common-licenses", ec))
    if (!e.is_symlink() && e.is_regular_file()) licences.push_back(e.path().string());
  std::sort(licences.begin(), licences.end());
  std::vector<std::string> copyrights;
  for (const auto& e : fs::directory_iterator("/usr/share/doc", ec)) {
    const fs::path p = e.path() / "copyright";
    if (!fs::is_symlink(p, ec) && fs::is_regular_file(p, ec)) copyrights.push_back(p.string());
  }
  std::sort(copyrights.begin(), copyrights.end());
  paths = licences;
  paths.insert(paths.end(), copyrights.begin(), copyrights.end());
  Bytes text;
  for (const auto& p : paths) {
    if (text.size() >= n) break;
    append(text, test::readFile(p));
  }
  if (text.empty()) return text;
  const Bytes once = text;
  while (text.size() < n) append(text, once);
  return text;
}

// 46-byte header with an 18-byte format chunk, 16-bit mono tone.
Bytes textWithWav16Mono() {
  const Bytes wav =
      test::wavFile({.channels = 1, .bits = 16, .rate = 11025, .formatChunk = 18}, 8000, [](uint32_t i, uint32_t) {
        return static_cast<int32_t>(12000 * std::sin(i * 0.021) + 900 * std::sin(i * 0.37));
      });
  return test::cat({someText(2500), wav, someText(1500)});
}

// 44-byte header, 8-bit stereo.
Bytes binaryWithWav8Stereo() {
  const Bytes wav = test::wavFile({.channels = 2, .bits = 8, .rate = 8000}, 5000, [](uint32_t i, uint32_t ch) {
    return static_cast<int32_t>(ch == 0 ? 128 + 100 * std::sin(i * 0.03) : 128 + 60 * std::cos(i * 0.011));
  });
  return test::cat({test::randomBytes(1200, 11), wav, test::randomBytes(800, 12)});
}

// An 8-bit BMP with a grey palette inside an executable-like block.
Bytes binaryWithBmp8() {
  Bytes b = prefix(test::realExecutable(), 3000);
  if (b.empty()) b = test::randomBytes(3000, 13);
  const Bytes bmp = test::bmpFile(100, 60, 8, [](uint32_t x, uint32_t y, uint32_t) { return (x * x + y * 7) >> 3; });
  return test::cat({b, bmp, someText(1000)});
}

// A 24-bit BMP and a PPM, one after the other, inside text.
Bytes textWithBmp24AndPpm() {
  const Bytes bmp = test::bmpFile(64, 40, 24, [](uint32_t x, uint32_t y, uint32_t c) {
    return c == 0 ? x * 3 : c == 1 ? y * 5 + x : 200 - y;
  });
  const Bytes ppm = test::pnmFile(3, 50, 30, [](uint32_t x, uint32_t y, uint32_t c) {
    const uint32_t i = y * 50 + x;
    return c == 0 ? i : c == 1 ? i >> 2 : i * 7;
  });
  return test::cat({someText(1500), bmp, someText(800), ppm, someText(600)});
}

Bytes expectRoundTrip(const Bytes& input, int memoryClass) {
  const Bytes packed = test::compress(input, speedModeConfig(0, memoryClass));
  EXPECT_GE(packed.size(), 12u);
  if (packed.size() < 12) return packed;
  EXPECT_EQ(packed[3], 0) << "model level in the header";
  EXPECT_EQ(packed[4], memoryClass) << "memory class in the header";
  const test::Decoded restored = test::decompress(packed);
  EXPECT_FALSE(restored.damaged);
  EXPECT_EQ(restored.bytes.size(), input.size());
  EXPECT_TRUE(restored.bytes == input) << "restored bytes differ";
  return packed;
}

}  // namespace

TEST(Level0Fixtures, MediaFixturesOpenTheirRegions) {
  EXPECT_TRUE(test::scanMedia(textWithWav16Mono()).audio16);
  EXPECT_TRUE(test::scanMedia(binaryWithWav8Stereo()).audio8);
  EXPECT_TRUE(test::scanMedia(binaryWithBmp8()).image8);
  const test::MediaSeen both = test::scanMedia(textWithBmp24AndPpm());
  EXPECT_TRUE(both.image24);
}

TEST(Level0RoundTrip, RealTextAndExecutable) {
  const Bytes text = prefix(test::realText(), 120000);
  const Bytes exe = prefix(test::realExecutable(), 120000);
  if (text.empty() || exe.empty()) GTEST_SKIP() << "no system text or executable on this machine";
  {
    SCOPED_TRACE("text, class 0");
    expectRoundTrip(text, 0);
  }
  {
    SCOPED_TRACE("executable, class 1");
    expectRoundTrip(exe, 1);
  }
  {
    SCOPED_TRACE("text and executable, class 1");
    Bytes mixed = prefix(text, 30000);
    append(mixed, prefix(exe, 30000));
    append(mixed, prefix(text, 30000));  // a long repeat for the match model
    expectRoundTrip(mixed, 1);
  }
}

TEST(Level0RoundTrip, SynthesisedInputsInClasses0And1) {
  Bytes allValues;
  for (int round = 0; round < 20; ++round)
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(round % 2 ? 255 - v : v));
  Bytes lines;  // short lines: line feeds in steady, low-rank data
  for (int i = 0; i < 3000; ++i) append(lines, i % 3 ? "ab\n" : "abc\n");
  Bytes periodic;  // one period repeated: long matches at every depth
  const Bytes period = test::randomBytes(333, 21);
  while (periodic.size() < 20000) append(periodic, period);
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"empty", {}},
      {"one byte 255", {0xff}},
      {"one byte 0", {0x00}},
      {"random", test::randomBytes(15000, 7)},
      {"zeros", Bytes(30000, 0)},
      {"run of 0xff", Bytes(5000, 0xff)},
      {"all values", allValues},
      {"short lines", lines},
      {"periodic random", periodic},
      {"16-bit mono WAV in text", textWithWav16Mono()},
      {"8-bit stereo WAV in noise", binaryWithWav8Stereo()},
      {"8-bit BMP in binary", binaryWithBmp8()},
      {"24-bit BMP and PPM in text", textWithBmp24AndPpm()},
  };
  for (int memoryClass : {0, 1})
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", class " + std::to_string(memoryClass));
      expectRoundTrip(c.input, memoryClass);
    }
}

// Media detection changes what is coded: with it switched off the same
// model writes other bytes.
TEST(Level0RoundTrip, MediaRegionsChangeTheCoding) {
  for (const Bytes& input : {textWithWav16Mono(), binaryWithBmp8()}) {
    const Bytes on = test::compress(input, speedModeConfig(0, 0));
    ModelConfig off = speedModeConfig(0, 0);
    off.audioDetectOn = 0;
    off.imageDetectOn = 0;
    EXPECT_NE(on, test::compress(input, off));
  }
}

// The shipped class-0 ring holds fewer symbols than this input, so the match
// tree is rebuilt once in each direction with the real ring length.
TEST(Level0RoundTrip, ShippedRingWrapsOnLongText) {
  const Bytes text = longRealText(880000);
  if (text.empty()) GTEST_SKIP() << "no system text on this machine";
  ASSERT_GT(text.size(), static_cast<std::size_t>(planMemory(0, 0).historyLength) + 50000);
  expectRoundTrip(text, 0);
}

// On English text the match model and the re-synchronised machines are
// worth clearly more than speed mode 1 gives.
TEST(Level0Strength, StrongerThanSpeedMode1OnText) {
  const Bytes text = prefix(test::realText(), 150000);
  if (text.size() < 50000) GTEST_SKIP() << "no system text on this machine";
  const std::size_t s0 = test::compress(text, speedModeConfig(0, 0)).size();
  const std::size_t s1 = test::compress(text, speedModeConfig(1, 0)).size();
  EXPECT_LT(static_cast<double>(s0), 0.96 * static_cast<double>(s1)) << s0 << " vs " << s1;
}
