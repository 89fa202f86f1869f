// The command line as a user meets it: every switch form, message and exit
// status, run against the built program, and the console lines of both
// directions. One table drives the cases; each row names what the console
// must show and what must become of the output file. The forms of the
// original interface keep every console byte on standard output; -c moves
// the data to standard output and the console to standard error, -q leaves
// only the messages, and a lone dash reads standard input (from a pipe).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/config.h"
#include "support.h"

using namespace marbex;
using namespace marbex::test;

namespace {

// Runs the built program once per table row in a directory prepared for that row, then judges it
// from outside: exit status, exact console text, and the state of the output file. cases() builds
// the rows, and the parameterised test writes the fixtures, takes a snapshot of the output path,
// starts the program, strips the banner and checks the rest by the row's Console and Out values.
// Expected figures come from file sizes measured on disk after the run, so the program's own byte
// counts are checked too. A separate test at the end covers progress lines, which need inputs of
// about 65536 bytes.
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
  // These three lines must match to the byte. The search for the empty line starts after them, so
  // only the fourth line may vary.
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
  // Skips both line feeds, so callers compare from the first character after the banner.
  return out.substr(end + 2);
}

// Finds the fixed body first and then judges what stands on either side of it. The ASSERT macros
// return only from this function, so the calling test goes on to its file checks.
void expectUsage(const std::string& rest) {
  const std::size_t body = rest.find(kUsageBody);
  ASSERT_NE(body, std::string::npos) << rest;
  // kUsageBody begins with the line feed that ends the first line, so this piece must hold no line
  // feed of its own.
  const std::string first = rest.substr(0, body);
  EXPECT_FALSE(first.empty());
  EXPECT_EQ(first.find('\n'), std::string::npos) << "the first usage line ends without a line feed";
  const std::string last = rest.substr(body + kUsageBody.size());
  // Two characters are the least for a contact line: one of text and its line feed. The check also
  // keeps back() below from being called on an empty string.
  ASSERT_GE(last.size(), 2u) << "contact line missing";
  EXPECT_EQ(last.back(), '\n');
  EXPECT_EQ(last.find('\n'), last.size() - 1) << "exactly one contact line: " << last;
}

// The format must consume no more than two doubles. Text beyond 255 characters would be cut off by
// snprintf.
std::string format(const char* fmt, double a, double b) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// The decimal number at `pos`; `end` receives the position after it.
std::optional<uint64_t> numberAt(const std::string& s, std::size_t pos, std::size_t* end = nullptr) {
  // A position at or past the end of the string skips the loop and gives nullopt. When no digit is
  // found, `end` is left as it was.
  std::size_t i = pos;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == pos) return std::nullopt;
  if (end) *end = i;
  // stoull throws when the digits exceed 64 bits, which would end the test with an exception
  // instead of a nullopt.
  return std::stoull(s.substr(pos, i - pos));
}

// The search moves on by one character after each hit, so overlapping hits would count separately.
std::size_t occurrences(const std::string& s, const std::string& piece) {
  std::size_t n = 0;
  for (std::size_t at = s.find(piece); at != std::string::npos; at = s.find(piece, at + 1)) ++n;
  return n;
}

// Strips the closing time line ("Time : 0.123 sec") and checks its form.
std::string withoutTimeLine(const std::string& rest) {
  // For "Time : 0.123 sec\n" the number starts 7 characters in, dot lands on the point, and end
  // must be dot + 4, which means exactly three decimals. The numberAt results are tested for
  // presence, not value, so zero seconds passes.
  const std::size_t at = rest.rfind("Time : ");
  std::size_t dot = 0, end = 0;
  const bool ok = at != std::string::npos && numberAt(rest, at + 7, &dot) && rest.compare(dot, 1, ".") == 0 &&
                  numberAt(rest, dot + 1, &end) && end == dot + 4 && rest.substr(end) == " sec\n";
  if (!ok) {
    ADD_FAILURE() << "no time line at the end:\n" << rest;
    // Handing back the whole text lets the caller carry on; the failure is already recorded.
    return rest;
  }
  return rest.substr(0, at);
}

// Without progress (-c with standard error not a terminal) the start line,
// the clearing line and the summary's leading carriage return are left out.
std::string encodedConsole(uint64_t in, uint64_t out, bool progress = true) {
  const double ratio = in ? double(out) / double(in) : 0.0;  // an empty input shows 0
  return (progress ? "encoding...\r" + kClearingLine + "\r" : "") + std::to_string(in) + " Bytes encoded to " +
         std::to_string(out) + " Bytes\n" + format("Ratio: %f = %f bpb\n", ratio, 8 * ratio);
}

std::string decodedConsole(uint64_t in, uint64_t out, bool progress = true) {
  return (progress ? "decoding..." + kClearingLine + "\r" : "") + std::to_string(in) + " Bytes decoded to " +
         std::to_string(out) + " Bytes\n";
}

// What one run of the program printed and returned.
struct Spawned {
  int status = -1;
  std::string out;  // standard output
  std::string err;  // standard error
};

std::string readText(const std::string& path) {
  const Bytes b = readFile(path);
  return std::string(b.begin(), b.end());
}

// Runs the built program in `dir` (no shell involved), with standard output
// and standard error captured in `dir`/.stdout and .stderr, and standard
// input fed through a pipe from `input`, or read from /dev/null.
Spawned spawn(const std::vector<std::string>& args, const std::string& dir,
              const std::optional<Bytes>& input = std::nullopt) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (input) {
    if (pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, ".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, ".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // The program sees the signals at their defaults, whatever this process
  // ignores (SIGPIPE, below).
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigfillset(&defaults);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  std::vector<std::string> argv0 = {MARBEX_BINARY};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid;
  const int rc = posix_spawn(&pid, MARBEX_BINARY, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  std::thread writer;
  if (input) {
    close(pipeFds[0]);
    // A program that stops reading early closes the pipe: the write then
    // fails with EPIPE, which is no failure of the test.
    signal(SIGPIPE, SIG_IGN);
    writer = std::thread([fd = pipeFds[1], &input] {
      for (std::size_t done = 0; done < input->size();) {
        const ssize_t k = write(fd, input->data() + done, input->size() - done);
        if (k <= 0) break;
        done += static_cast<std::size_t>(k);
      }
      close(fd);
    });
  }
  Spawned result;
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (writer.joinable()) writer.join();
  result.out = readText(dir + "/.stdout");
  result.err = readText(dir + "/.stderr");
  return result;
}

// lstat does not follow links, so even a symlink that points nowhere counts as existing. That
// makes the "nothing may be created" check strict.
bool exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Size of a regular file; 0 for anything else (a directory, a device).
uint64_t regularSize(const std::string& path) {
  // Unlike exists(), this follows symlinks and measures the file they lead to.
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? static_cast<uint64_t>(st.st_size) : 0;
}

// Header bytes 3 to 8 of a compressed file.
struct Header {
  // Byte 5, the reserved one, has no field here; the test writes its expected value 3 as a
  // constant.
  int level, memoryClass, image, audio, hit;
};
// What each speed mode records.
Header modeHeader(int mode, int memoryClass) {
  // The mode is the index and must be 0 to 3. Modes 2 and 3 share level 2 and differ only in the
  // three flags. The memory class in the table is a placeholder that is overwritten below.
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
const Bytes kSampleS3 = compress(kSample, speedModeConfig(3));
const Bytes kSampleS0M1 = compress(kSample, speedModeConfig(0, 1));
const Bytes kSampleS1 = compress(kSample, speedModeConfig(1));
const Bytes kAb = {0x41, 0x42};
const Bytes kAbS2 = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x01, 0x01, 0x00, 0x41, 0x42, 0x3B, 0xBE};
const Bytes kEmptyS3 = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0xFE};

// Works on its own copy, so the shared constants stay intact. The index is not checked and must
// lie inside the data.
Bytes withByte(Bytes b, std::size_t at, uint8_t value) {
  b[at] = value;
  return b;
}
// `n` must not exceed the size, since the end iterator is not checked.
Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(n)); }

enum class Console {
  Usage,    // the usage text
  Message,  // one message line, before any file is touched
  Encoded,  // start line, clearing line, summary, time line
  Decoded,  // the same for decompression
  Damaged,  // decompression summary, then the damage message
  Aborted,  // the direction's start line, then `message` on a line of its own
  Silent,   // a failure while reading the header: `message` alone
  Nothing,  // -q after a run that went well
  Refused,  // standard output is the output file: the banner there, `message` on standard error
};

// Chooses the check made on `output` after the run.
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
  std::string output = "out";  // ".stdout": the data on standard output (-c)
  Header header = {};
  std::string source = "in";
  Bytes bytes = {};
  std::vector<std::string> shows = {};  // literal pieces of the console
  std::vector<std::pair<std::string, Bytes>> files = {};
  std::function<void(const std::string& dir)> prepare = {};
  bool needsDevFull = false;
  std::string stdinFrom = {};  // a file whose bytes reach standard input through a pipe

  CliCase withStdin(std::string file) const {
    CliCase c = *this;
    c.stdinFrom = std::move(file);
    return c;
  }
  CliCase withConsole(Console kind) const {
    CliCase c = *this;
    c.console = kind;
    return c;
  }
};

// The switches before the first name, as the program reads them for -c and -q.
bool hasSwitch(const std::vector<std::string>& args, const std::string& which) {
  for (const auto& a : args) {
    if (a.size() < 2 || a[0] != '-') break;
    if (a == which) return true;
  }
  return false;
}

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure
// messages, where it would otherwise dump the object's raw bytes.
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

const std::vector<std::pair<std::string, Bytes>> kFixtures = {
    {"in", kSample}, {"in.mbx", kSampleS2}, {"empty", {}}, {"ab", kAb}, {"ab.mbx", kAbS2}, {"old", text("precious\n")}};

// The arguments are bytes 3 to 8 in file order, after the fixed three-byte signature. Nothing is
// range-checked, so malformed rows can pass values such as level 3 or class 10.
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
  const auto keeps = [](std::string name, std::vector<std::string> args, std::string message,
                        std::function<void(const std::string&)> prepare = {}) {
    return CliCase{.name = name,
                   .args = args,
                   .status = 1,
                   .console = Console::Message,
                   .message = message,
                   .out = Out::Untouched,
                   .output = args.back(),
                   .prepare = prepare};
  };
  // The data on standard output, the console on standard error.
  const auto toStdout = [](std::string name, std::vector<std::string> args, Console console, Bytes bytes,
                           std::string stdinFrom = {}) {
    return CliCase{.name = name,
                   .args = args,
                   .status = 0,
                   .console = console,
                   .out = Out::Equals,
                   .output = ".stdout",
                   .bytes = bytes,
                   .stdinFrom = stdinFrom};
  };
  const auto refused = [](std::string name, std::vector<std::string> args) {
    return CliCase{.name = name,
                   .args = args,
                   .status = 1,
                   .console = Console::Refused,
                   .message = "output file is standard output: use -c to write the data there.",
                   .out = Out::Exists,
                   .output = ".stdout"};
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
      // A lone dash is a name now (standard input), so two more names are one too many.
      msg("LoneDashIsAName", {"-", "in", "out"}, noArgs),
      msg("CombinedNewSwitches", {"-cq", "in"}, "unknown switch."),
      msg("DecodeThenStdoutCombined", {"-cd", "in.mbx"}, "unknown switch."),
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
      // A directory opens for reading, so it is refused only after the output
      // is open: a new output still exists, empty, as it always did.
      CliCase{.name = "InputIsDirectory",
              .args = {"sub", "out"},
              .status = 1,
              .console = Console::Message,
              .message = "file input error.",
              .out = Out::Empty,
              .prepare = [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0); }},
      keeps("InputIsDirectoryKeepsOutput", {"sub", "old"}, "file input error.",
            [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0); }),
      keeps("DecodeDirectoryKeepsOutput", {"-d", "sub", "old"}, "file input error.",
            [](const std::string& dir) { ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0); }),
      // Failures known before the first output byte leave an existing output
      // as it was; a swapped pair of names does not destroy the archive.
      keeps("DecodeSwappedNamesKeepsArchive", {"-d", "in", "in.mbx"}, "Unknown Input File Format."),
      keeps("DecodeBadHeaderKeepsOutput", {"-d", "ab", "old"}, "Unknown Input File Format."),
      keeps("DecodeShortFileKeepsOutput", {"-d", "empty", "old"}, "Unknown Input File Format."),
      keeps("MissingInputKeepsOutput", {"missing", "old"}, "file input error."),
      fullDevice("EncodeToFullDevice", {"in", "/dev/full"}),
      fullDevice("DecodeToFullDevice", {"-d", "in.mbx", "/dev/full"}),
      // Standard input through a pipe gives the bytes the same data gives
      // from a file.
      CliCase{.name = "StdinToFile",
              .args = {"-s2", "-", "out"},
              .status = 0,
              .console = Console::Encoded,
              .out = Out::Equals,
              .bytes = kSampleS2,
              .stdinFrom = "in"},
      decodes("DecodeStdinToFile", {"-d", "-", "out"}, kSample, {}, {}).withStdin("in.mbx"),
      toStdout("ToStdout", {"-c", "in"}, Console::Encoded, kSampleS3),
      toStdout("ToStdoutWithSwitches", {"-m1", "-s0", "-c", "in"}, Console::Encoded, kSampleS0M1),
      toStdout("StdinToStdout", {"-c", "-"}, Console::Encoded, kSampleS3, "in"),
      toStdout("DecodeToStdout", {"-d", "-c", "in.mbx"}, Console::Decoded, kSample),
      toStdout("DecodeToStdoutSwitchesFirst", {"-c", "-D", "ab.mbx"}, Console::Decoded, kAb),
      toStdout("DecodeStdinToStdout", {"-d", "-c", "-"}, Console::Decoded, kSample, "in.mbx"),
      toStdout("DecodeToStdoutIgnoresModel", {"-d", "-s0", "-m9", "-c", "in.mbx"}, Console::Decoded, kSample),
      toStdout("DecodeQuietToStdout", {"-d", "-c", "-q", "in.mbx"}, Console::Nothing, kSample),
      toStdout("QuietToStdout", {"-Q", "-C", "-s2", "-"}, Console::Nothing, kSampleS2, "in"),
      CliCase{.name = "QuietToFile",
              .args = {"-q", "-s2", "in", "out"},
              .status = 0,
              .console = Console::Nothing,
              .out = Out::Equals,
              .bytes = kSampleS2},
      decodes("DecodeQuiet", {"-d", "-q", "in.mbx", "out"}, kSample).withConsole(Console::Nothing),
      decodes("QuietDecode", {"-q", "-d", "in.mbx", "out"}, kSample).withConsole(Console::Nothing),
      // -q keeps the messages, -c sends them to standard error.
      msg("QuietUnknownSwitch", {"-q", "-x", "in", "out"}, "unknown switch."),
      msg("QuietMissingInput", {"-q", "missing", "out"}, "file input error."),
      msg("QuietTooManyNames", {"-q", "in", "out", "extra"}, noArgs),
      msg("QuietDecodeOneName", {"-d", "-q", "in.mbx"}, noArgs),
      msg("StdoutWithTwoNames", {"-c", "in", "out"}, noArgs),
      msg("StdoutWithoutName", {"-d", "-c"}, noArgs),
      msg("StdoutMissingInput", {"-c", "missing"}, "file input error."),
      msg("StdoutBadSpeed", {"-c", "-s7", "in"}, "unknown speed mode switch."),
      msg("DecodeToStdoutBadHeader", {"-d", "-c", "in"}, "Unknown Input File Format."),
      CliCase{.name = "QuietDamaged",
              .args = {"-q", "-d", "dmg", "out"},
              .status = 1,
              .console = Console::Message,
              .message = "Decoded file seems to be damaged!",
              .out = Out::Empty,
              .files = {{"dmg", cat({headerBytes(2, 0, 3, 0, 0, 1), {0xFF, 0xFF, 0xFF}})}}},
      // Only -c and -q switch the interface over: a switch spelled like them
      // after the input is still the output's name, and -d's old rule holds.
      encodes("OutputNamedLikeStdoutSwitch", {"in", "-c"}, modeHeader(3, 0), "-c"),
      decodes("DecodeSwitchWithTrailingC", {"-dc", "ab.mbx", "out"}, kAb),
      usage("DecodeQuietAfterNames", {"-d", "in.mbx", "out", "-q"}),
      // Compression threads: the bytes of one thread whatever the count;
      // every other spelling, and any with -d, is still unknown.
      toStdout("Threads", {"-t3", "-m1", "-s0", "-c", "in"}, Console::Encoded, kSampleS0M1),
      toStdout("OneThread", {"-s1", "-T1", "-c", "in"}, Console::Encoded, kSampleS1),
      toStdout("MoreThreadsThanStages", {"-t9", "-s1", "-c", "-"}, Console::Encoded, kSampleS1, "in"),
      toStdout("ThreadsInASingleThreadedMode", {"-t4", "-c", "in"}, Console::Encoded, kSampleS3),
      msg("ThreadsZero", {"-t0", "in", "out"}, "unknown switch."),
      msg("ThreadsTen", {"-t10", "in", "out"}, "unknown switch."),
      msg("ThreadsMissing", {"-t", "in", "out"}, "unknown switch."),
      msg("ThreadsLetter", {"-tx", "in", "out"}, "unknown switch."),
      msg("ThreadsBeforeDecode", {"-t2", "-d", "in.mbx", "out"}, "unknown switch."),
      msg("DecodeToStdoutWithThreads", {"-d", "-c", "-t2", "in.mbx"}, "unknown switch."),
      usage("DecodeWithThreads", {"-d", "-t2", "in.mbx", "out"}),
      encodes("OutputNamedLikeThreads", {"-s1", "in", "-t2"}, modeHeader(1, 0), "-t2"),
      // The console's own standard output as the output file.
      refused("OutputIsStandardOutput", {"-d", "in.mbx", "/dev/stdout"}),
      refused("OutputIsStandardOutputByName", {"-s2", "in", ".stdout"}),
  };
}

// Holds no state; everything a row needs travels in its CliCase.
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
  const std::optional<Bytes> stdinBytes =
      c.stdinFrom.empty() ? std::nullopt : std::optional(readFile(dir + "/" + c.stdinFrom));

  const Spawned r = spawn(c.args, dir, stdinBytes);
  const bool toStdout = hasSwitch(c.args, "-c") || hasSwitch(c.args, "-C");
  const bool quiet = hasSwitch(c.args, "-q") || hasSwitch(c.args, "-Q");
  // With -c the console is standard error, which is no terminal here.
  const std::string& console = toStdout ? r.err : r.out;
  const bool progress = !toStdout;
  EXPECT_EQ(r.status, c.status) << r.out << r.err;
  for (const auto& piece : c.shows) EXPECT_NE(console.find(piece), std::string::npos) << piece << "\nin:\n" << console;
  if (!toStdout && c.console != Console::Refused) {
    EXPECT_EQ(r.err, "") << "every console line goes to standard output";
  }

  const std::optional<std::string> rest = quiet ? std::optional(console) : afterBanner(console);
  ASSERT_TRUE(rest);
  const uint64_t outSize = regularSize(outPath);
  const uint64_t inSize = [&]() -> uint64_t {
    if (stdinBytes) return stdinBytes->size();
    for (const auto& a : c.args)
      if (a[0] != '-') return regularSize(dir + "/" + a);
    return 0;
  }();
  switch (c.console) {
    case Console::Usage:
      expectUsage(*rest);
      break;
    case Console::Message:
    case Console::Silent:
      EXPECT_EQ(*rest, c.message + "\n");
      break;
    case Console::Nothing:
      EXPECT_EQ(*rest, "");
      break;
    case Console::Refused:
      EXPECT_EQ(*rest, "") << "the banner alone reaches the file";
      EXPECT_EQ(r.err, c.message + "\n");
      break;
    case Console::Aborted: {
      const bool decoding = c.args[0][1] == 'd';
      EXPECT_EQ(*rest, (decoding ? "decoding...\n" : "encoding...\r\n") + c.message + "\n");
      break;
    }
    case Console::Encoded:
      EXPECT_EQ(withoutTimeLine(*rest), encodedConsole(inSize, outSize, progress));
      break;
    case Console::Decoded:
      EXPECT_EQ(withoutTimeLine(*rest), decodedConsole(inSize, outSize, progress));
      break;
    case Console::Damaged: {
      // A cut file is read to its end and a few bytes past it (as 0xff)
      // before decoding gives up; the figure counts only what the file holds.
      const std::string shown = withoutTimeLine(*rest);
      const std::string start = "decoding...";
      const std::string damage = " Bytes\nDecoded file seems to be damaged!\n";
      const std::size_t clear = shown.find(kClearingLine + "\r");
      ASSERT_EQ(shown.compare(0, start.size(), start), 0) << shown;
      ASSERT_NE(clear, std::string::npos) << shown;
      const std::string progressLines = shown.substr(start.size(), clear - start.size());
      if (!progressLines.empty()) {
        EXPECT_EQ(progressLines.rfind("\rdecoding... bytes in ", 0), 0u) << progressLines;
        EXPECT_EQ(progressLines.back(), '\r');
      }
      const std::size_t figure = clear + kClearingLine.size() + 1;
      const std::optional<uint64_t> read = numberAt(shown, figure);
      ASSERT_TRUE(read) << shown;
      EXPECT_EQ(shown.substr(figure), std::to_string(*read) + " Bytes decoded to " + std::to_string(outSize) + damage);
      EXPECT_EQ(*read, inSize);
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
      EXPECT_EQ(readFile(outPath), *before) << "the existing output must survive";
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
}

// The row's name becomes part of the test name, so names must be unique and consist of letters,
// digits and underscores.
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
}

// A written output file takes the input's permission bits (created no more
// open than the input, whatever it held before) and its times; standard
// input has neither to give.
struct MetadataCase {
  std::string name;
  std::vector<std::string> args;
  mode_t inputMode;
  mode_t umask;
  std::optional<mode_t> existingOutput;  // the output's mode before the run, if it exists
  mode_t expectedMode;
  bool stamped;  // the output has the input's modification time
  std::string stdinFrom = {};
};

void PrintTo(const MetadataCase& c, std::ostream* os) { *os << c.name; }

class OutputMetadata : public ::testing::TestWithParam<MetadataCase> {};

TEST_P(OutputMetadata, Case) {
  const MetadataCase& c = GetParam();
  const std::string dir = tempDir();
  writeFile(dir + "/in", kSample);
  writeFile(dir + "/in.mbx", kSampleS2);
  writeFile(dir + "/dmg", prefix(kSampleS2, kSampleS2.size() / 2));
  const struct timespec past[2] = {{1000000000, 0}, {1000000000, 0}};  // 2001-09-09
  for (const char* name : {"in", "in.mbx", "dmg"}) {
    ASSERT_EQ(chmod((dir + "/" + name).c_str(), c.inputMode), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + name).c_str(), past, 0), 0);
  }
  if (c.existingOutput) {
    writeFile(dir + "/out", text("older contents"));
    ASSERT_EQ(chmod((dir + "/out").c_str(), *c.existingOutput), 0);
  }
  const std::optional<Bytes> input =
      c.stdinFrom.empty() ? std::nullopt : std::optional(readFile(dir + "/" + c.stdinFrom));
  const mode_t previous = umask(c.umask);
  const Spawned r = spawn(c.args, dir, input);
  umask(previous);
  EXPECT_LE(r.status, 1) << r.out;

  struct stat st;
  ASSERT_EQ(stat((dir + "/out").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, c.expectedMode) << std::oct << (st.st_mode & 07777);
  EXPECT_EQ(st.st_mtim.tv_sec == past[1].tv_sec, c.stamped) << st.st_mtim.tv_sec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OutputMetadata,
    ::testing::Values(MetadataCase{"PrivateInput", {"in", "out"}, 0600, 022, std::nullopt, 0600, true},
                      MetadataCase{"PrivateInputDecoded", {"-d", "in.mbx", "out"}, 0600, 022, std::nullopt, 0600, true},
                      // The input's bits exactly: the umask narrows only the creation.
                      MetadataCase{"GroupReadable", {"-s2", "in", "out"}, 0640, 077, std::nullopt, 0640, true},
                      MetadataCase{"ReadOnlyInput", {"-s2", "in", "out"}, 0444, 022, std::nullopt, 0444, true},
                      MetadataCase{"ExistingOpenOutput", {"-s2", "in", "out"}, 0600, 022, 0666, 0600, true},
                      MetadataCase{"QuietToo", {"-q", "-d", "in.mbx", "out"}, 0640, 022, std::nullopt, 0640, true},
                      // A damaged stream's prefix is kept, no more open than its source,
                      // but not dated as if it were the whole file.
                      MetadataCase{"DamagedKeepsNoTime", {"-d", "dmg", "out"}, 0600, 022, std::nullopt, 0600, false},
                      MetadataCase{"StandardInput", {"-s2", "-", "out"}, 0600, 022, std::nullopt, 0644, false, "in"},
                      MetadataCase{"StandardInputExisting", {"-s2", "-", "out"}, 0600, 022, 0604, 0604, false, "in"}),
    [](const ::testing::TestParamInfo<MetadataCase>& info) { return info.param.name; });

}  // namespace
