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
using test::Bytes;

namespace {

// Speed mode 1 runs at roughly 100 KB/s: inputs stay at a few hundred KB.
constexpr std::size_t kMaxInput = 200000;

Bytes prefix(Bytes b, std::size_t n) {
  if (b.size() > n) b.resize(n);
  return b;
}

void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void appendLe(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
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
  Bytes b = prose(3000);
  const uint32_t samples = 6000, dataBytes = samples * 4;
  append(b, "RIFF");
  appendLe(b, 36 + dataBytes, 4);
  append(b, "WAVEfmt ");
  appendLe(b, 16, 4);
  appendLe(b, 1, 2);          // PCM
  appendLe(b, 2, 2);          // stereo
  appendLe(b, 22050, 4);      // sample rate
  appendLe(b, 22050 * 4, 4);  // byte rate
  appendLe(b, 4, 2);          // block align
  appendLe(b, 16, 2);         // bits per sample
  append(b, "data");
  appendLe(b, dataBytes, 4);
  for (uint32_t i = 0; i < samples; ++i) {
    const int left = static_cast<int>(9000 * std::sin(i * 0.05));
    const int right = static_cast<int>(7000 * std::sin(i * 0.031 + 1));
    appendLe(b, static_cast<uint16_t>(left), 2);
    appendLe(b, static_cast<uint16_t>(right), 2);
  }
  const Bytes tail = prose(2000);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// A 24-bit BMP (no palette) of smooth gradients, between two texts.
Bytes textWithBmp24() {
  Bytes b = prose(2500);
  const uint32_t w = 96, h = 64, row = w * 3, size = 54 + row * h;
  append(b, "BM");
  appendLe(b, size, 4);
  appendLe(b, 0, 4);
  appendLe(b, 54, 4);
  appendLe(b, 40, 4);
  appendLe(b, w, 4);
  appendLe(b, h, 4);
  appendLe(b, 1, 2);
  appendLe(b, 24, 2);
  appendLe(b, 0, 4);  // no compression
  appendLe(b, row * h, 4);
  for (int i = 0; i < 4; ++i) appendLe(b, 0, 4);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      b.push_back(static_cast<uint8_t>(x * 2 + y));
      b.push_back(static_cast<uint8_t>(y * 3));
      b.push_back(static_cast<uint8_t>((x * y) >> 4));
    }
  const Bytes tail = prose(1500);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
}

// An 8-bit PGM (P5) image between two texts.
Bytes textWithPgm() {
  Bytes b = prose(1800);
  const uint32_t w = 120, h = 80;
  append(b, "P5\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) b.push_back(static_cast<uint8_t>((x + 2 * y) ^ (x >> 3)));
  const Bytes tail = prose(1200);
  b.insert(b.end(), tail.begin(), tail.end());
  return b;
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
