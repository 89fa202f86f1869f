// Where the threaded compressor spends its time: compresses each file on
// one thread and on the stages, checks that the bytes agree, and prints per
// thread its stages, processor time and time spent waiting for another
// stage, and how many symbols took the two stretches that run against the
// stages' flow (the counters' walk, the counters learning from pFinal).
//
//   marbex_stages [-s0|-s1] [-m<N>] [-t<N>] [-r<N>] FILE...
//
// -r<N> runs the stages N times on each file (the one thread once), for
// medians on a noisy machine.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "codec/coder.h"
#include "codec/io.h"
#include "codec/model.h"
#include "codec/staged.h"

namespace {

using marbex::CodingOptions;
using marbex::MemorySink;
using marbex::MemorySource;
using marbex::ModelConfig;

const char* const kStageNames[] = {"source", "machines A-C", "D, E, blend", "counters", "mixer"};

std::vector<uint8_t> readAll(const char* path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return bytes;
  uint8_t buffer[1 << 16];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(f);
  return bytes;
}

double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

}  // namespace

int main(int argc, char** argv) {
  int speed = 0, memoryClass = 0, threads = marbex::kStagedStages, repeats = 1;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (argv[i][0] == '-' && argv[i][1] == 's')
      speed = std::atoi(argv[i] + 2);
    else if (argv[i][0] == '-' && argv[i][1] == 'm')
      memoryClass = std::atoi(argv[i] + 2);
    else if (argv[i][0] == '-' && argv[i][1] == 't')
      threads = std::atoi(argv[i] + 2);
    else if (argv[i][0] == '-' && argv[i][1] == 'r')
      repeats = std::atoi(argv[i] + 2);
    else
      files.push_back(argv[i]);
  }
  const ModelConfig config = marbex::speedModeConfig(speed, memoryClass);
  if (files.empty() || marbex::stagedThreads(config) < 2 || threads < 2 || repeats < 1) {
    std::fprintf(stderr, "usage: marbex_stages [-s0|-s1] [-m<N>] [-t<2..5>] [-r<N>] FILE...\n");
    return 2;
  }
  for (const char* path : files) {
    const std::vector<uint8_t> input = readAll(path);
    MemorySource one(input);
    MemorySink single;
    auto start = std::chrono::steady_clock::now();
    double cpu = processSeconds();
    marbex::encodeStream(one, single, config, CodingOptions{});
    const double singleWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double singleCpu = processSeconds() - cpu;

    std::printf("%s, %zu bytes, -s%d -m%d\n", path, input.size(), speed, memoryClass);
    std::printf("  1 thread:  %.2f s wall, %.2f s CPU\n", singleWall, singleCpu);
    for (int run = 0; run < repeats; ++run) {
      const auto model = marbex::allocateModel(config, marbex::planMemory(memoryClass, config.modelLevel));
      MemorySource again(input);
      MemorySink staged;
      marbex::StagedReport report;
      marbex::StagedHooks hooks;
      hooks.report = &report;
      start = std::chrono::steady_clock::now();
      cpu = processSeconds();
      marbex::Reader reader(again);
      marbex::Writer writer(staged);
      marbex::encodeStaged(*model, reader, writer, CodingOptions{}, threads, &hooks);
      const double stagedWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      const double stagedCpu = processSeconds() - cpu;

      std::printf("  %d threads: %.2f s wall, %.2f s CPU, %s\n", threads, stagedWall, stagedCpu,
                  single.bytes == staged.bytes ? "same bytes" : "BYTES DIFFER");
      for (const auto& t : report.threads) {
        std::string stages;
        for (int s = t.firstStage; s < t.endStage; ++s)
          stages += std::string(stages.empty() ? "" : "+") + kStageNames[s];
        std::printf("    %-24s CPU %6.2f s, blocked on another stage %6.2f s\n", stages.c_str(), t.cpuSeconds,
                    t.waitSeconds);
      }
      const double n = report.symbols ? static_cast<double>(report.symbols) : 1;
      std::printf(
          "  counters' walk: %llu symbols (%.2f %%) in %llu stretches; pFinal feedback: %llu symbols (%.2f %%) in "
          "%llu stretches\n",
          static_cast<unsigned long long>(report.walkSymbols), 100 * report.walkSymbols / n,
          static_cast<unsigned long long>(report.walkStretches),
          static_cast<unsigned long long>(report.feedbackSymbols), 100 * report.feedbackSymbols / n,
          static_cast<unsigned long long>(report.feedbackStretches));
      if (single.bytes != staged.bytes) return 1;
    }
  }
  return 0;
}
