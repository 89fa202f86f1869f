// The command line as a user meets it: every switch form, message and exit
// status, run against the built program, and the console lines of both
// directions. One table drives the cases; each row names what the console
// must show and what must become of the output file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/config.h"
#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

const std::string kClearingLine = "\r" + std::string(79, ' ');

// Everything the usage text prints after its freely worded first line and
// before its last line (the contact line).
const std::string kUsageBody =
    "\nDynamic Markov Coding (DMC) algorithm."
    "\n"
    "\nUsage: marbex [-<switch 1>] [-<switch 2>] <infile> <outfile>"
    "\nEncoding example: marbex -s0 -m1 myfile.ext myfile.ext.mbx"
    "\nDecoding example: marbex -d myfile.ext.mbx myfile.ext"
    "\n"
    "\n<Switches>"
    "\n s:  Speed mode [0-3]:"
    "\n       s0: slowest (DMC+PPM+MATCH)  s2: fast (DMC)"
    "\n       s1: slow (DMC+PPM)           s3: fastest (HITCACHE+DMC) (=default)"
    "\n m:  Memory usage [0-9]:"
    "\n       m0: 64MB (=default)  m2: 200MB  m4: 400MB  m6: 600MB  m8: 800MB"
    "\n       m1: 100MB            m3: 300MB  m5: 500MB  m7: 700MB  m9: 900MB"
    "\n d:  Decodes <infile> to <outfile>"
    "\n"
    "\nThis is experimental software. Use at your own risk!"
    "\nMarbex uses floating point arithmetic and is NOT hardware independant."
    "\n";

// Splits off the banner (its fourth line is freely worded); fails the test
// and returns nullopt when the console does not start with it.
std::optional<std::string> afterBanner(const std::string& out) {
  const std::string fixed = "Marbex-Kevo v1.65.1.0\nTuned version of\nMarbex v1.65\n";
  if (out.compare(0, fixed.size(), fixed) != 0) {
    ADD_FAILURE() << "banner missing:\n" << out;
    return std::nullopt;
  }
  const std::size_t end = out.find("\n\n", fixed.size());
  if (end == std::string::npos || end == fixed.size() ||
      out.substr(fixed.size(), end - fixed.size()).find_first_of("\r\n") != std::string::npos) {
    ADD_FAILURE() << "banner line 4 and its empty line missing:\n" << out;
    return std::nullopt;
  }
  return out.substr(end + 2);
}

void expectUsage(const std::string& rest) {
  const std::size_t body = rest.find(kUsageBody);
  ASSERT_NE(body, std::string::npos) << rest;
  const std::string first = rest.substr(0, body);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first.find('\n'), std::string::npos) << "the first usage line ends without a line feed";
  const std::string last = rest.substr(body + kUsageBody.size());
  ASSERT_GE(last.size(), 2u) << "contact line missing";
  EXPECT_EQ(last.back(), '\n');
  EXPECT_EQ(last.find('\n'), last.size() - 1) << "exactly one contact line: " << last;
}

std::string format(const char* fmt, double a, double b) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// The decimal number at `pos`; `end` receives the position after it.
std::optional<uint64_t> numberAt(const std::string& s, std::size_t pos, std::size_t* end = nullptr) {
  std::size_t i = pos;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == pos) return std::nullopt;
  if (end) *end = i;
  return std::stoull(s.substr(pos, i - pos));
}

std::size_t occurrences(const std::string& s, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + 1)) ++n;
  return n;
}

// Strips the closing time line ("Time : 0.123 sec") and checks its form.
std::string withoutTimeLine(const std::string& rest) {
  const std::size_t at = rest.rfind("Time : ");
  std::size_t dot = 0, end = 0;
  const bool ok = at != std::string::npos && numberAt(rest, at + 7, &dot) && rest.compare(dot, 1, ".") == 0 &&
                  numberAt(rest, dot + 1, &end) && end == dot + 4 && rest.substr(end) == " sec\n";
  if (!ok) {
    ADD_FAILURE() << "no time line at the end:\n" << rest;
    return rest;
  }
  return rest.substr(0, at);
}

std::string encodedConsole(uint64_t in, uint64_t out) {
  const double ratio = in ? double(out) / double(in) : 0.0;  // an empty input shows 0
  return "encoding...\r" + kClearingLine + "\r" + std::to_string(in) + " Bytes encoded to " + std::to_string(out) +
         " Bytes\n" + format("Ratio: %f = %f bpb\n", ratio, 8 * ratio);
}

bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Size of a regular file; 0 for anything else (a directory, a device).
uint64_t regularSize(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// Header bytes 3 to 8 of a compressed file.
struct Header {
  int level, memoryClass, image, audio, hit;
};
// What each speed mode records.
Header modeHeader(int mode, int memoryClass) {
  static const Header modes[] = {{0, 0, 1, 1, 0}, {1, 0, 1, 1, 0}, {2, 0, 1, 1, 0}, {2, 0, 0, 0, 1}};
  Header h = modes[mode];
  h.memoryClass = memoryClass;
  return h;
}

Bytes sampleInput() {
  Bytes b;
  const std::string text = "The quick brown fox jumps over the lazy dog; the dog sleeps on. ";
  for (int i = 0; i < 32; ++i) b.insert(b.end(), text.begin(), text.end());
  const Bytes noise = randomBytes(500, 7);
  b.insert(b.end(), noise.begin(), noise.end());
  return b;
}
const Bytes kSample = sampleInput();
const Bytes kSampleS2 = compress(kSample, speedModeConfig(2));
const Bytes kAb = {0x41, 0x42};
const Bytes kAbS2 = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x01, 0x01, 0x00, 0x41, 0x42, 0x3B, 0xBE};
const Bytes kEmptyS3 = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0xFE};

Bytes withByte(Bytes b, std::size_t at, uint8_t value) {
  b[at] = value;
  return b;
}
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

enum class Console {
  Usage,    // the usage text
  Message,  // one message line, before any file is touched
  Encoded,  // start line, clearing line, summary, time line
  Decoded,  // the same for decompression
  Damaged,  // decompression summary, then the damage message
  Aborted,  // the direction's start line, then `message`
  Silent,   // a failure while reading the header: `message` alone
};

enum class Out {
  Absent,      // no file was created
  Empty,       // created and empty
  Exists,      // created; what it holds is not fixed
  Compressed,  // starts with the header and decodes back to `source`
  Equals,      // holds exactly `bytes`
  Untouched,   // `output` still holds what it held before the run
};

struct CliCase {
  std::string name;
  std::vector<std::string> args;
  int status;
  Console console;
  std::string message = {};
  Out out = Out::Absent;
  std::string output = "out";
  Header header = {};
  std::string source = "in";
  Bytes bytes = {};
  std::vector<std::string> shows = {};  // literal pieces of the console
  std::vector<std::pair<std::string, Bytes>> files = {};
  std::function<void(const std::string& dir)> prepare = {};
  bool needsDevFull = false;
};

void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::pair<std::string, Bytes>> kFixtures = {
    {"in", kSample}, {"in.mbx", kSampleS2}, {"empty", {}}, {"ab", kAb}, {"ab.mbx", kAbS2}};

Bytes headerBytes(int b3, int b4, int b5, int b6, int b7, int b8) {
  Bytes b = {0x01, 0x41, 0x10};
  for (int x : {b3, b4, b5, b6, b7, b8}) b.push_back(static_cast<uint8_t>(x));
  return b;
}

std::vector<CliCase> cases() {
  const auto msg = [](std::string name, std::vector<std::string> args, std::string message) {
    return CliCase{.name = name, .args = args, .status = 1, .console = Console::Message, .message = message};
  };
  const auto usage = [](std::string name, std::vector<std::string> args) {
    return CliCase{.name = name, .args = args, .status = 1, .console = Console::Usage};
  };
  const auto encodes = [](std::string name, std::vector<std::string> args, Header h, std::string output = "out") {
    return CliCase{.name = name,
                   .args = args,
                   .status = 0,
                   .console = Console::Encoded,
                   .out = Out::Compressed,
                   .output = output,
                   .header = h};
  };
  const auto malformed = [](std::string name, Bytes file) {
    return CliCase{.name = name,
                   .args = {"-d", "bad", "out"},
                   .status = 1,
                   .console = Console::Silent,
                   .message = "Unknown Input File Format.",
                   .out = Out::Empty,
                   .files = {{"bad", file}}};
  };
  // What a cut file decodes to past the cut is not fixed; that it ends, and
  // as a damaged stream, is.
  const auto truncated = [](std::string name, std::size_t keep, Out out = Out::Exists) {
    return CliCase{.name = name,
                   .args = {"-d", "cut", "out"},
                   .status = 1,
                   .console = Console::Damaged,
                   .out = out,
                   .files = {{"cut", prefix(kSampleS2, keep)}}};
  };
  const auto sameFile = [](std::string name, std::vector<std::string> args,
                           std::function<void(const std::string&)> prepare = {}) {
    return CliCase{.name = name,
                   .args = args,
                   .status = 1,
                   .console = Console::Message,
                   .message = "file output error.",
                   .out = Out::Untouched,
                   .output = args[args.size() - 2],
                   .prepare = prepare};
  };
  // Decodes to exactly `bytes` (an empty file when there are none).
  const auto decodes = [](std::string name, std::vector<std::string> args, Bytes bytes,
                          std::vector<std::string> shows = {}, std::vector<std::pair<std::string, Bytes>> files = {}) {
    return CliCase{.name = name,
                   .args = args,
                   .status = 0,
                   .console = Console::Decoded,
                   .out = bytes.empty() ? Out::Empty : Out::Equals,
                   .bytes = bytes,
                   .shows = shows,
                   .files = files};
  };
  // A whole stream that decodes to nothing and then reports the damage.
  const auto damaged = [](std::string name, Bytes file) {
    return CliCase{.name = name,
                   .args = {"-d", "dmg", "out"},
                   .status = 1,
                   .console = Console::Damaged,
                   .out = Out::Empty,
                   .shows = {"\r12 Bytes decoded to 0 Bytes\nDecoded file seems to be damaged!\n"},
                   .files = {{"dmg", file}}};
  };
  const auto fullDevice = [](std::string name, std::vector<std::string> args) {
    return CliCase{.name = name,
                   .args = args,
                   .status = 1,
                   .console = Console::Aborted,
                   .message = "file output error.",
                   .out = Out::Empty,
                   .output = "/dev/full",
                   .needsDevFull = true};
  };
  const std::string noArgs = "not enough or too many arguments.";

  return {
      // Too few arguments, and the -d count rule.
      usage("NoArguments", {}),
      usage("OneArgument", {"in"}),
      usage("DecodeWithOneFile", {"-d", "in"}),
      usage("DecodeWithFourArguments", {"-d", "-s0", "in.mbx", "out"}),
      usage("DecodeAfterFourArguments", {"-s0", "-d", "in.mbx", "out"}),
      // File-name count.
      msg("DecodeSwitchThenOneFile", {"-s2", "-d", "in"}, noArgs),
      msg("ThreeFileNames", {"in", "out", "extra"}, noArgs),
      msg("SwitchAndOneFile", {"-s1", "in"}, noArgs),
      msg("OnlySwitches", {"-s1", "-m2"}, noArgs),
      msg("SwitchBetweenFiles", {"in", "-s1", "out"}, noArgs),
      msg("DecodeSwitchAfterFiles", {"in.mbx", "-d", "out"}, noArgs),
      msg("CountCheckedBeforeFiles", {"missing", "out", "extra"}, noArgs),
      // Switch values.
      msg("SpeedModeFour", {"-s4", "in", "out"}, "unknown speed mode switch."),
      msg("SpeedModeLetter", {"-sx", "in", "out"}, "unknown speed mode switch."),
      msg("SpeedModeMissing", {"-s", "in", "out"}, "unknown speed mode switch."),
      msg("MemoryMissing", {"-m", "in", "out"}, "unknown memory switch."),
      msg("MemoryLetter", {"-mA", "in", "out"}, "unknown memory switch."),
      msg("UnknownLetter", {"-x", "in", "out"}, "unknown switch."),
      msg("LoneDash", {"-", "in", "out"}, "unknown switch."),
      msg("UnknownBeforeCount", {"-x", "in"}, "unknown switch."),
      // The first error in argument order wins.
      msg("FirstErrorUnknown", {"-x", "-s9", "in", "out"}, "unknown switch."),
      msg("FirstErrorSpeed", {"-s9", "-x", "in", "out"}, "unknown speed mode switch."),
      msg("FirstErrorMemory", {"-mz", "-s9", "in", "out"}, "unknown memory switch."),
      // File checks.
      msg("MissingInput", {"missing", "out"}, "file input error."),
      msg("MissingInputAndBadOutput", {"missing", "nodir/out"}, "file input error."),
      msg("OutputInMissingDirectory", {"in", "nodir/out"}, "file output error."),
      msg("OutputIsDirectory", {"in", "."}, "file output error."),
      // Compression with the switches.
      encodes("Defaults", {"in", "out"}, modeHeader(3, 0)),
      encodes("SpeedMode0", {"-s0", "in", "out"}, modeHeader(0, 0)),
      encodes("SpeedMode1", {"-s1", "in", "out"}, modeHeader(1, 0)),
      encodes("SpeedMode2", {"-s2", "in", "out"}, modeHeader(2, 0)),
      encodes("SpeedMode3Class5", {"-s3", "-m5", "in", "out"}, modeHeader(3, 5)),
      encodes("MemoryBeforeSpeed", {"-m7", "-s1", "in", "out"}, modeHeader(1, 7)),
      encodes("LaterSwitchesOverride", {"-s0", "-s2", "-m4", "-m9", "in", "out"}, modeHeader(2, 9)),
      encodes("UpperCaseSwitches", {"-S3", "-M1", "in", "out"}, modeHeader(3, 1)),
      encodes("TrailingCharactersIgnored", {"-s3xyz", "in", "out"}, modeHeader(3, 0)),
      encodes("MemoryTenIsOne", {"-m10", "in", "out"}, modeHeader(3, 1)),
      encodes("SlowestLargestClass", {"-m9", "-s0", "in", "out"}, modeHeader(0, 9)),
      encodes("OutputNamedLikeSwitch", {"in", "-out"}, modeHeader(3, 0), "-out"),
      encodes("OutputNamedDash", {"-s2", "in", "-"}, modeHeader(2, 0), "-"),
      CliCase{.name = "EmptyInputDefaults",
              .args = {"empty", "out"},
              .status = 0,
              .console = Console::Encoded,
              .out = Out::Compressed,
              .header = modeHeader(3, 0),
              .source = "empty",
              .bytes = kEmptyS3,
              .shows = {"\r0 Bytes encoded to 12 Bytes\n", "Ratio: 0.000000 = 0.000000 bpb\n"}},
      CliCase{.name = "TwoBytesSpeedMode2",
              .args = {"-s2", "ab", "out"},
              .status = 0,
              .console = Console::Encoded,
              .out = Out::Compressed,
              .header = modeHeader(2, 0),
              .source = "ab",
              .bytes = kAbS2,
              .shows = {"\r2 Bytes encoded to 13 Bytes\n", "Ratio: 6.500000 = 52.000000 bpb\n"}},
      // Decompression.
      decodes("Decode", {"-d", "in.mbx", "out"}, kSample),
      decodes("DecodeUpperCase", {"-D", "ab.mbx", "out"}, kAb, {"\r13 Bytes decoded to 2 Bytes\n"}),
      decodes("DecodeTrailingCharacters", {"-dxyz", "ab.mbx", "out"}, kAb),
      decodes("DecodeEmptyStream", {"-d", "e.mbx", "out"}, {}, {"\r12 Bytes decoded to 0 Bytes\n"},
              {{"e.mbx", kEmptyS3}}),
      damaged("DecodeNoSymbol", cat({headerBytes(2, 0, 3, 0, 0, 1), {0xFF, 0xFF, 0xFF}})),
      // One symbol 'A', coded at the fresh machine's even odds, then the tail:
      // the stream ends cleanly but without its end symbol.
      damaged("DecodeLastSymbolNotEnd", cat({headerBytes(2, 0, 3, 1, 1, 0), {0x41, 0xFF, 0xFD}})),
      // Every reserved value 0 to 3 decodes alike.
      decodes("ReservedZero", {"-d", "r", "out"}, kAb, {}, {{"r", withByte(kAbS2, 5, 0)}}),
      decodes("ReservedTwo", {"-d", "r", "out"}, kAb, {}, {{"r", withByte(kAbS2, 5, 2)}}),
      malformed("HeaderLevel3", headerBytes(3, 0, 3, 0, 0, 1)),
      malformed("HeaderClass10", headerBytes(2, 10, 3, 0, 0, 1)),
      malformed("HeaderReserved4", headerBytes(2, 0, 4, 0, 0, 1)),
      malformed("HeaderImage2", headerBytes(2, 0, 3, 2, 0, 1)),
      malformed("HeaderAudio2", headerBytes(2, 0, 3, 0, 2, 1)),
      malformed("HeaderHitCache2", headerBytes(2, 0, 3, 0, 0, 2)),
      malformed("HeaderSignature0", withByte(kAbS2, 0, 0x02)),
      malformed("HeaderSignature1", withByte(kAbS2, 1, 0x61)),
      malformed("HeaderSignature2", withByte(kAbS2, 2, 0x11)),
      malformed("EmptyFile", {}),
      malformed("EightByteFile", prefix(kEmptyS3, 8)),
      malformed("PlainText", kSample),
      // Cut files end quickly as damaged streams, keeping what was decoded.
      truncated("CutAfterHeader", 9, Out::Empty),
      truncated("CutInsideStart", 11),
      truncated("CutInBody", kSampleS2.size() / 2),
      truncated("CutInTail", kSampleS2.size() - 2),
      // Input and output naming the same file are refused before truncating.
      sameFile("SameName", {"in", "in"}),
      sameFile("SameThroughDotSlash", {"-s2", "in", "./in"}),
      sameFile("SameThroughSymlink", {"in", "link"},
               [](const std::string& dir) { ASSERT_EQ(symlink("in", (dir + "/link").c_str()), 0); }),
      sameFile("SameThroughHardLink", {"hard", "in"},
               [](const std::string& dir) { ASSERT_EQ(link((dir + "/in").c_str(), (dir + "/hard").c_str()), 0); }),
      sameFile("SameWhenDecoding", {"-d", "in.mbx", "in.mbx"}),
      // Read and write errors.
      CliCase{.name = "InputIsDirectory",
              .args = {"sub", "out"},
              .status = 1,
              .console = Console::Aborted,
              .message = "file input error.",
              .out = Out::Exists,
              .prepare = [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0); }},
      fullDevice("EncodeToFullDevice", {"in", "/dev/full"}),
      fullDevice("DecodeToFullDevice", {"-d", "in.mbx", "/dev/full"}),
  };
}

class CommandLine : public ::testing::TestWithParam<CliCase> {};

TEST_P(CommandLine, Case) {
  const CliCase& c = GetParam();
  if (c.needsDevFull && !exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const std::string dir = tempDir();
  for (const auto& [name, bytes] : kFixtures) writeFile(dir + "/" + name, bytes);
  for (const auto& [name, bytes] : c.files) writeFile(dir + "/" + name, bytes);
  if (c.prepare) c.prepare(dir);
  const std::string outPath = c.output.front() == '/' ? c.output : dir + "/" + c.output;
  const bool toDevice = c.output.front() == '/';
  const std::optional<Bytes> before = !toDevice && exists(outPath) ? std::optional(readFile(outPath)) : std::nullopt;

  const RunResult r = runMarbex(c.args, dir);
  EXPECT_EQ(r.status, c.status) << r.out;
  for (const auto& piece : c.shows) EXPECT_NE(r.out.find(piece), std::string::npos) << piece << "\nin:\n" << r.out;

  const std::optional<std::string> rest = afterBanner(r.out);
  ASSERT_TRUE(rest);
  const uint64_t outSize = regularSize(outPath);
  const uint64_t inSize = [&]() -> uint64_t {
    for (const auto& a : c.args)
      if (a != "-" && a[0] != '-') return regularSize(dir + "/" + a);
    return 0;
  }();
  switch (c.console) {
    case Console::Usage:
      expectUsage(*rest);
      break;
    case Console::Message:
      EXPECT_EQ(*rest, c.message + "\n");
      break;
    case Console::Silent:
      EXPECT_EQ(*rest, c.message + "\n");
      break;
    case Console::Aborted: {
      const bool decoding = c.args[0][1] == 'd';
      EXPECT_EQ(*rest, (decoding ? "decoding..." : "encoding...\r") + c.message + "\n");
      break;
    }
    case Console::Encoded:
      EXPECT_EQ(withoutTimeLine(*rest), encodedConsole(inSize, outSize));
      break;
    case Console::Decoded:
      EXPECT_EQ(withoutTimeLine(*rest), "decoding..." + kClearingLine + "\r" + std::to_string(inSize) +
                                            " Bytes decoded to " + std::to_string(outSize) + " Bytes\n");
      break;
    case Console::Damaged: {
      // A cut file is read a few bytes past its end (as 0xff) before decoding
      // gives up; the figure counts those.
      const std::string shown = withoutTimeLine(*rest);
      const std::string start = "decoding...";
      const std::string damage = " Bytes\nDecoded file seems to be damaged!\n";
      const std::size_t clear = shown.find(kClearingLine + "\r");
      ASSERT_EQ(shown.compare(0, start.size(), start), 0) << shown;
      ASSERT_NE(clear, std::string::npos) << shown;
      const std::string progress = shown.substr(start.size(), clear - start.size());
      if (!progress.empty()) {
        EXPECT_EQ(progress.rfind("\rdecoding... bytes in ", 0), 0u) << progress;
        EXPECT_EQ(progress.back(), '\r');
      }
      const std::size_t figure = clear + kClearingLine.size() + 1;
      const std::optional<uint64_t> read = numberAt(shown, figure);
      ASSERT_TRUE(read) << shown;
      EXPECT_EQ(shown.substr(figure), std::to_string(*read) + " Bytes decoded to " + std::to_string(outSize) + damage);
      EXPECT_GE(*read, std::max<uint64_t>(inSize, 12));
      EXPECT_LE(*read, inSize + 8);
      break;
    }
  }

  switch (c.out) {
    case Out::Absent:
      EXPECT_FALSE(exists(outPath)) << "nothing may be created";
      break;
    case Out::Empty:
      if (!toDevice) {
        ASSERT_TRUE(exists(outPath));
        EXPECT_EQ(readFile(outPath).size(), 0u);
      }
      break;
    case Out::Exists:
      EXPECT_TRUE(exists(outPath));
      break;
    case Out::Equals:
      ASSERT_TRUE(exists(outPath));
      EXPECT_EQ(readFile(outPath), c.bytes);
      break;
    case Out::Untouched:
      ASSERT_TRUE(before);
      EXPECT_EQ(readFile(outPath), *before) << "the input must survive";
      break;
    case Out::Compressed: {
      ASSERT_TRUE(exists(outPath));
      const Bytes got = readFile(outPath);
      ASSERT_GE(got.size(), 12u);
      const Header& h = c.header;
      const Bytes expected = {
          0x01,          0x41, 0x10, uint8_t(h.level), uint8_t(h.memoryClass), 0x03, uint8_t(h.image), uint8_t(h.audio),
          uint8_t(h.hit)};
      EXPECT_EQ(prefix(got, 9), expected);
      if (!c.bytes.empty()) {
        EXPECT_EQ(got, c.bytes);
      }
      // Decoding takes the configuration from the header alone.
      const RunResult back = runMarbex({"-d", "./" + c.output, "restored"}, dir);
      EXPECT_EQ(back.status, 0) << back.out;
      EXPECT_EQ(readFile(dir + "/restored"), readFile(dir + "/" + c.source));
      break;
    }
  }
  if (!HasFailure()) std::filesystem::remove_all(dir);  // kept for a look when the case failed
}

INSTANTIATE_TEST_SUITE_P(Cases, CommandLine, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<CliCase>& info) { return info.param.name; });

// Progress lines: one every 65536 symbols, none for the encoder's end symbol,
// while the decoder's end symbol can be its 65536th.
TEST(CommandLineProgress, EveryFullBlockOfSymbols) {
  const std::string dir = tempDir();
  const Bytes data = randomBytes(65536, 3);
  writeFile(dir + "/full", data);
  writeFile(dir + "/short", prefix(data, 65535));
  const std::string encoding = "encoding... bytes in ";
  const std::string decoding = "\rdecoding... bytes in ";

  const RunResult full = runMarbex({"-s2", "full", "full.mbx"}, dir);
  ASSERT_EQ(full.status, 0) << full.out;
  EXPECT_EQ(occurrences(full.out, encoding), 1u) << full.out;
  const std::string head = "encoding...\r" + encoding + "65536 out ";
  const std::size_t at = full.out.find(head);
  ASSERT_NE(at, std::string::npos) << full.out;
  const std::optional<uint64_t> soFar = numberAt(full.out, at + head.size());
  ASSERT_TRUE(soFar);
  EXPECT_LE(*soFar, readFile(dir + "/full.mbx").size());
  EXPECT_GT(*soFar, 12u);
  // The whole line, between the start line and the clearing line.
  const std::string line =
      head + std::to_string(*soFar) + format(" ratio %f bpb %f\r", double(*soFar) / 65536, 8 * double(*soFar) / 65536);
  EXPECT_EQ(full.out.compare(at, line.size() + kClearingLine.size(), line + kClearingLine), 0) << full.out;

  const RunResult shortRun = runMarbex({"-s2", "short", "short.mbx"}, dir);
  ASSERT_EQ(shortRun.status, 0) << shortRun.out;
  EXPECT_EQ(occurrences(shortRun.out, encoding), 0u) << shortRun.out;

  const RunResult decoded = runMarbex({"-d", "short.mbx", "back"}, dir);
  ASSERT_EQ(decoded.status, 0) << decoded.out;
  EXPECT_EQ(occurrences(decoded.out, decoding), 1u) << decoded.out;
  const std::string compressedSize = std::to_string(readFile(dir + "/short.mbx").size());
  // The end symbol, the 65536th, is still held: 65535 bytes are out.
  EXPECT_NE(decoded.out.find("decoding..." + decoding + compressedSize + " out 65535\r" + kClearingLine),
            std::string::npos)
      << decoded.out;
  EXPECT_EQ(readFile(dir + "/back"), prefix(data, 65535));
  if (!HasFailure()) std::filesystem::remove_all(dir);
}

}  // namespace
