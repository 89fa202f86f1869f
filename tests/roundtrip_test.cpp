// Round trips through the in-memory coder, one table for every speed mode:
// each input restores byte for byte with the shipped plans of memory classes
// 0, 1 and 9, and with a small plan whose ring wraps, whose match tree is
// rebuilt and whose node pools fill within a few kilobytes. Every row of the
// table runs as one test per speed mode and class, so a failure names its
// input and setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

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

// Real text when the machine has it, else a repeated paragraph.
Bytes someText(std::size_t n) {
  Bytes t = prefix(realText(), n);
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
  std::vector<std::string> paths = licences;
  paths.insert(paths.end(), copyrights.begin(), copyrights.end());
  Bytes text;
  for (const auto& p : paths) {
    if (text.size() >= n) break;
    append(text, readFile(p));
  }
  if (text.empty()) return text;
  const Bytes once = text;
  while (text.size() < n) append(text, once);
  return text;
}

// ---- Synthesised inputs ----------------------------------------------------

// Every byte value, rising then falling, twenty times over.
Bytes everyValueUpAndDown() {
  Bytes b;
  for (int round = 0; round < 20; ++round)
    for (int v = 0; v < 256; ++v) b.push_back(static_cast<uint8_t>(round % 2 ? 255 - v : v));
  return b;
}

// Runs of every length class, the longest past one progress interval and
// past the hit cache's longest run code, some of them zero bytes.
Bytes longRuns() {
  Bytes b;
  const struct {
    uint8_t value;
    std::size_t length;
  } runs[] = {{'a', 1},   {'b', 2}, {0, 3},     {0xff, 254}, {0, 255},
              {'c', 256}, {0, 511}, {63, 1000}, {7, 70000},  {0, 66000}};
  for (const auto& r : runs) b.insert(b.end(), r.length, r.value);
  return b;
}

// Short lines: line feeds in steady, low-rank data.
Bytes shortLines() {
  Bytes b;
  for (int i = 0; i < 3000; ++i) append(b, i % 3 ? "ab\n" : "abc\n");
  return b;
}

// One random period repeated: long matches at every depth.
Bytes periodicRandom() {
  Bytes b;
  const Bytes period = randomBytes(333, 21);
  while (b.size() < 20000) append(b, period);
  return b;
}

// A phrase the hit cache and the machines learn at once.
Bytes repeatedPhrase() {
  Bytes b;
  for (int k = 0; k < 400; ++k) append(b, "Every symbol is coded as eight binary decisions. ");
  return b;
}

// ---- Media inside other data ---------------------------------------------

// 46-byte header with an 18-byte format chunk, 16-bit mono tone.
Bytes textWithWav16Mono() {
  const Bytes wav =
      wavFile({.channels = 1, .bits = 16, .rate = 11025, .formatChunk = 18}, 8000, [](uint32_t i, uint32_t) {
        return static_cast<int32_t>(12000 * std::sin(i * 0.021) + 900 * std::sin(i * 0.37));
      });
  return cat({someText(2500), wav, someText(1500)});
}

// 44-byte header (16-byte format chunk), 16-bit stereo tone.
Bytes textWithWav16Stereo() {
  const Bytes wav = wavFile({.channels = 2, .bits = 16, .rate = 22050}, 6000, [](uint32_t i, uint32_t ch) {
    return static_cast<int32_t>(ch == 0 ? 9000 * std::sin(i * 0.05) : 7000 * std::sin(i * 0.031 + 1));
  });
  return cat({prose(3000), wav, prose(2000)});
}

// 44-byte header, 8-bit stereo, inside noise.
Bytes noiseWithWav8Stereo() {
  const Bytes wav = wavFile({.channels = 2, .bits = 8, .rate = 8000}, 5000, [](uint32_t i, uint32_t ch) {
    return static_cast<int32_t>(ch == 0 ? 128 + 100 * std::sin(i * 0.03) : 128 + 60 * std::cos(i * 0.011));
  });
  return cat({randomBytes(1200, 11), wav, randomBytes(800, 12)});
}

// An 8-bit BMP with a grey palette inside an executable-like block.
Bytes binaryWithBmp8() {
  Bytes b = prefix(realExecutable(), 3000);
  if (b.empty()) b = randomBytes(3000, 13);
  const Bytes bmp = bmpFile(100, 60, 8, [](uint32_t x, uint32_t y, uint32_t) { return (x * x + y * 7) >> 3; });
  return cat({b, bmp, someText(1000)});
}

// A 24-bit BMP and a PPM, one after the other, inside text.
Bytes textWithBmp24AndPpm() {
  const Bytes bmp = bmpFile(64, 40, 24, [](uint32_t x, uint32_t y, uint32_t c) {
    return c == 0 ? x * 3 : c == 1 ? y * 5 + x : 200 - y;
  });
  const Bytes ppm = pnmFile(3, 50, 30, [](uint32_t x, uint32_t y, uint32_t c) {
    const uint32_t i = y * 50 + x;
    return c == 0 ? i : c == 1 ? i >> 2 : i * 7;
  });
  return cat({someText(1500), bmp, someText(800), ppm, someText(600)});
}

// An 8-bit PGM (P5) between two texts.
Bytes textWithPgm() {
  const Bytes pgm = pnmFile(1, 120, 80, [](uint32_t x, uint32_t y, uint32_t) { return (x + 2 * y) ^ (x >> 3); });
  return cat({prose(1800), pgm, prose(1200)});
}

// ---- The table -------------------------------------------------------------

enum class Plan {
  Shipped,
  Small,  // a ring of 4096 slots and pools of 64 KiB for every machine
};

struct Row {
  std::string name;
  std::function<Bytes()> make;
  std::vector<int> classes = {0, 1};
  std::vector<int> modes = {0, 1, 2, 3};
  Plan plan = Plan::Shipped;
  bool real = false;     // read from the machine's files: skipped where they are missing
  double maxRatio = 0;   // when set, compressed size / input size stays below it
  MediaSeen media = {};  // regions the detector must open in the input
};

const std::vector<Row>& rows() {
  static const std::vector<Row> table = {
      {.name = "empty", .make = [] { return Bytes{}; }},
      {.name = "one_byte_0", .make = [] { return Bytes{0}; }},
      {.name = "one_byte_63", .make = [] { return Bytes{63}; }},  // the end symbol's value
      {.name = "one_byte_255", .make = [] { return Bytes{255}; }},
      {.name = "zeros", .make = [] { return Bytes(60000, 0); }},
      {.name = "every_value_up_and_down", .make = everyValueUpAndDown},
      {.name = "random", .make = [] { return randomBytes(60000, 7); }},
      {.name = "long_runs", .make = longRuns},
      {.name = "short_lines", .make = shortLines},
      {.name = "periodic_random", .make = periodicRandom},
      {.name = "repeated_phrase", .make = repeatedPhrase, .maxRatio = 0.05},
      {.name = "wav16_mono_in_text", .make = textWithWav16Mono, .media = {.audio16 = true}},
      {.name = "wav16_stereo_in_text", .make = textWithWav16Stereo, .media = {.audio16 = true}},
      {.name = "wav8_stereo_in_noise", .make = noiseWithWav8Stereo, .media = {.audio8 = true}},
      {.name = "bmp8_in_binary", .make = binaryWithBmp8, .media = {.image8 = true}},
      {.name = "bmp24_and_ppm_in_text", .make = textWithBmp24AndPpm, .media = {.image24 = true}},
      {.name = "pgm_in_text", .make = textWithPgm, .media = {.image8 = true}},
      // An order-1 model that learns at all codes English below 4 bits per byte.
      {.name = "real_text", .make = realText, .classes = {0}, .real = true, .maxRatio = 0.5},
      {.name = "real_executable",
       .make = [] { return prefix(realExecutable(), 150000); },
       .classes = {1},
       .real = true,
       .maxRatio = 1.0},
      // The text again after the executable: a long repeat for the match model.
      {.name = "text_executable_text",
       .make =
           [] {
             const Bytes text = prefix(realText(), 30000), exe = prefix(realExecutable(), 30000);
             return text.empty() || exe.empty() ? Bytes{} : cat({text, exe, text});
           },
       .classes = {1},
       .real = true},
      {.name = "real_wav",
       .make =
           [] {
             const auto path =
                 firstExisting({"/usr/share/sounds/alsa/Front_Center.wav", "/usr/share/sounds/alsa/Noise.wav"});
             return path ? prefix(readFile(*path), 200000) : Bytes{};
           },
       .classes = {0},
       .real = true,
       .media = {.audio16 = true}},
      // The shipped class-0 ring holds fewer symbols than this: the ring wraps
      // and the match tree is rebuilt once in each direction.
      {.name = "text_past_the_ring",
       .make = [] { return longRealText(880000); },
       .classes = {0},
       .modes = {0, 2, 3},
       .real = true},
      {.name = "text_small_plan",
       .make =
           [] {
             const Bytes text = prefix(realText(), 60000);
             return text.empty() ? prose(60000) : text;
           },
       .classes = {0},
       .plan = Plan::Small},
      {.name = "images_small_plan", .make = textWithBmp24AndPpm, .classes = {0}, .plan = Plan::Small},
      // Class 9 reserves about 900 MB: a small file only.
      {.name = "small_file_class_9",
       .make =
           [] {
             return cat({prose(3000), randomBytes(1000, 3)});
           },
       .classes = {9}},
  };
  return table;
}

struct Case {
  const Row* row;
  int speedMode;
  int memoryClass;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.row->name << " -s" << c.speedMode << " -m" << c.memoryClass; }

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (const Row& row : rows())
    for (int memoryClass : row.classes)
      for (int mode : row.modes) cases.push_back({&row, mode, memoryClass});
  return cases;
}

std::string caseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.row->name;
  name += "_s";
  name += std::to_string(info.param.speedMode);
  name += "m";
  name += std::to_string(info.param.memoryClass);
  return name;
}

Planner plannerFor(const Row& row) { return row.plan == Plan::Small ? smallPlanner(4096, 1 << 16) : Planner{}; }

class RoundTrip : public ::testing::TestWithParam<Case> {};

TEST_P(RoundTrip, RestoresByteForByte) {
  const Case& c = GetParam();
  const Bytes input = c.row->make();
  if (c.row->real && input.empty()) GTEST_SKIP() << "the machine has no such file";
  const ModelConfig config = speedModeConfig(c.speedMode, c.memoryClass);
  const Planner planner = plannerFor(*c.row);

  const Bytes packed = compress(input, config, planner);
  ASSERT_GE(packed.size(), 12u) << "nine header bytes and the three-byte tail";
  EXPECT_EQ(packed[3], config.modelLevel);
  EXPECT_EQ(packed[4], config.memoryClass);
  EXPECT_EQ(packed[6], config.imageDetectOn);
  EXPECT_EQ(packed[7], config.audioDetectOn);
  EXPECT_EQ(packed[8], config.hitCacheOn);

  const Decoded restored = decompress(packed, planner);
  EXPECT_FALSE(restored.damaged);
  const std::string difference = firstDifference(input, restored.bytes);
  EXPECT_TRUE(difference.empty()) << "restored bytes differ: " << difference;

  // A second model in the same process, after a decoder has run, writes the
  // same bytes: nothing of one run outlives it.
  const std::string again = firstDifference(packed, compress(input, config, planner));
  EXPECT_TRUE(again.empty()) << "compressing again differs: " << again;

  if (c.row->maxRatio > 0) {
    EXPECT_LT(static_cast<double>(packed.size()), c.row->maxRatio * static_cast<double>(input.size()))
        << packed.size() << " bytes from " << input.size();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, RoundTrip, ::testing::ValuesIn(allCases()), caseName);

// The media rows are only worth their place if the detector opens the region
// each is meant to exercise, and if that changes what is coded.
TEST(RoundTripInputs, MediaRowsOpenTheirRegions) {
  for (const Row& row : rows()) {
    const MediaSeen want = row.media;
    if (!(want.audio8 || want.audio16 || want.image8 || want.image24)) continue;
    SCOPED_TRACE(row.name);
    const Bytes input = row.make();
    if (row.real && input.empty()) continue;
    const MediaSeen seen = scanMedia(input);
    EXPECT_TRUE(!want.audio8 || seen.audio8);
    EXPECT_TRUE(!want.audio16 || seen.audio16);
    EXPECT_TRUE(!want.image8 || seen.image8);
    EXPECT_TRUE(!want.image24 || seen.image24);
  }
}

// The ring row must run well past the shipped class-0 ring of every level,
// or it shows no wrap.
TEST(RoundTripInputs, RingRowOutgrowsTheShippedRing) {
  const Bytes text = longRealText(880000);
  if (text.empty()) GTEST_SKIP() << "no system text on this machine";
  for (int level = 0; level <= 2; ++level)
    EXPECT_GT(text.size(), static_cast<std::size_t>(planMemory(0, level).historyLength) + 50000) << "level " << level;
}

class MediaDetection : public ::testing::TestWithParam<int> {};

// Speed modes 0 to 2 detect media: switched off, the same model writes other bytes.
TEST_P(MediaDetection, ChangesTheCoding) {
  for (const Row& row : rows()) {
    const MediaSeen m = row.media;
    const bool audio = m.audio8 || m.audio16, image = m.image8 || m.image24;
    if (!audio && !image) continue;
    SCOPED_TRACE(row.name);
    const Bytes input = row.make();
    if (row.real && input.empty()) continue;
    ModelConfig off = speedModeConfig(GetParam());
    (audio ? off.audioDetectOn : off.imageDetectOn) = 0;
    EXPECT_NE(compress(input, speedModeConfig(GetParam())), compress(input, off));
  }
}

INSTANTIATE_TEST_SUITE_P(DetectingModes, MediaDetection, ::testing::Range(0, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = "s";
                           name += std::to_string(info.param);
                           return name;
                         });

// On English text the match model and the re-synchronised machines are worth
// clearly more than speed mode 1 gives.
TEST(Strength, SpeedMode0BeatsSpeedMode1OnText) {
  const Bytes text = prefix(realText(), 150000);
  if (text.size() < 50000) GTEST_SKIP() << "no system text on this machine";
  const std::size_t s0 = compress(text, speedModeConfig(0, 0)).size();
  const std::size_t s1 = compress(text, speedModeConfig(1, 0)).size();
  EXPECT_LT(static_cast<double>(s0), 0.96 * static_cast<double>(s1)) << s0 << " vs " << s1;
}

}  // namespace
