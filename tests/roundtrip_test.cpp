// Byte-for-byte round trips in speed modes 2 and 3 (machine A alone, with and
// without the hit cache) in memory classes 0 and 1, with the real plans.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

struct Setting {
  int speedMode, memoryClass;
};

std::string settingName(const ::testing::TestParamInfo<Setting>& info) {
  std::string name = "s";
  name += std::to_string(info.param.speedMode);
  name += "m";
  name += std::to_string(info.param.memoryClass);
  return name;
}

struct Input {
  std::string name;
  Bytes bytes;
};

Bytes allValues() {
  Bytes b(256);
  for (int k = 0; k < 256; ++k) b[k] = static_cast<uint8_t>(k);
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

std::vector<Input> syntheticInputs() {
  return {
      {"empty", {}},
      {"one byte 0", {0}},
      {"one byte 63", {63}},
      {"one byte 255", {255}},
      {"1000 zero bytes", Bytes(1000, 0)},
      {"all 256 values", allValues()},
      {"all 256 values twice",
       [] {
         Bytes b = allValues();
         const Bytes again = allValues();
         b.insert(b.end(), again.begin(), again.end());
         return b;
       }()},
      {"random bytes", randomBytes(100000, 11)},
      {"long runs", longRuns()},
  };
}

class RoundTrip : public ::testing::TestWithParam<Setting> {
 protected:
  ModelConfig config() const { return speedModeConfig(GetParam().speedMode, GetParam().memoryClass); }

  // Compresses twice (identical bytes), checks the header and decodes.
  Bytes check(const std::string& name, const Bytes& input) {
    const Bytes compressed = compress(input, config());
    EXPECT_EQ(compress(input, config()), compressed) << name << ": compressing twice differs";
    EXPECT_GE(compressed.size(), 12u) << name;
    if (compressed.size() >= 9) {
      EXPECT_EQ(compressed[3], config().modelLevel) << name;
      EXPECT_EQ(compressed[4], config().memoryClass) << name;
      EXPECT_EQ(compressed[8], config().hitCacheOn) << name;
    }
    const Decoded d = decompress(compressed);
    EXPECT_FALSE(d.damaged) << name;
    EXPECT_EQ(d.bytes.size(), input.size()) << name;
    EXPECT_TRUE(d.bytes == input) << name << ": decoded bytes differ";
    return compressed;
  }
};

TEST_P(RoundTrip, SyntheticInputs) {
  for (const auto& in : syntheticInputs()) check(in.name, in.bytes);
}

TEST_P(RoundTrip, RealText) {
  const Bytes text = realText();
  if (text.empty()) GTEST_SKIP() << "no licence texts on this machine";
  const Bytes compressed = check("real text", text);
  // An order-1 DMC model that learns at all codes English below 4 bits per byte.
  EXPECT_LT(compressed.size(), text.size() / 2) << "real text barely compressed";
}

TEST_P(RoundTrip, RealExecutable) {
  const Bytes exe = realExecutable();
  if (exe.empty()) GTEST_SKIP() << "no executable found";
  const Bytes compressed = check("real executable", exe);
  EXPECT_LT(compressed.size(), exe.size()) << "executable grew";
}

// A stream the hit cache runs through in long stretches, and the same bytes
// without it, decode alike; the hit cache makes the repetitive one smaller.
TEST_P(RoundTrip, RepeatedPhrasesShrink) {
  Bytes input;
  const std::string phrase = "Every symbol is coded as eight binary decisions. ";
  for (int k = 0; k < 400; ++k) input.insert(input.end(), phrase.begin(), phrase.end());
  const Bytes compressed = check("repeated phrase", input);
  EXPECT_LT(compressed.size(), input.size() / 20);
}

INSTANTIATE_TEST_SUITE_P(SpeedModesTwoAndThree, RoundTrip,
                         ::testing::Values(Setting{2, 0}, Setting{2, 1}, Setting{3, 0}, Setting{3, 1}), settingName);

}  // namespace
