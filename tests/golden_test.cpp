// Golden guard: fixed inputs compressed in every speed mode and memory
// classes 0 and 1 must give exactly the recorded SHA-256 fingerprints, and a
// few small ones exactly the compressed files kept beside them. Speed work on
// the model must leave every compressed byte unchanged; this test is what
// proves it. See golden/README.md for recording.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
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

// An x86-64 ELF executable of our own making, in place of a real program:
// the file and program headers, a code section of functions built from
// common instruction forms (frame set-up, moves through the stack frame,
// loads of string addresses, calls by relative offset to earlier functions,
// compares and short branches, returns, padding to 16 bytes), read-only
// strings, and the symbol and string tables that name the functions. Like a
// real program it is structured and repetitive at the instruction level,
// neither text nor noise. Integer arithmetic only; the bytes must never
// change (the fingerprints record them).
Bytes executable() {
  Lcg rng{20250611};
  auto pick = [&](uint32_t n) { return rng.next() % n; };
  auto append64 = [](Bytes& out, uint64_t v) {
    appendLe(out, static_cast<uint32_t>(v), 4);
    appendLe(out, static_cast<uint32_t>(v >> 32), 4);
  };
  static const char* const kWords[] = {"read",  "write", "buffer", "block",  "table", "count", "open",
                                       "close", "file",  "error",  "stream", "state", "init",  "flush",
                                       "name",  "size",  "list",   "node",   "free",  "copy"};
  constexpr uint32_t kWordCount = sizeof kWords / sizeof kWords[0];
  constexpr uint32_t kFunctions = 240;
  constexpr uint64_t kBase = 0x400000;  // load address of the file's first byte
  constexpr uint32_t kTextOffset = 0x400;

  // Read-only strings: messages made of the same few words.
  Bytes rodata;
  std::vector<uint32_t> strings;
  for (int i = 0; i < 90; ++i) {
    strings.push_back(static_cast<uint32_t>(rodata.size()));
    std::string message = i % 3 == 0 ? "%s: " : "";
    for (uint32_t w = 0, n = 2 + pick(4); w < n; ++w) message += std::string(w ? " " : "") + kWords[pick(kWordCount)];
    message += i % 4 == 0 ? " failed: %s\n" : i % 4 == 1 ? " %d\n" : "";
    append(rodata, message);
    rodata.push_back(0);
  }

  // Code: functions one after another, each starting on 16 bytes. String
  // loads are patched once the code's size, and so the strings' place, is known.
  Bytes code;
  std::vector<uint32_t> starts, sizes;
  std::vector<std::pair<uint32_t, uint32_t>> stringLoads;  // offset of the rel32 field, string
  for (uint32_t f = 0; f < kFunctions; ++f) {
    starts.push_back(static_cast<uint32_t>(code.size()));
    const uint32_t frame = 16 * (1 + pick(6));
    append(code, Bytes{0x55, 0x48, 0x89, 0xe5});                         // push rbp; mov rbp, rsp
    append(code, Bytes{0x48, 0x83, 0xec, static_cast<uint8_t>(frame)});  // sub rsp, frame
    for (uint32_t k = 0, n = 6 + pick(18); k < n; ++k) {
      const uint8_t reg = static_cast<uint8_t>(pick(4));  // eax, ecx, edx or ebx
      const uint8_t slot = static_cast<uint8_t>(0x100 - 8 * (1 + pick(frame / 8)));
      switch (pick(9)) {
        case 0:  // mov reg, imm32, mostly small
          code.push_back(static_cast<uint8_t>(0xb8 + reg));
          appendLe(code, pick(5) == 0 ? pick(65536) : pick(64), 4);
          break;
        case 1:  // mov [rbp - slot], reg
          append(code, Bytes{0x89, static_cast<uint8_t>(0x45 | reg << 3), slot});
          break;
        case 2:  // mov reg, [rbp - slot]
          append(code, Bytes{0x8b, static_cast<uint8_t>(0x45 | reg << 3), slot});
          break;
        case 3:  // lea rdi, [rip + string]
          append(code, Bytes{0x48, 0x8d, 0x3d});
          stringLoads.emplace_back(static_cast<uint32_t>(code.size()), pick(static_cast<uint32_t>(strings.size())));
          appendLe(code, 0, 4);
          break;
        case 4:  // call an earlier function
          if (f > 0) {
            code.push_back(0xe8);
            appendLe(code, starts[pick(f)] - static_cast<uint32_t>(code.size() + 4), 4);
          }
          break;
        case 5:  // test eax, eax; je or jne a little way on
          append(code, Bytes{0x85, 0xc0, static_cast<uint8_t>(0x74 + pick(2)), static_cast<uint8_t>(2 + pick(30))});
          break;
        case 6:  // cmp reg, imm8
          append(code, Bytes{0x83, static_cast<uint8_t>(0xf8 + reg), static_cast<uint8_t>(pick(16))});
          break;
        case 7:  // add or sub reg, reg
          append(code,
                 Bytes{static_cast<uint8_t>(pick(2) ? 0x01 : 0x29), static_cast<uint8_t>(0xc0 | reg << 3 | pick(4))});
          break;
        default:  // xor eax, eax
          append(code, Bytes{0x31, 0xc0});
          break;
      }
    }
    append(code, Bytes{0xc9, 0xc3});  // leave; ret
    sizes.push_back(static_cast<uint32_t>(code.size()) - starts.back());
    while (code.size() % 16 != 0) code.push_back(code.size() % 16 <= 10 ? 0x90 : 0xcc);
  }
  const uint32_t rodataOffset = kTextOffset + static_cast<uint32_t>(code.size());
  for (const auto& [field, string] : stringLoads) {
    const uint32_t rel = rodataOffset + strings[string] - (kTextOffset + field + 4);
    for (int i = 0; i < 4; ++i) code[field + i] = static_cast<uint8_t>(rel >> (8 * i));
  }

  // Symbol names, and one 24-byte symbol per function.
  Bytes strtab{0};
  Bytes symtab(24, 0);  // the null symbol
  for (uint32_t f = 0; f < kFunctions; ++f) {
    const uint32_t name = static_cast<uint32_t>(strtab.size());
    // One draw per statement: the order of two in one expression would be the compiler's choice.
    append(strtab, kWords[pick(kWordCount)]);
    append(strtab, "_");
    append(strtab, kWords[pick(kWordCount)]);
    if (pick(3) == 0) {
      append(strtab, "_");
      append(strtab, std::to_string(f));
    }
    strtab.push_back(0);
    appendLe(symtab, name, 4);
    append(symtab, Bytes{0x12, 0x00, 0x01, 0x00});  // global function, default visibility, section 1
    append64(symtab, kBase + kTextOffset + starts[f]);
    append64(symtab, sizes[f]);
  }
  const Bytes shstrtab = text(std::string("\0.text\0.rodata\0.symtab\0.strtab\0.shstrtab\0", 42));

  // File layout: headers, code, strings, tables, section headers.
  const uint32_t symtabOffset = (rodataOffset + static_cast<uint32_t>(rodata.size()) + 7) & ~7u;
  const uint32_t strtabOffset = symtabOffset + static_cast<uint32_t>(symtab.size());
  const uint32_t shstrtabOffset = strtabOffset + static_cast<uint32_t>(strtab.size());
  const uint32_t sectionsOffset = (shstrtabOffset + static_cast<uint32_t>(shstrtab.size()) + 7) & ~7u;

  Bytes elf = {0x7f, 'E', 'L', 'F', 2, 1, 1, 0};  // 64-bit, little-endian, version 1, System V
  elf.resize(16, 0);
  appendLe(elf, 2, 2);     // executable
  appendLe(elf, 0x3e, 2);  // x86-64
  appendLe(elf, 1, 4);
  append64(elf, kBase + kTextOffset);  // entry point
  append64(elf, 64);                   // program headers
  append64(elf, sectionsOffset);
  appendLe(elf, 0, 4);  // flags
  for (uint32_t v : {64u, 56u, 2u, 64u, 6u, 5u}) appendLe(elf, v, 2);
  // Two loadable segments: code (read, execute) and strings (read).
  const uint32_t segments[2][3] = {{kTextOffset, static_cast<uint32_t>(code.size()), 5},
                                   {rodataOffset, static_cast<uint32_t>(rodata.size()), 4}};
  for (const auto& [offset, size, flags] : segments) {
    appendLe(elf, 1, 4);
    appendLe(elf, flags, 4);
    for (uint64_t v :
         {uint64_t{offset}, kBase + offset, kBase + offset, uint64_t{size}, uint64_t{size}, uint64_t{0x1000}})
      append64(elf, v);
  }
  elf.resize(kTextOffset, 0);
  append(elf, code);
  append(elf, rodata);
  elf.resize(symtabOffset, 0);
  append(elf, symtab);
  append(elf, strtab);
  append(elf, shstrtab);
  elf.resize(sectionsOffset, 0);
  struct Section {
    uint32_t name, type, flags, offset, size, link, info, align, entry;
  };
  const Section sections[] = {
      {0, 0, 0, 0, 0, 0, 0, 0, 0},
      {1, 1, 6, kTextOffset, static_cast<uint32_t>(code.size()), 0, 0, 16, 0},         // .text
      {7, 1, 2, rodataOffset, static_cast<uint32_t>(rodata.size()), 0, 0, 1, 0},       // .rodata
      {15, 2, 0, symtabOffset, static_cast<uint32_t>(symtab.size()), 4, 1, 8, 24},     // .symtab
      {23, 3, 0, strtabOffset, static_cast<uint32_t>(strtab.size()), 0, 0, 1, 0},      // .strtab
      {31, 3, 0, shstrtabOffset, static_cast<uint32_t>(shstrtab.size()), 0, 0, 1, 0},  // .shstrtab
  };
  for (const Section& section : sections) {
    appendLe(elf, section.name, 4);
    appendLe(elf, section.type, 4);
    append64(elf, section.flags);
    append64(elf, section.flags & 2 ? kBase + section.offset : 0);  // address when loaded
    append64(elf, section.offset);
    append64(elf, section.size);
    appendLe(elf, section.link, 4);
    appendLe(elf, section.info, 4);
    append64(elf, section.align);
    append64(elf, section.entry);
  }
  return elf;
}

struct GoldenInput {
  std::string name;
  Bytes bytes;
};

const std::vector<GoldenInput>& goldenInputs() {
  static const std::vector<GoldenInput> inputs = [] {
    const std::string dir = std::string(MARBEX_SOURCE_DIR) + "/tests/golden/";
    return std::vector<GoldenInput>{
        {"text", readFile(dir + "text.txt")}, {"executable", executable()}, {"wav16stereo", wav(16, 2, 4000, false)},
        {"wav8mono", wav(8, 1, 4000, true)},  {"bmp8", bmp8(110, 100)},     {"ppm24", ppm24(80, 64)},
        {"random", randomBytes(16384, 2024)}, {"zeros", Bytes(16384, 0)},
    };
  }();
  return inputs;
}

// Small inputs whose whole compressed files are kept in golden/outputs/, so
// that a change names its first differing byte, and the decoder is shown to
// read files that an earlier build wrote.
const std::vector<GoldenInput>& storedInputs() {
  static const std::vector<GoldenInput> inputs = [] {
    auto first = [](Bytes b, std::size_t n) {
      b.resize(n);
      return b;
    };
    return std::vector<GoldenInput>{
        {"text4k", first(readFile(std::string(MARBEX_SOURCE_DIR) + "/tests/golden/text.txt"), 4096)},
        {"executable4k", first(executable(), 4096)},
        {"wav8mono", wav(8, 1, 4000, true)},
        {"bmp8small", bmp8(48, 40)},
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

class StoredOutputs : public ::testing::TestWithParam<int> {};

TEST_P(StoredOutputs, MatchByteForByteAndDecode) {
  const int speedMode = GetParam();
  const bool exact = fullExtendedPrecision();
  if (recording()) {
    ASSERT_TRUE(exact) << "refusing to record without 64-bit extended precision (valgrind?)";
  } else if (!exact) {
    GTEST_SKIP() << "extended precision is emulated here: the stored files can neither match nor decode";
  }
  for (const GoldenInput& input : storedInputs()) {
    const std::string name = input.name + ".s" + std::to_string(speedMode) + ".compressed";
    SCOPED_TRACE(name);
    const std::string path = std::string(MARBEX_SOURCE_DIR) + "/tests/golden/outputs/" + name;
    const Bytes packed = compress(input.bytes, speedModeConfig(speedMode));
    if (recording()) {
      writeFile(path, packed);
      continue;
    }
    if (!firstExisting({path})) {
      ADD_FAILURE() << "no stored output " << path;
      continue;
    }
    const Bytes stored = readFile(path);
    const std::string changed = firstDifference(stored, packed);
    EXPECT_TRUE(changed.empty()) << "compressed output changed: " << changed;
    const Decoded restored = decompress(stored);
    EXPECT_FALSE(restored.damaged);
    const std::string decoded = firstDifference(input.bytes, restored.bytes);
    EXPECT_TRUE(decoded.empty()) << "the stored file decodes to other bytes: " << decoded;
  }
}

INSTANTIATE_TEST_SUITE_P(AllModes, StoredOutputs, ::testing::Range(0, 4), [](const auto& info) {
  std::string name = "s";
  name += std::to_string(info.param);
  return name;
});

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
