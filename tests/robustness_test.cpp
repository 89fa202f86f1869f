// What a user gets from the decompressor for a damaged or foreign file: the
// original back, or a clear verdict (a refused header, or a stream marked
// damaged), always within a time bound and without a flood of output.
//
// One compressed file per speed mode is cut at every length, and has single
// bits flipped in every header byte and at a sample of body positions; every
// header byte is also set to all 256 values. The sweeps run in process with
// small rings and pools (ring wraps, match-tree rebuilds and full pools all
// happen within the fixture); a few cases go through the built program to
// check its messages and exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "codec/coder.h"
#include "codec/error.h"
#include "codec/format.h"
#include "codec/io.h"
#include "common/config.h"
#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

enum class Outcome { Original, Damaged, Refused, Other };

const char* name(Outcome o) {
  switch (o) {
    case Outcome::Original:
      return "original";
    case Outcome::Damaged:
      return "damaged";
    case Outcome::Refused:
      return "refused";
    case Outcome::Other:
      return "complete but different";
  }
  return "?";
}

struct DecodeRun {
  Outcome outcome;
  std::size_t written = 0;
  Bytes bytes;
};

Planner sweepPlanner() { return smallPlanner(300, 1 << 16); }

DecodeRun decodeRun(const Bytes& file, const Bytes& original, const Planner& planner = sweepPlanner()) {
  MemorySource in(file);
  MemorySink out;
  CodingOptions options;
  options.planner = planner;
  DecodeRun run{Outcome::Refused, 0, {}};
  try {
    const CodingResult r = decodeStream(in, out, options);
    if (r.outputBytes != out.bytes.size())
      ADD_FAILURE() << "written figure " << r.outputBytes << " vs " << out.bytes.size();
    run.outcome = r.damaged ? Outcome::Damaged : out.bytes == original ? Outcome::Original : Outcome::Other;
  } catch (const Error& e) {
    EXPECT_EQ(e.code(), ErrorCode::Format);
    EXPECT_TRUE(out.bytes.empty()) << "a refused header writes nothing";
  }
  run.written = out.bytes.size();
  run.bytes = std::move(out.bytes);
  return run;
}

// The fixture input: real text where the machine has it, then some
// incompressible bytes and a run, so the model meets all three.
Bytes fixtureInput() {
  Bytes text = realText();
  if (text.size() > 480) text.resize(480);
  if (text.empty())
    for (int i = 0; i < 480; ++i) text.push_back(static_cast<uint8_t>("the quick brown fox jumps\n"[i % 26]));
  const Bytes noise = randomBytes(80, 7);
  text.insert(text.end(), noise.begin(), noise.end());
  text.insert(text.end(), 150, 'z');
  return text;
}

bool headerAccepts(int offset, int value) {
  static constexpr int kSignature[3] = {0x01, 0x41, 0x10};
  static constexpr int kMax[9] = {0, 0, 0, 2, 9, 3, 1, 1, 1};
  return offset < 3 ? value == kSignature[offset] : value <= kMax[offset];
}

class Sweep : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    original_ = new Bytes(fixtureInput());
    for (int mode = 0; mode < 4; ++mode) files_[mode] = compress(*original_, speedModeConfig(mode), sweepPlanner());
  }
  static void TearDownTestSuite() {
    delete original_;
    original_ = nullptr;
  }
  const Bytes& original() const { return *original_; }
  const Bytes& file() const { return files_[GetParam()]; }

  // Every run writes at most a bounded multiple of the original (a run that
  // never ends meets the test's timeout); a decode with the header intact
  // writes no more than the original plus what one symbol can expand to.
  void checkBounds(const DecodeRun& run, std::size_t limit, const std::string& what) const {
    EXPECT_LE(run.written, limit) << what;
  }
  std::size_t intactLimit() const { return 2 * original().size() + 256; }
  // With a changed configuration the symbols can be read through the hit
  // cache, where one symbol writes up to 255 bytes.
  std::size_t foreignLimit() const { return 256 * (2 * original().size() + 256); }

  static Bytes* original_;
  static Bytes files_[4];
};
Bytes* Sweep::original_ = nullptr;
Bytes Sweep::files_[4];

TEST_P(Sweep, FileDecodesToOriginal) {
  const DecodeRun run = decodeRun(file(), original());
  EXPECT_EQ(run.outcome, Outcome::Original);
}

// A cut file: refused while the header is incomplete, then damaged, with a
// prefix of the original written (decoding stops before it would release a
// symbol decoded from bytes made up past the cut). Cutting only trailing
// 0xff bytes, which read back as they were, is still reported.
TEST_P(Sweep, EveryTruncation) {
  for (std::size_t length = 0; length < file().size(); ++length) {
    const Bytes cut(file().begin(), file().begin() + static_cast<std::ptrdiff_t>(length));
    const DecodeRun run = decodeRun(cut, original());
    const std::string what = "cut at " + std::to_string(length) + " of " + std::to_string(file().size());
    checkBounds(run, original().size(), what);
    EXPECT_EQ(run.outcome, length < static_cast<std::size_t>(kHeaderBytes) ? Outcome::Refused : Outcome::Damaged)
        << what << ": " << name(run.outcome);
    EXPECT_TRUE(std::equal(run.bytes.begin(), run.bytes.end(), original().begin())) << what;
  }
}

// One flipped bit in the body or tail: the original (when the flip did not
// change a decision) or a damaged stream, never a different complete file.
TEST_P(Sweep, BodyBitFlips) {
  const std::size_t body = file().size() - kHeaderBytes;
  const std::size_t step = std::max<std::size_t>(1, body / 60);
  int damaged = 0;
  for (std::size_t pos = kHeaderBytes; pos < file().size(); pos += step) {
    for (std::size_t at : {pos, file().size() - 1 - (pos - kHeaderBytes) % 3}) {  // plus one tail byte each time
      Bytes flipped = file();
      flipped[at] ^= static_cast<uint8_t>(1u << (at % 8));
      const DecodeRun run = decodeRun(flipped, original());
      const std::string what = "bit " + std::to_string(at % 8) + " of byte " + std::to_string(at);
      checkBounds(run, intactLimit(), what);
      EXPECT_TRUE(run.outcome == Outcome::Original || run.outcome == Outcome::Damaged)
          << what << ": " << name(run.outcome);
      damaged += run.outcome == Outcome::Damaged;
    }
  }
  EXPECT_GT(damaged, 0) << "no flip was noticed at all";
}

// Every header byte at all 256 values with the others valid: refused exactly
// where the header table says; accepted values end within the bounds; the
// reserved byte is ignored. The single flips of the header are among these
// values. Other accepted values describe a different model, and without a
// checksum such a file can decode completely to something else.
TEST_P(Sweep, EveryHeaderByteValue) {
  for (int offset = 0; offset < kHeaderBytes; ++offset) {
    for (int value = 0; value < 256; ++value) {
      Bytes variant = file();
      variant[offset] = static_cast<uint8_t>(value);
      const bool unchanged = value == file()[offset];
      const DecodeRun run = decodeRun(variant, original());
      const std::string what = "byte " + std::to_string(offset) + " = " + std::to_string(value);
      checkBounds(run, unchanged || offset == 5 ? intactLimit() : foreignLimit(), what);
      if (!headerAccepts(offset, value)) {
        EXPECT_EQ(run.outcome, Outcome::Refused) << what;
      } else if (offset == 5 || unchanged) {
        EXPECT_EQ(run.outcome, Outcome::Original) << what << ": " << name(run.outcome);
      } else {
        EXPECT_NE(run.outcome, Outcome::Refused) << what;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SpeedModes, Sweep, ::testing::Range(0, 4), [](const ::testing::TestParamInfo<int>& info) {
  std::string name = "s";  // appended, not "s" + ...: gcc 12 warns falsely on that
  name += std::to_string(info.param);
  return name;
});

// Through the program: the messages and the exit status a user sees.
TEST(Robustness, ProgramReportsDamageAndRefusal) {
  const std::string dir = tempDir();
  const Bytes original = fixtureInput();
  struct Case {
    const char* name;
    int mode;
    std::function<void(Bytes&)> damage;
    const char* message;
  };
  const std::vector<Case> cases = {
      {"cut-body", 0, [](Bytes& f) { f.erase(f.begin() + static_cast<std::ptrdiff_t>(f.size() / 2), f.end()); },
       "Decoded file seems to be damaged!"},
      {"cut-tail", 1, [](Bytes& f) { f.erase(f.end() - 2, f.end()); }, "Decoded file seems to be damaged!"},
      {"cut-header", 2, [](Bytes& f) { f.erase(f.begin() + 5, f.end()); }, "Unknown Input File Format."},
      {"bad-signature", 3, [](Bytes& f) { f[1] = 'B'; }, "Unknown Input File Format."},
      {"bad-level", 3, [](Bytes& f) { f[3] = 3; }, "Unknown Input File Format."},
      {"flipped-body", 3, [](Bytes& f) { f[kHeaderBytes + 4] ^= 0x10; }, "Decoded file seems to be damaged!"},
  };
  for (const Case& c : cases) {
    Bytes file = compress(original, speedModeConfig(c.mode));
    c.damage(file);
    const std::string in = dir + "/" + c.name + ".mbx";
    const std::string out = dir + "/" + c.name + ".out";
    writeFile(in, file);
    const RunResult r = runMarbex({"-d", in, out});
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string(c.message) + "\n"), std::string::npos) << c.name << "\n" << r.out;
    const Bytes written = readFile(out);
    EXPECT_LE(written.size(), 2 * original.size() + 256) << c.name;
    if (std::string(c.message) == "Unknown Input File Format.") {
      EXPECT_TRUE(written.empty()) << c.name;
    } else {
      // The summary comes before the verdict, with the figures of the run.
      const std::string summary = "Bytes decoded to " + std::to_string(written.size()) + " Bytes\n";
      const std::size_t at = r.out.find(summary);
      EXPECT_NE(at, std::string::npos) << c.name << "\n" << r.out;
      EXPECT_LT(at, r.out.find(c.message)) << c.name;
    }
  }
}

// The compressor never reports success for a file it could not write.
TEST(Robustness, CompressorReportsFailedWrite) {
  struct stat st;
  if (stat("/dev/full", &st) != 0) GTEST_SKIP() << "no /dev/full";
  const std::string dir = tempDir();
  writeFile(dir + "/in", fixtureInput());
  for (const char* mode : {"-s0", "-s3"}) {
    const RunResult r = runMarbex({mode, dir + "/in", "/dev/full"});
    EXPECT_EQ(r.status, 1) << mode << "\n" << r.out;
    EXPECT_NE(r.out.find("file output error.\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Bytes encoded"), std::string::npos) << r.out;
  }
}

}  // namespace
