#include "support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include "context/history.h"
#include "context/media.h"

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

Decoded decompress(const Bytes& compressed, const Planner& planner) {
  MemorySource in(compressed);
  MemorySink out;
  CodingOptions options;
  options.planner = planner;
  const CodingResult r = decodeStream(in, out, options);
  return {out.bytes, r.damaged};
}

MediaSeen scanMedia(const Bytes& input) {
  History history;
  history.init(static_cast<int32_t>(input.size()) + 16);
  MediaDetector media;
  MediaSeen seen;
  uint32_t a = 0;
  for (uint8_t x : input) {
    ++a;
    const int c = media.deltaEncode(x);
    media.detect(a, c, history, true, true);
    seen.audio8 |= media.audioBits == 8;
    seen.audio16 |= media.audioBits == 16;
    seen.image8 |= media.imageKind == 8;
    seen.image24 |= media.imageKind == 24;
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
    return plan;
  };
}

Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("cannot write " + path);
}

Bytes randomBytes(std::size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<uint8_t>(rng() >> 24);
  return b;
}

std::optional<std::string> firstExisting(const std::vector<std::string>& candidates) {
  for (const auto& c : candidates) {
    struct stat st;
    if (stat(c.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) return c;
  }
  return std::nullopt;
}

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

std::string tempDir() {
  static std::atomic<int> counter{0};
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/marbex-test-" +
                     std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" +
                     (info ? std::string(info->name()) : std::string("x"));
  for (std::size_t i = base.rfind("marbex-test-"); i < base.size(); ++i)
    if (base[i] == '/') base[i] = '_';
  mkdir(base.c_str(), 0700);
  return base;
}

RunResult runMarbex(const std::vector<std::string>& args, const std::string& workDir) {
  char outTemplate[] = "/tmp/marbex-out-XXXXXX";
  const int fd = mkstemp(outTemplate);
  if (fd < 0) throw std::runtime_error("mkstemp");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fd, 1);
  posix_spawn_file_actions_addclose(&actions, fd);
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
  close(fd);
  RunResult result;
  if (rc == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  const Bytes out = readFile(outTemplate);
  result.out.assign(out.begin(), out.end());
  unlink(outTemplate);
  return result;
}

}  // namespace marbex::test
