// Round trips of real media: WAV sounds and photographs as PPM, PGM and 8-
// and 24-bit BMP, made by scripts/make-media.sh from Debian packages. Skips
// when the packages are not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/model.h"
#include "support.h"

namespace marbex::test {
namespace {

const std::vector<MediaFile>& mediaFiles() { return realMedia(); }

bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The region that the model opens on the file, as (audioBits, imageKind).
std::pair<int32_t, int32_t> detected(const Bytes& bytes) {
  Model model(speedModeConfig(2), smallPlanner(1 << 16, 1 << 16)(0, 2));
  const MediaDetector& media = model.inspect().media;
  uint32_t a = 0;
  for (uint8_t x : bytes) {
    const int v = model.deltaEncode(x);
    model.byteUpdate(++a, v);
    if (media.audioBits() != 0 || media.imageKind() != 0) return {media.audioBits(), media.imageKind()};
  }
  return {0, 0};
}

TEST(MediaRoundTrip, RealFilesAreRecognised) {
  const auto& files = mediaFiles();
  if (files.empty()) GTEST_SKIP() << "no media tools or files";
  EXPECT_EQ(files.size(), 3u + 2u * 4u);
  for (const MediaFile& f : files) {
    SCOPED_TRACE(f.name);
    const auto [audioBits, imageKind] = detected(f.bytes);
    if (endsWith(f.name, ".wav")) {
      EXPECT_EQ(audioBits, 16);  // the sounds are 16-bit mono
    }
    if (endsWith(f.name, ".pgm") || endsWith(f.name, "-8.bmp")) {
      EXPECT_EQ(imageKind, 8);
    }
    if (endsWith(f.name, ".ppm") || endsWith(f.name, "-24.bmp")) {
      EXPECT_EQ(imageKind, 24);
    }
  }
}

TEST(MediaRoundTrip, RealFilesRoundTripWithAndWithoutDetection) {
  const auto& files = mediaFiles();
  if (files.empty()) GTEST_SKIP() << "no media tools or files";
  for (const MediaFile& f : files) {
    for (int speed : {2, 3}) {
      SCOPED_TRACE(testing::Message() << f.name << ", -s" << speed);
      const Bytes packed = compress(f.bytes, speedModeConfig(speed));
      const Decoded back = decompress(packed);
      EXPECT_FALSE(back.damaged);
      EXPECT_TRUE(back.bytes == f.bytes);
      EXPECT_LT(packed.size(), f.bytes.size());
    }
  }
}

TEST(MediaRoundTrip, RealFilesInsideOtherData) {
  // Each kind once, whole, its header in the middle of text: every region
  // must open, end where its header says, and leave the next header visible.
  const auto& files = mediaFiles();
  if (files.empty()) GTEST_SKIP() << "no media tools or files";
  Bytes text = realText();
  text.resize(std::min<std::size_t>(text.size(), 2000));
  Bytes mixed = text;
  const char* names[] = {"Rear_Left.wav", "Garden-24.bmp", "LadyBird-8.bmp", "Garden.pgm", "LadyBird.ppm"};
  for (const char* name : names) {
    const auto it = std::find_if(files.begin(), files.end(), [&](const MediaFile& f) { return f.name == name; });
    ASSERT_NE(it, files.end()) << name;
    mixed.insert(mixed.end(), it->bytes.begin(), it->bytes.end());
    mixed.insert(mixed.end(), text.begin(), text.begin() + std::min<std::size_t>(text.size(), 500));
  }
  // Count the regions opened.
  Model model(speedModeConfig(2), smallPlanner(1 << 16, 1 << 16)(0, 2));
  const MediaDetector& media = model.inspect().media;
  uint32_t a = 0;
  int regions = 0;
  bool inside = false;
  for (uint8_t x : mixed) {
    model.byteUpdate(++a, model.deltaEncode(x));
    const bool now = media.audioBits() != 0 || media.imageKind() != 0;
    regions += now && !inside;
    inside = now;
  }
  EXPECT_EQ(regions, 5);
  for (int speed : {2, 3}) {
    SCOPED_TRACE(speed);
    const Bytes packed = compress(mixed, speedModeConfig(speed));
    const Decoded back = decompress(packed);
    EXPECT_FALSE(back.damaged);
    EXPECT_TRUE(back.bytes == mixed);
  }
}

TEST(MediaRoundTrip, RealFilesInTheMixingModes) {
  // Speed modes 0 and 1 are slow, so each kind of file contributes its first
  // 16 KB (header and real samples or pixels) after some text, one file per
  // stream: a cut file's region runs on past its end and would hide a second
  // header.
  const auto& files = mediaFiles();
  if (files.empty()) GTEST_SKIP() << "no media tools or files";
  Bytes text = realText();
  text.resize(std::min<std::size_t>(text.size(), 1000));
  for (const char* name : {"Front_Center.wav", "Garden-24.bmp", "Garden-8.bmp", "LadyBird.pgm", "LadyBird.ppm"}) {
    const auto it = std::find_if(files.begin(), files.end(), [&](const MediaFile& f) { return f.name == name; });
    ASSERT_NE(it, files.end()) << name;
    Bytes input = text;
    input.insert(input.end(), it->bytes.begin(), it->bytes.begin() + std::min<std::size_t>(it->bytes.size(), 16000));
    const MediaSeen seen = scanMedia(input);
    EXPECT_TRUE(seen.audio16 || seen.image24 || seen.image8) << name;
    for (const auto& [speed, memoryClass] : {std::pair{0, 0}, std::pair{1, 1}, std::pair{0, 1}, std::pair{1, 0}}) {
      SCOPED_TRACE(testing::Message() << name << ", -s" << speed << " -m" << memoryClass);
      const Bytes packed = compress(input, speedModeConfig(speed, memoryClass));
      const Decoded back = decompress(packed);
      EXPECT_FALSE(back.damaged);
      EXPECT_TRUE(back.bytes == input);
      EXPECT_LT(packed.size(), input.size());
    }
  }
}

}  // namespace
}  // namespace marbex::test
