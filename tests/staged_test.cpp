// The compressor on several threads: the same bytes as on one for every
// thread count, in plans small enough that ring wraps, tree rebuilds, pool
// renumberings and full pools happen; both stretches that run against the
// stages' flow; and a failure in each stage ending the run as on one thread.
// Also run under ThreadSanitizer (scripts/test.sh).
#include "codec/staged.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "codec/coder.h"
#include "codec/error.h"
#include "codec/model.h"
#include "support.h"

namespace marbex::test {
namespace {

// Every event the stages produce in the pools and the ring, in a few kB.
Planner tinyPlanner() {
  return [](int32_t memoryClass, int32_t modelLevel) {
    MemoryPlan plan = smallPlanner(4096, 1 << 14)(memoryClass, modelLevel);
    plan.relayoutFrom = 64;
    sizeRelayout(plan, modelLevel);
    return plan;
  };
}

Bytes compressOn(const Bytes& input, const ModelConfig& config, int threads, const Planner& planner,
                 StagedReport* report = nullptr) {
  MemorySource in(input);
  MemorySink out;
  if (threads == 1) {
    CodingOptions options;
    options.planner = planner;
    encodeStream(in, out, config, options);
    return out.bytes;
  }
  const std::unique_ptr<Model> model = allocateModel(config, planner(config.memoryClass, config.modelLevel));
  StagedHooks hooks;
  hooks.report = report;
  Reader reader(in);
  Writer writer(out);
  const auto r = encodeStaged(*model, reader, writer, CodingOptions{}, threads, &hooks);
  EXPECT_TRUE(r.has_value());
  return out.bytes;
}

Bytes prefix(const Bytes& b, std::size_t n) { return Bytes(b.begin(), b.begin() + std::min(n, b.size())); }

const MediaFile* media(const char* name) {
  const auto& files = realMedia();
  const auto it = std::find_if(files.begin(), files.end(), [&](const MediaFile& f) { return f.name == name; });
  return it == files.end() ? nullptr : &*it;
}

// A smooth 24-bit picture with some grain, between two pieces of text:
// the counters learn from pFinal inside it.
Bytes imageInText() {
  const Bytes words = prefix(realText(), 6000);
  const Bytes image = bmpFile(96, 64, 24, [](uint32_t x, uint32_t y, uint32_t c) {
    return static_cast<int32_t>((x * 2 + y * (c + 1) + ((x * 7 + y * 13) % 5)) & 0xff);
  });
  return cat({words, image, words});
}

// A few bytes repeating keep the rank low and steady: the counters' walk
// predicts the bytes at level 0.
Bytes steadyInput() {
  Bytes steady;
  for (uint32_t i = 0; i < 30000; ++i) steady.push_back(static_cast<uint8_t>("abcab"[i % 5] + (i / 4096) % 3));
  return steady;
}

struct Input {
  std::string name;
  Bytes bytes;
};

std::vector<Input> inputs() {
  std::vector<Input> out;
  if (const Bytes t = realText(); !t.empty()) out.push_back({"text", prefix(t, 60000)});
  if (const Bytes e = realExecutable(); !e.empty()) out.push_back({"executable", prefix(e, 40000)});
  for (const char* name : {"Front_Center.wav", "Garden-24.bmp", "LadyBird.pgm", "LadyBird.ppm"})
    if (const MediaFile* f = media(name)) out.push_back({name, prefix(f->bytes, 40000)});
  out.push_back({"24-bit image in text", imageInText()});
  out.push_back({"steady", steadyInput()});
  return out;
}

TEST(Staged, WritesTheSingleThreadedBytesForEveryThreadCount) {
  const Planner planner = tinyPlanner();
  for (const Input& input : inputs()) {
    for (int speed : {0, 1}) {
      const ModelConfig config = speedModeConfig(speed);
      const Bytes expected = compressOn(input.bytes, config, 1, planner);
      for (int threads = 2; threads <= 8; ++threads) {
        SCOPED_TRACE(testing::Message() << input.name << ", -s" << speed << ", " << threads << " threads");
        EXPECT_EQ(firstDifference(expected, compressOn(input.bytes, config, threads, planner)), "");
      }
    }
  }
}

// The shipped plan too, where the counters are large and the ring of
// records wraps many times.
TEST(Staged, WritesTheSingleThreadedBytesInTheShippedPlan) {
  const Bytes text = prefix(realText(), 150000);
  if (text.empty()) GTEST_SKIP() << "no system text on this machine";
  for (int speed : {0, 1}) {
    const ModelConfig config = speedModeConfig(speed);
    const Planner shipped = [](int32_t memoryClass, int32_t level) { return planMemory(memoryClass, level); };
    const Bytes expected = compressOn(text, config, 1, shipped);
    for (int threads : {2, 3, 4, 5}) {
      SCOPED_TRACE(testing::Message() << "-s" << speed << ", " << threads << " threads");
      EXPECT_EQ(firstDifference(expected, compressOn(text, config, threads, shipped)), "");
    }
  }
}

// The fixtures reach the stretches that run against the flow, so the test
// above covers them: the counters' walk at level 0 and the counters
// learning from pFinal in 24-bit images.
TEST(Staged, FixturesReachBothFeedbackStretches) {
  StagedReport image, walk;
  const Bytes mixed = imageInText();
  compressOn(mixed, speedModeConfig(1), 4, tinyPlanner(), &image);
  EXPECT_EQ(image.symbols, mixed.size() + 1);
  EXPECT_GT(image.feedbackSymbols, 500u);
  EXPECT_GE(image.feedbackStretches, 1u);
  EXPECT_EQ(image.walkSymbols, 0u);  // level 1 has no walk

  compressOn(steadyInput(), speedModeConfig(0), kStagedStages, tinyPlanner(), &walk);
  EXPECT_GT(walk.walkSymbols, 0u);
  EXPECT_EQ(walk.feedbackSymbols, 0u);
  ASSERT_EQ(walk.threads.size(), static_cast<std::size_t>(kStagedStages));
  for (const auto& t : walk.threads) EXPECT_LT(t.firstStage, t.endStage);
}

// A failure inside any stage, while the others run ahead or wait on it,
// stops every thread and is the error the call ends with.
TEST(Staged, AFailureInAnyStageEndsTheRunWithIt) {
  const Bytes input = prefix(realText().empty() ? steadyInput() : realText(), 20000);
  for (int speed : {0, 1}) {
    for (int threads : {2, 3, 4, 5}) {
      for (int stage = 0; stage < kStagedStages; ++stage) {
        for (uint32_t at : {1u, 9000u}) {
          SCOPED_TRACE(testing::Message()
                       << "-s" << speed << ", " << threads << " threads, stage " << stage << " fails at symbol " << at);
          const ModelConfig config = speedModeConfig(speed);
          const std::unique_ptr<Model> model = allocateModel(config, tinyPlanner()(0, config.modelLevel));
          MemorySource in(input);
          MemorySink out;
          Reader reader(in);
          Writer writer(out);
          StagedHooks hooks;
          hooks.beforeRun = [&](int s, uint32_t symbol) {
            if (s == stage && symbol >= at) throw std::runtime_error("stage " + std::to_string(s));
          };
          try {
            encodeStaged(*model, reader, writer, CodingOptions{}, threads, &hooks);
            ADD_FAILURE() << "no error";
          } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "stage " + std::to_string(stage));
          }
        }
      }
    }
  }
}

// Fails after `limit` bytes.
class FailingSource final : public Source {
 public:
  FailingSource(const Bytes& bytes, std::size_t limit) : bytes_(bytes), limit_(limit) {}
  std::size_t read(uint8_t* dst, std::size_t n) override {
    if (pos_ >= limit_) throw Error(ErrorCode::InputFile);
    n = std::min(n, std::min(limit_, bytes_.size()) - pos_);
    std::copy(bytes_.begin() + pos_, bytes_.begin() + pos_ + n, dst);
    pos_ += n;
    return n;
  }

 private:
  const Bytes& bytes_;
  std::size_t limit_, pos_ = 0;
};

class FailingSink final : public Sink {
 public:
  explicit FailingSink(std::size_t limit) : limit_(limit) {}
  void write(const uint8_t* src, std::size_t n) override {
    if (bytes.size() + n > limit_) throw Error(ErrorCode::OutputFile);
    bytes.insert(bytes.end(), src, src + n);
  }
  Bytes bytes;

 private:
  std::size_t limit_;
};

// Records every progress call; the second throws or cancels when asked.
class Listener final : public ProgressListener {
 public:
  enum Mode { Records, Throws, Cancels };
  explicit Listener(Mode mode) : mode_(mode) {}
  void onStart(Direction) override { calls.push_back({0, 0}); }
  bool onProgress(Direction, uint64_t in, uint64_t out) override {
    calls.push_back({in, out});
    if (calls.size() == 3 && mode_ == Throws) throw std::runtime_error("listener");
    return calls.size() < 3 || mode_ != Cancels;
  }
  std::vector<std::pair<uint64_t, uint64_t>> calls;

 private:
  Mode mode_;
};

// The failures a run meets from outside (reading, writing, the progress
// callback, a cancel, the output limit) end it with the error of the
// single-threaded run, after the same output and the same progress calls;
// reading fails on the source's thread, the others on the mixer's.
TEST(Staged, FailuresAndProgressMatchTheSingleThreadedRun) {
  Bytes input = realText();
  while (input.size() < 140000) input = cat({input, steadyInput()});
  struct Case {
    const char* name;
    std::size_t readLimit, writeLimit;
    Listener::Mode listener;
    uint64_t progressInterval = 65536, outputLimit = 0;
    bool inSymbols = false;
  };
  const Case cases[] = {{"read fails at once", 0, SIZE_MAX, Listener::Records},
                        {"read fails later", 50000, SIZE_MAX, Listener::Records},
                        {"write fails", SIZE_MAX, 3000, Listener::Records},
                        {"write fails at the end", SIZE_MAX, 1, Listener::Records},
                        {"progress callback throws", SIZE_MAX, SIZE_MAX, Listener::Throws},
                        {"progress callback cancels", SIZE_MAX, SIZE_MAX, Listener::Cancels},
                        {"output limit", SIZE_MAX, SIZE_MAX, Listener::Records, 65536, 5000},
                        {"progress every 1000 bytes", SIZE_MAX, SIZE_MAX, Listener::Records, 1000},
                        {"progress every 4096 symbols", SIZE_MAX, SIZE_MAX, Listener::Records, 4096, 0, true}};
  for (int speed : {0, 1}) {
    const ModelConfig config = speedModeConfig(speed);
    for (const Case& c : cases) {
      auto run = [&](int threads) {
        FailingSource in(input, c.readLimit);
        FailingSink out(c.writeLimit);
        Listener listener(c.listener);
        CodingOptions options;
        options.planner = tinyPlanner();
        options.threads = threads;
        options.listener = &listener;
        options.progressInterval = c.progressInterval;
        options.progressInSymbols = c.inSymbols;
        options.outputLimit = c.outputLimit;
        std::string error;
        try {
          encodeStream(in, out, config, options);
        } catch (const std::exception& e) {
          error = e.what();
        }
        return std::tuple{error, out.bytes, listener.calls};
      };
      const auto [error, written, calls] = run(1);
      for (int threads : {2, 4}) {
        SCOPED_TRACE(testing::Message() << c.name << ", -s" << speed << ", " << threads << " threads");
        const auto [stagedError, stagedWritten, stagedCalls] = run(threads);
        EXPECT_EQ(stagedError, error);
        EXPECT_EQ(firstDifference(written, stagedWritten), "");
        EXPECT_EQ(stagedCalls, calls);
      }
    }
  }
}

}  // namespace
}  // namespace marbex::test
