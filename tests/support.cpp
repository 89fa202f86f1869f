#include "support.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <stdexcept>

#include "context/history.h"
#include "context/media.h"

// POSIX leaves this declaration to the program; runMarbex passes it on so that the child inherits
// the test's environment.
extern char** environ;

namespace marbex::test {

Bytes compress(const Bytes& input, const ModelConfig& config, const Planner& planner) {
  MemorySource in(input);
  MemorySink out;
  CodingOptions options;
  options.planner = planner;
  encodeStream(in, out, config, options);
  return out.bytes;
}

// Takes no ModelConfig: decoding gets only the stream and the planner. Nothing remembers the
// planner given to compress, so a caller using a special one passes it to both.
Decoded decompress(const Bytes& compressed, const Planner& planner) {
  MemorySource in(compressed);
  MemorySink out;
  CodingOptions options;
  options.planner = planner;
  const CodingResult r = decodeStream(in, out, options);
  return {out.bytes, r.damaged};
}

MediaSeen scanMedia(const Bytes& input) {
  History history(static_cast<int32_t>(input.size()) + 16);
  MediaDetector media;
  MediaSeen seen;
  uint32_t a = 0;
  for (uint8_t x : input) {
    ++a;
    const int c = media.deltaEncode(x);
    media.detect(a, c, history, true, true);
    seen.audio8 |= media.audioBits() == 8;
    seen.audio16 |= media.audioBits() == 16;
    seen.image8 |= media.imageKind() == 8;
    seen.image24 |= media.imageKind() == 24;
    const bool wrapped = history.advance();
    history.store(c);
    media.noteStored(history, wrapped);
  }
  return seen;
}

Planner smallPlanner(int32_t historyLength, int32_t poolBytes) {
  return [=](int32_t memoryClass, int32_t modelLevel) {
    MemoryPlan plan = planMemory(memoryClass, modelLevel);
    plan.historyLength = historyLength;
    for (int k = 0; k < kMachineCount; ++k)
      if (plan.poolBytes[k] > 0) plan.poolBytes[k] = poolBytes;
    sizeRelayout(plan, modelLevel);
    return plan;
  };
}

std::string firstDifference(const Bytes& expected, const Bytes& actual) {
  const std::size_t common = std::min(expected.size(), actual.size());
  std::size_t at = 0;
  while (at < common && expected[at] == actual[at]) ++at;
  if (at == common && expected.size() == actual.size()) return {};
  auto byte = [](const Bytes& b, std::size_t i) {
    if (i >= b.size()) return std::string("(end)");
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%02x", b[i]);
    return std::string(hex);
  };
  return "first difference at offset " + std::to_string(at) + ": expected " + byte(expected, at) + ", actual " +
         byte(actual, at) + " (expected " + std::to_string(expected.size()) + " bytes, actual " +
         std::to_string(actual.size()) + ")";
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  // istreambuf_iterator reads raw characters, so whitespace bytes are kept; an empty file gives an
  // empty vector.
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

// The standard fixes the output sequence of mt19937, so a seed gives the same bytes on every
// platform. Each byte is the top 8 bits of one 32-bit draw.
Bytes randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() >> 24);
  return b;
}

std::optional<std::string> firstExisting(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    struct stat st;
    // stat follows symbolic links, so a link to a regular file qualifies, while directories and
    // empty files are passed over.
    if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return c;
  }
  return std::nullopt;
}

// Absent texts are skipped, so content and length depend on the machine; tests can compare against
// text.size() but not against fixed numbers.
Bytes realText() {
  Bytes text;
  for (const char* name : {"GPL-3", "GPL-2", "LGPL-2.1", "Apache-2.0", "GFDL-1.3", "Artistic", "MPL-2.0"}) {
    const std::string path = std::string("/usr/share/common-licenses/") + name;
    if (firstExisting({path})) {
      const Bytes b = readFile(path);
      text.insert(text.end(), b.begin(), b.end());
    }
  }
  return text;
}

Bytes realExecutable() {
  const auto path = firstExisting({"/bin/ls", "/usr/bin/ls", "/bin/sh", "/usr/bin/env"});
  return path ? readFile(*path) : Bytes{};
}

const std::vector<MediaFile>& realMedia() {
  static const std::vector<MediaFile> files = [] {
    std::vector<MediaFile> out;
    const std::string dir = tempDir();
    const std::string command =
        std::string("bash '") + MARBEX_SOURCE_DIR + "/scripts/make-media.sh' '" + dir + "' >/dev/null";
    const int status = std::system(command.c_str());
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 77) ADD_FAILURE() << "make-media.sh failed: " << status;
      return out;
    }
    DIR* d = opendir(dir.c_str());
    while (dirent* e = d ? readdir(d) : nullptr) {
      const std::string name = e->d_name;
      if (name[0] != '.') out.push_back({name, readFile(dir + "/" + name)});
    }
    if (d) closedir(d);
    std::sort(out.begin(), out.end(), [](const MediaFile& x, const MediaFile& y) { return x.name < y.name; });
    return out;
  }();
  return files;
}

namespace {

std::string tempRoot() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// Folders that tempDir() made, removed when the test that asked for them ends,
// so a run of the suite leaves nothing in the temporary directory. A failed
// test keeps its folder for a look and names it; folders made outside a test
// (a suite's set-up) go when the program ends. Registered with GoogleTest
// once, before main runs, so no test has to clean up after itself.
class TempDirs : public ::testing::EmptyTestEventListener {
 public:
  void add(const std::string& dir) {
    const std::lock_guard<std::mutex> lock(mutex_);
    (::testing::UnitTest::GetInstance()->current_test_info() ? ofTest_ : ofProgram_).push_back(dir);
  }

  void OnTestEnd(const ::testing::TestInfo& info) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (info.result()->Failed()) {
      for (const auto& dir : ofTest_) std::fprintf(stderr, "kept %s: the test failed\n", dir.c_str());
    } else {
      for (const auto& dir : ofTest_) remove(dir);
    }
    ofTest_.clear();
  }

  void OnTestProgramEnd(const ::testing::UnitTest&) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& dir : ofProgram_) remove(dir);
    ofProgram_.clear();
  }

 private:
  static void remove(const std::string& dir) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (fs::remove_all(dir, ec) != static_cast<std::uintmax_t>(-1) && !ec) return;
    // A test may have taken its own permissions away from something inside.
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    ec.clear();
    if (fs::remove_all(dir, ec) == static_cast<std::uintmax_t>(-1) || ec)
      std::fprintf(stderr, "could not remove %s: %s\n", dir.c_str(), ec.message().c_str());
  }

  std::mutex mutex_;
  std::vector<std::string> ofTest_, ofProgram_;
};

// GoogleTest owns the listener once appended and deletes it at exit.
TempDirs* const kTempDirs = [] {
  auto* dirs = new TempDirs;
  ::testing::UnitTest::GetInstance()->listeners().Append(dirs);
  return dirs;
}();

}  // namespace

std::string tempDir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info ? std::string(info->test_suite_name()) + "." + info->name() : "setup";
  for (char& c : name)
    if (c == '/') c = '_';  // parameterised tests
  std::string path = tempRoot() + "/marbex-test-" + name + "-XXXXXX";
  if (!mkdtemp(path.data())) throw std::runtime_error("cannot make a folder like " + path);
  kTempDirs->add(path);
  return path;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

RunResult runMarbex(const std::vector<std::string>& args, const std::string& workDir) {
  // The child's standard output goes to a file that is unlinked at once: read
  // back through the descriptor, it cannot outlive the call.
  std::string outPath = tempRoot() + "/marbex-out-XXXXXX";
  struct Descriptor {
    int fd;
    ~Descriptor() {
      if (fd >= 0) close(fd);
    }
  } out{mkstemp(outPath.data())};
  if (out.fd < 0) throw std::runtime_error("cannot make a file like " + outPath);
  unlink(outPath.c_str());
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.fd, 1);
  posix_spawn_file_actions_addclose(&actions, out.fd);
  std::vector<std::string> argv0 = {MARBEX_BINARY};
  argv0.insert(argv0.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv0) argv.push_back(a.data());
  argv.push_back(nullptr);
  // posix_spawn has no portable chdir action: change directory around it.
  char previous[4096];
  if (!getcwd(previous, sizeof previous)) throw std::runtime_error("getcwd");
  if (chdir(workDir.c_str()) != 0) throw std::runtime_error("chdir " + workDir);
  pid_t pid;
  const int rc = posix_spawn(&pid, MARBEX_BINARY, &actions, nullptr, argv.data(), environ);
  if (chdir(previous) != 0) throw std::runtime_error("chdir back");
  posix_spawn_file_actions_destroy(&actions);
  RunResult result;
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  if (lseek(out.fd, 0, SEEK_SET) != 0) throw std::runtime_error("cannot read back the program's output");
  char buffer[65536];
  for (ssize_t n; (n = read(out.fd, buffer, sizeof buffer)) > 0;)
    result.out.append(buffer, static_cast<std::size_t>(n));
  return result;
}

void append(Bytes& out, const std::string& s) { out.insert(out.end(), s.begin(), s.end()); }
void append(Bytes& out, const Bytes& b) { out.insert(out.end(), b.begin(), b.end()); }
// Writes the lowest byte first and drops what doesn't fit: 2835 (0x0B13) in 4 bytes becomes 13 0B
// 00 00. bytes must not exceed 4, as a shift by 32 is undefined.
void appendLe(Bytes& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) append(out, p);
  return out;
}

Bytes wavHeader(const WavFormat& format, uint32_t dataBytes, std::optional<uint32_t> riffSize) {
  const uint32_t blockAlign = format.channels * format.bits / 8;
  Bytes h;
  append(h, "RIFF");
  // The RIFF size leaves out its own 8 leading bytes. With a 16-byte format chunk and 1000 data
  // bytes it is 4 + 24 + 1008 = 1036, for a file of 1044.
  appendLe(h, riffSize ? *riffSize : 4 + (8 + format.formatChunk) + (8 + dataBytes), 4);
  append(h, "WAVEfmt ");
  appendLe(h, format.formatChunk, 4);
  appendLe(h, format.tag, 2);
  appendLe(h, format.channels, 2);
  appendLe(h, format.rate, 4);
  appendLe(h, format.rate * blockAlign, 4);  // byte rate
  appendLe(h, blockAlign, 2);
  appendLe(h, format.bits, 2);
  // Pads in 2-byte steps, so formatChunk must be even and at least 16 for the stated chunk size to
  // match the bytes written.
  for (uint32_t extra = 16; extra < format.formatChunk; extra += 2) appendLe(h, 0, 2);
  append(h, "data");
  appendLe(h, dataBytes, 4);
  return h;
}

Bytes wavFile(const WavFormat& format, uint32_t frames, const SampleFn& sample) {
  Bytes b = wavHeader(format, frames * format.channels * format.bits / 8);
  for (uint32_t t = 0; t < frames; ++t)
    for (uint32_t ch = 0; ch < format.channels; ++ch)
      appendLe(b, static_cast<uint32_t>(sample(t, ch)), static_cast<int>(format.bits / 8));
  return b;
}

namespace {
// Writes 14 bytes of file header and 40 of information header without checking the values against
// each other, so fixtures can also hold contradictory fields.
Bytes bmpHeaders(uint32_t fileSize, uint32_t reserved, uint32_t pixelOffset, uint32_t width, uint32_t height,
                 uint32_t planes, uint32_t bits, uint32_t imageSize, uint32_t coloursUsed) {
  Bytes h;
  append(h, "BM");
  appendLe(h, fileSize, 4);
  appendLe(h, reserved, 4);
  appendLe(h, pixelOffset, 4);
  appendLe(h, 40, 4);  // information header size
  appendLe(h, width, 4);
  appendLe(h, height, 4);
  appendLe(h, planes, 2);
  appendLe(h, bits, 2);
  appendLe(h, 0, 4);  // compression: its first byte is the symbol the detector tests on
  appendLe(h, imageSize, 4);
  appendLe(h, 2835, 4);  // pixels per metre, both ways
  appendLe(h, 2835, 4);
  appendLe(h, coloursUsed, 4);
  appendLe(h, 0, 4);  // important colours
  return h;
}
}  // namespace

Bytes bmpHeader(uint32_t bits, uint32_t width, uint32_t height, uint32_t fileSize, uint32_t planes, uint32_t reserved) {
  return bmpHeaders(fileSize, reserved, 54, width, height, planes, bits, 0, 0);
}

Bytes bmpFile(uint32_t width, uint32_t height, uint32_t bits, const PixelFn& pixel) {
  const uint32_t channels = bits / 8;
  // Rounds the row up to a multiple of 4: 5 pixels of 24 bits take 15 bytes, giving a stride of 16
  // and one byte of padding.
  const uint32_t stride = (width * channels + 3) & ~3u;
  const uint32_t paletteBytes = bits == 8 ? 1024 : 0;
  const uint32_t offset = 54 + paletteBytes;
  Bytes b =
      bmpHeaders(offset + stride * height, 0, offset, width, height, 1, bits, stride * height, bits == 8 ? 256 : 0);
  // The multiplication copies i into the three colour bytes and leaves the fourth 0: entry 0x80 is
  // stored as 80 80 80 00.
  for (uint32_t i = 0; i < paletteBytes / 4; ++i) appendLe(b, i * 0x010101u, 4);
  // A positive height means bottom-up rows in BMP, so y = 0 is the bottom row; with 24 bits,
  // channel 0 is blue.
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channels; ++c) b.push_back(static_cast<uint8_t>(pixel(x, y, c)));
    b.resize(b.size() + (stride - width * channels), 0);
  }
  return b;
}

// channels must be 1 or 3, since anything but 3 gets the grey "P5" mark. Rows have no padding: a
// grey 4 by 2 image is 11 header bytes and 8 pixel bytes.
Bytes pnmFile(uint32_t channels, uint32_t width, uint32_t height, const PixelFn& pixel) {
  Bytes b = text((channels == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " + std::to_string(height) + "\n255\n");
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x)
      for (uint32_t c = 0; c < channels; ++c) b.push_back(static_cast<uint8_t>(pixel(x, y, c)));
  return b;
}

}  // namespace marbex::test
