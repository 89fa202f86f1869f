// Speed mode 1 end to end: every memory class tried restores its input byte
// for byte, media regions included, and compression is deterministic.
#include <gtest/gtest.h>

#include <cmath>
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

// Speed mode 1 runs at roughly 100 KB/s: inputs stay at a few hundred KB.
constexpr std::size_t kMaxInput = 200000;

Bytes prefix(Bytes b, std::size_t n) {
  if (b.size() > n) b.resize(n);
  return b;
}

const std::string kProse =
    "The quick brown fox jumps over the lazy dog while the compressor keeps counting bits.\n"
    "Every line of this paragraph repeats, so that the contexts have something to learn.\n";

Bytes prose(std::size_t n) {
  Bytes b;
  while (b.size() < n) append(b, kProse);
  b.resize(n);
  return b;
}

// 44-byte PCM header (16-byte format chunk) and a stereo 16-bit tone.
Bytes textWithWav() {
  const Bytes wav = test::wavFile({.channels = 2, .bits = 16, .rate = 22050}, 6000, [](uint32_t i, uint32_t ch) {
    return static_cast<int32_t>(ch == 0 ? 9000 * std::sin(i * 0.05) : 7000 * std::sin(i * 0.031 + 1));
  });
  return test::cat({prose(3000), wav, prose(2000)});
}

// A 24-bit BMP (no palette) of smooth gradients, between two texts.
Bytes textWithBmp24() {
  const Bytes bmp = test::bmpFile(96, 64, 24, [](uint32_t x, uint32_t y, uint32_t c) {
    return c == 0 ? x * 2 + y : c == 1 ? y * 3 : (x * y) >> 4;
  });
  return test::cat({prose(2500), bmp, prose(1500)});
}

// An 8-bit PGM (P5) image between two texts.
Bytes textWithPgm() {
  const Bytes pgm = test::pnmFile(1, 120, 80, [](uint32_t x, uint32_t y, uint32_t) { return (x + 2 * y) ^ (x >> 3); });
  return test::cat({prose(1800), pgm, prose(1200)});
}

void expectRoundTrip(const Bytes& input, int memoryClass, const Planner& planner = {}) {
  const Bytes packed = test::compress(input, speedModeConfig(1, memoryClass), planner);
  ASSERT_GE(packed.size(), 12u);
  EXPECT_EQ(packed[3], 1) << "model level in the header";
  EXPECT_EQ(packed[4], memoryClass) << "memory class in the header";
  const test::Decoded restored = test::decompress(packed, planner);
  EXPECT_FALSE(restored.damaged);
  ASSERT_EQ(restored.bytes.size(), input.size());
  EXPECT_TRUE(restored.bytes == input) << "restored bytes differ";
}

}  // namespace

TEST(Level1Fixtures, MediaFixturesOpenTheirRegions) {
  EXPECT_TRUE(test::scanMedia(textWithWav()).audio16);
  EXPECT_TRUE(test::scanMedia(textWithBmp24()).image24);
  EXPECT_TRUE(test::scanMedia(textWithPgm()).image8);
}

TEST(Level1RoundTrip, RealTextInClass0) {
  const Bytes text = prefix(test::realText(), kMaxInput);
  if (text.empty()) GTEST_SKIP() << "no text on this machine";
  expectRoundTrip(text, 0);
}

TEST(Level1RoundTrip, RealExecutableInClass1) {
  const Bytes exe = prefix(test::realExecutable(), 150000);
  if (exe.empty()) GTEST_SKIP() << "no executable on this machine";
  expectRoundTrip(exe, 1);
}

TEST(Level1RoundTrip, RealWavInClass0) {
  // A real 16-bit PCM recording, where the machine ships one.
  const auto path =
      test::firstExisting({"/usr/share/sounds/alsa/Front_Center.wav", "/usr/share/sounds/alsa/Noise.wav"});
  if (!path) GTEST_SKIP() << "no WAV file on this machine";
  const Bytes wav = prefix(test::readFile(*path), kMaxInput);
  EXPECT_TRUE(test::scanMedia(wav).audio16);
  expectRoundTrip(wav, 0);
}

TEST(Level1RoundTrip, SynthesisedInputsInClass0) {
  Bytes allValues;
  for (int round = 0; round < 40; ++round)
    for (int v = 0; v < 256; ++v) allValues.push_back(static_cast<uint8_t>(round % 2 ? 255 - v : v));
  const struct {
    const char* name;
    Bytes input;
  } cases[] = {
      {"empty", {}},
      {"one byte", {0x41}},
      {"random", test::randomBytes(30000, 7)},
      {"zeros", Bytes(60000, 0)},
      {"all values", allValues},
      {"text with a WAV inside", textWithWav()},
      {"text with a 24-bit BMP inside", textWithBmp24()},
      {"text with a PGM inside", textWithPgm()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expectRoundTrip(c.input, 0);
  }
}

TEST(Level1RoundTrip, SmallRingWrapsAndPoolsFill) {
  // A ring of 4096 slots wraps many times and 64 KiB pools stop cloning early.
  const Bytes text = prefix(test::realText(), 60000);
  const Bytes input = text.empty() ? prose(60000) : text;
  expectRoundTrip(input, 0, test::smallPlanner(4096, 1 << 16));
  expectRoundTrip(textWithBmp24(), 0, test::smallPlanner(4096, 1 << 16));
}

TEST(Level1RoundTrip, SmallFileInClass9) {
  // Class 9 reserves about 900 MB, so only a small file.
  Bytes input = prose(3000);
  const Bytes noise = test::randomBytes(1000, 3);
  input.insert(input.end(), noise.begin(), noise.end());
  expectRoundTrip(input, 9);
}

TEST(Level1RoundTrip, CompressingTwiceGivesIdenticalBytes) {
  const Bytes text = prefix(test::realText(), 80000);
  const Bytes input = text.empty() ? textWithBmp24() : text;
  const Bytes first = test::compress(input, speedModeConfig(1, 0));
  const Bytes second = test::compress(input, speedModeConfig(1, 0));
  EXPECT_TRUE(first == second);
  // And the level-1 model really is a different model from level 2.
  EXPECT_FALSE(first == test::compress(input, speedModeConfig(2, 0)));
}
