// Golden guard: fixed inputs compressed in every speed mode and memory
// classes 0 and 1 must give exactly the recorded SHA-256 fingerprints. Speed
// work on the model must leave every compressed byte unchanged; this test is
// what proves it. See golden/README.md for recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/extended.h"
#include "sha256.h"
#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

// --- The fingerprint, against the published SHA-256 test vectors -----------

TEST(Sha256, PublishedVectors) {
  const std::string abc = "abc";
  EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(abc.data()), abc.size()),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256Hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // 56 bytes: the length no longer fits the first block, padding takes a second.
  const std::string two = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256Hex(reinterpret_cast<const uint8_t*>(two.data()), two.size()),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  const Bytes million(1000000, 'a');
  EXPECT_EQ(sha256Hex(million), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// --- The fixed inputs ------------------------------------------------------

// A small integer generator, so synthesised data is the same everywhere.
struct Lcg {
  uint32_t state;
  uint32_t next() {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  }
};

// A triangle wave in [-amplitude, amplitude] with the given period, integers only.
int32_t triangle(uint32_t t, uint32_t period, int32_t amplitude) {
  const int32_t phase = static_cast<int32_t>(t % period);
  const int32_t half = static_cast<int32_t>(period / 2);
  const int32_t up = phase < half ? phase : static_cast<int32_t>(period) - phase;
  return (4 * amplitude * up) / static_cast<int32_t>(period) - amplitude;
}

// PCM WAV with a 16-byte (or 18-byte) format chunk: two detuned tones plus a
// little noise per channel.
Bytes wav(uint32_t bits, uint32_t channels, uint32_t frames, bool formatChunk18) {
  Lcg noise{12345};
  const WavFormat format{.channels = channels, .bits = bits, .rate = 22050, .formatChunk = formatChunk18 ? 18u : 16u};
  return wavFile(format, frames, [&](uint32_t t, uint32_t ch) {
    const int32_t v =
        triangle(t, 50 + 7 * ch, 9000) + triangle(t, 331, 5000) + static_cast<int32_t>(noise.next() % 401) - 200;
    return bits == 16 ? v : 128 + v / 256;
  });
}

// A pixel of a synthetic photograph-like scene: gradients, a disc, texture.
int32_t scene(int32_t x, int32_t y, int32_t channel, Lcg& noise) {
  const int32_t dx = x - 40, dy = y - 30;
  int32_t v = (x * 3 + y * 2 + channel * 40) & 0xff;
  if (dx * dx + dy * dy < 400) v = 200 - channel * 50 + (dx + dy) / 2;
  v += static_cast<int32_t>(noise.next() % 9) - 4;
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

// 8 bits per pixel with a grey palette, rows of width+padding bytes.
Bytes bmp8(uint32_t width, uint32_t height) {
  Lcg noise{99};
  return bmpFile(width, height, 8, [&](uint32_t x, uint32_t y, uint32_t) {
    return scene(static_cast<int32_t>(x), static_cast<int32_t>(y), 0, noise);
  });
}

Bytes ppm24(uint32_t width, uint32_t height) {
  Lcg noise{4242};
  return pnmFile(3, width, height, [&](uint32_t x, uint32_t y, uint32_t c) {
    return scene(static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(c), noise);
  });
}

struct GoldenInput {
  std::string name;
  Bytes bytes;
};

const std::vector<GoldenInput>& goldenInputs() {
  static const std::vector<GoldenInput> inputs = [] {
    const std::string dir = std::string(MARBEX_SOURCE_DIR) + "/tests/golden/";
    return std::vector<GoldenInput>{
        {"text", readFile(dir + "text.txt")},
        {"executable", readFile(dir + "executable.elf")},
        {"wav16stereo", wav(16, 2, 4000, false)},
        {"wav8mono", wav(8, 1, 4000, true)},
        {"bmp8", bmp8(110, 100)},
        {"ppm24", ppm24(80, 64)},
        {"random", randomBytes(16384, 2024)},
        {"zeros", Bytes(16384, 0)},
    };
  }();
  return inputs;
}

// --- Recorded values -------------------------------------------------------

std::string expectedPath() { return std::string(MARBEX_SOURCE_DIR) + "/tests/golden/expected.txt"; }

bool recording() {
  const char* v = std::getenv("MARBEX_RECORD_GOLDEN");
  return v && std::string(v) == "1";
}

// Extended precision really is 64-bit significand here. Under valgrind (which
// computes long double at double precision) this is false, and the
// fingerprints cannot match.
bool fullExtendedPrecision() {
  volatile float tiny = 0x1p-63f;  // read at run time, so the sum is not folded
  const Ext one = ext(1);
  return one + ext(static_cast<float>(tiny)) != one;
}

// "name s<mode> m<class>" -> "sha256 size"
using Fingerprints = std::map<std::string, std::string>;

Fingerprints loadExpected() {
  Fingerprints f;
  std::ifstream in(expectedPath());
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, mode, memoryClass, hash, size;
    if (fields >> name >> mode >> memoryClass >> hash >> size)
      f[name + " " + mode + " " + memoryClass] = hash + " " + size;
  }
  return f;
}

Fingerprints& recorded() {
  static Fingerprints r;
  return r;
}

// Writes the recorded values, merged over the file's others, when the run ends.
class RecordOnExit : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!recording() || recorded().empty()) return;
    Fingerprints all = loadExpected();
    for (const auto& [key, value] : recorded()) all[key] = value;
    std::ofstream out(expectedPath());
    out << "# input mode class sha256 compressed-bytes; rewrite with MARBEX_RECORD_GOLDEN=1 (see README.md)\n";
    for (const auto& [key, value] : all) out << key << " " << value << "\n";
    std::printf("recorded %zu fingerprints into %s\n", recorded().size(), expectedPath().c_str());
  }
};
[[maybe_unused]] const auto* const kRecordOnExit = ::testing::AddGlobalTestEnvironment(new RecordOnExit);

// --- The guard -------------------------------------------------------------

struct Case {
  int speedMode;
  int memoryClass;
};

void PrintTo(const Case& c, std::ostream* os) { *os << "-s" << c.speedMode << " -m" << c.memoryClass; }

// The media fixtures are only worth their place if the detector takes them as
// media: with detection switched off the output must differ.
TEST(GoldenInputs, MediaFixturesAreDetected) {
  for (const GoldenInput& input : goldenInputs()) {
    const bool audio = input.name.rfind("wav", 0) == 0;
    const bool image = input.name == "bmp8" || input.name == "ppm24";
    if (!audio && !image) continue;
    ModelConfig off = speedModeConfig(2);
    (audio ? off.audioDetectOn : off.imageDetectOn) = 0;
    EXPECT_NE(compress(input.bytes, speedModeConfig(2)), compress(input.bytes, off)) << input.name;
  }
}

class Golden : public ::testing::TestWithParam<Case> {};

TEST_P(Golden, OutputsMatchRecordedFingerprintsAndRoundTrip) {
  const Case c = GetParam();
  const bool exact = fullExtendedPrecision();
  if (recording()) {
    ASSERT_TRUE(exact) << "refusing to record without 64-bit extended precision (valgrind?)";
  }
  const Fingerprints expected = loadExpected();
  for (const GoldenInput& input : goldenInputs()) {
    SCOPED_TRACE(input.name);
    ASSERT_FALSE(input.bytes.empty());
    const Bytes packed = compress(input.bytes, speedModeConfig(c.speedMode, c.memoryClass));
    const Decoded restored = decompress(packed);
    EXPECT_FALSE(restored.damaged);
    EXPECT_TRUE(restored.bytes == input.bytes) << "round trip differs";

    std::string key = input.name;
    key += " s" + std::to_string(c.speedMode);
    key += " m" + std::to_string(c.memoryClass);
    const std::string actual = sha256Hex(packed) + " " + std::to_string(packed.size());
    if (recording()) {
      recorded()[key] = actual;
    } else if (exact) {
      const auto it = expected.find(key);
      if (it == expected.end()) {
        ADD_FAILURE() << "no recorded fingerprint for " << key;
      } else {
        EXPECT_EQ(actual, it->second) << key << ": compressed output changed";
      }
    }
  }
  if (!exact && !recording())
    GTEST_SKIP() << "extended precision is emulated here: round trips checked, fingerprints not";
}

std::vector<Case> allCases() {
  std::vector<Case> cases;
  for (int memoryClass : {0, 1})
    for (int mode : {0, 1, 2, 3}) cases.push_back({mode, memoryClass});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(AllModes, Golden, ::testing::ValuesIn(allCases()), [](const auto& info) {
  std::string name = "s";
  name += std::to_string(info.param.speedMode);
  name += "m";
  name += std::to_string(info.param.memoryClass);
  return name;
});

}  // namespace
