// What a run needs and what it may take: the footprint known before the
// model exists, the queries built on it, the memory limit option, and the
// limits the process reads from the system (resource limits, control groups).
#include <gtest/gtest.h>
#include <marbex/marbex.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <marbex/marbex.hpp>

#include "codec/coder.h"
#include "codec/format.h"
#include "codec/model.h"
#include "common/memory_limit.h"
#include "exception_code.h"
#include "support.h"

namespace {

using marbex::ErrorCode;
using marbex::test::Bytes;
using marbex::test::codeOf;
using marbex::test::TempDir;

// Every combination the header can ask for that changes what is allocated,
// with the shipped plans of two classes and small plans (with and without
// the renumbering map).
TEST(Footprint, KnownBeforeTheModelExists) {
  const marbex::Planner planners[] = {
      {}, marbex::test::smallPlanner(1000, 1 << 16), marbex::test::smallPlanner(300000, 1 << 21)};
  for (int level = 0; level <= 2; ++level)
    for (int hitCache = 0; hitCache <= 1; ++hitCache)
      for (int memoryClass : {0, 1})
        for (const auto& planner : planners) {
          marbex::ModelConfig config;
          config.modelLevel = level;
          config.memoryClass = memoryClass;
          config.hitCacheOn = hitCache;
          marbex::CodingOptions options;
          options.planner = planner;
          const marbex::MemoryPlan plan = marbex::planFor(config, options);
          const auto model = marbex::allocateModel(config, plan);
          EXPECT_EQ(marbex::Model::footprintFor(config, plan), model->footprintBytes())
              << "level " << level << " hit cache " << hitCache << " class " << memoryClass;
        }
}

TEST(Footprint, QueriesForModesAndHeaders) {
  for (int mode = 0; mode <= 3; ++mode)
    for (int memoryClass : {0, 4, 9}) {
      const uint64_t need = marbex::memoryNeeded(mode, memoryClass);
      const marbex::ModelConfig config = marbex::speedModeConfig(mode, memoryClass);
      EXPECT_EQ(need, marbex::runBytes(config, marbex::planMemory(memoryClass, config.modelLevel)));
      // Within the class's advertised megabytes, and the larger class needs more.
      EXPECT_LE(need, uint64_t(marbex::memoryMegabytes(memoryClass)) << 20) << mode << " " << memoryClass;
      if (memoryClass) {
        EXPECT_GT(need, marbex::memoryNeeded(mode, 0));
      }

      const auto header = marbex::headerBytes(config);
      EXPECT_EQ(marbex::streamMemory(header.data(), header.size()), need);
      uint64_t c = 0;
      EXPECT_EQ(marbex_memory_needed(mode, memoryClass, &c), MARBEX_OK);
      EXPECT_EQ(c, need);
      EXPECT_EQ(marbex_stream_memory(header.data(), header.size(), &c), MARBEX_OK);
      EXPECT_EQ(c, need);
    }
  const Bytes stream = marbex::compress(marbex::test::text("a whole stream"));
  EXPECT_EQ(marbex::streamMemory(stream.data(), stream.size()), marbex::memoryNeeded(3, 0)) << "more than the header";
  EXPECT_EQ(codeOf([&] { marbex::streamMemory(stream.data(), 8); }), ErrorCode::Format);
  Bytes bad = stream;
  bad[4] = 10;
  EXPECT_EQ(codeOf([&] { marbex::streamMemory(bad.data(), bad.size()); }), ErrorCode::Format);
  EXPECT_EQ(codeOf([] { marbex::memoryNeeded(4, 0); }), ErrorCode::SpeedMode);
  uint64_t c = 1;
  EXPECT_EQ(marbex_stream_memory(bad.data(), bad.size(), &c), MARBEX_ERROR_FORMAT);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(marbex_memory_needed(0, 10, &c), MARBEX_ERROR_MEMORY_CLASS);
  EXPECT_EQ(marbex_memory_needed(0, 0, nullptr), MARBEX_ERROR_ARGUMENT);
}

// A stream that asks for more than the limit is refused before its model is
// allocated or a byte is written, in every entry point.
TEST(MemoryLimit, RefusesBeforeAllocating) {
  const TempDir dir;
  const Bytes data = marbex::test::text("a stream of class 1, which needs more than class 0");
  marbex::Options s2m1;
  s2m1.speedMode = 2;
  s2m1.memoryClass = 1;
  const Bytes stream = marbex::compress(data, s2m1);
  const uint64_t need = marbex::streamMemory(stream.data(), stream.size());

  marbex::Options limited;
  limited.memoryLimit = need - 1;
  Bytes out;
  EXPECT_EQ(codeOf([&] { marbex::decompress(stream, out, limited); }), ErrorCode::MemoryLimit);
  EXPECT_TRUE(out.empty());
  marbex::test::writeFile(dir.path + "/in", stream);
  marbex::test::writeFile(dir.path + "/out", marbex::test::text("precious"));
  EXPECT_EQ(codeOf([&] { marbex::decompressFile(dir.path + "/in", dir.path + "/out", limited); }),
            ErrorCode::MemoryLimit);
  EXPECT_EQ(marbex::test::readFile(dir.path + "/out"), marbex::test::text("precious"));
  s2m1.memoryLimit = need - 1;
  EXPECT_EQ(codeOf([&] { marbex::compress(data, s2m1); }), ErrorCode::MemoryLimit);

  limited.memoryLimit = need;
  EXPECT_EQ(marbex::decompress(stream, limited), data);

  marbex_options c;
  marbex_default_options(&c);
  c.memory_limit = need - 1;
  void* block = nullptr;
  size_t size = 0;
  EXPECT_EQ(marbex_decompress_buffer(stream.data(), stream.size(), &block, &size, &c, nullptr),
            MARBEX_ERROR_MEMORY_LIMIT);
  EXPECT_EQ(block, nullptr);
  EXPECT_STREQ(marbex_error_message(MARBEX_ERROR_MEMORY_LIMIT), "the stream needs more memory than the limit allows.");
}

// The decision, against the room given: address space needs the footprint
// and the allocator's slack, resident memory the footprint.
TEST(SystemLimits, RefusedWhenTheRoomIsTooSmall) {
  const marbex::ModelConfig config = marbex::speedModeConfig(2, 0);
  const marbex::MemoryPlan plan = marbex::planMemory(0, config.modelLevel);
  const uint64_t bytes = marbex::Model::footprintFor(config, plan);
  struct Case {
    std::optional<uint64_t> addressSpace, resident;
    bool fits;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {bytes + (uint64_t{64} << 20), std::nullopt, true},
      {bytes, std::nullopt, false},       {std::nullopt, bytes, true},
      {std::nullopt, bytes - 1, false},   {bytes + (uint64_t{64} << 20), bytes - 1, false},
  };
  for (const Case& c : cases) {
    const marbex::MemoryRoom room{c.addressSpace, c.resident};
    if (c.fits) {
      EXPECT_NE(marbex::allocateModel(config, plan, room), nullptr);
    } else {
      try {
        marbex::allocateModel(config, plan, room);
        ADD_FAILURE() << "allocated";
      } catch (const marbex::Error& e) {
        EXPECT_EQ(e.code(), ErrorCode::Memory);
      }
    }
  }
}

// In a child process with a data segment limit that leaves room for class 0
// but not for class 9: class 9 is refused up front with the Memory error
// (an existing output untouched), class 0 runs. The child's exit status
// carries the findings.
TEST(SystemLimits, AClassThatCannotFitIsRefusedUpFront) {
  const TempDir dir;
  marbex::test::writeFile(dir.path + "/in", marbex::test::text("some input"));
  marbex::test::writeFile(dir.path + "/out", marbex::test::text("precious"));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::ifstream status("/proc/self/status");
    uint64_t dataKb = 0;
    for (std::string key; status >> key;)
      if (key == "VmData:") status >> dataKb;
    const uint64_t room = marbex::memoryNeeded(3, 0) + (uint64_t{96} << 20);
    const rlim_t limit = static_cast<rlim_t>(dataKb * 1024 + room);
    const struct rlimit r = {limit, limit};
    if (dataKb == 0 || setrlimit(RLIMIT_DATA, &r) != 0) _exit(10);
    int findings = 0;
    // The process reads its own limit: about `room` is left.
    const marbex::MemoryRoom now = marbex::memoryRoom();
    if (!now.addressSpace || *now.addressSpace > room || *now.addressSpace + (uint64_t{8} << 20) < room) findings |= 32;
    marbex::Options big;
    big.memoryClass = 9;
    try {
      marbex::compressFile(dir.path + "/in", dir.path + "/out", big);
      findings |= 1;
    } catch (const marbex::Exception& e) {
      if (e.code() != ErrorCode::Memory || std::string(e.what()) != "Memory Allocation failed.") findings |= 2;
    }
    if (marbex::test::readFile(dir.path + "/out") != marbex::test::text("precious")) findings |= 4;
    try {
      if (marbex::decompress(marbex::compress(marbex::test::text("fits"))) != marbex::test::text("fits")) findings |= 8;
    } catch (...) {
      findings |= 16;
    }
    _exit(findings);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 10) << "could not set the limit";
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: class 9 ran, 2: another error, 4: output touched, 8/16: class 0 failed, 32: the limit not read";
}

// Control groups as a process finds them: its group in /proc/self/cgroup,
// the hierarchies in /proc/self/mountinfo, the limits in the groups' files.
struct CgroupTree {
  TempDir dir;
  void write(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(dir.path + path).parent_path());
    std::ofstream(dir.path + path) << text;
  }
};

TEST(SystemLimits, ControlGroupLimits) {
  const std::string v2Mount = "30 20 0:26 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw\n";
  const std::string v1Mount =
      "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
      "41 36 0:37 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n";
  {  // v2: the smallest limit on the way up counts; "max" is none.
    CgroupTree t;
    t.write("/proc/self/cgroup", "0::/user.slice/app\n");
    t.write("/proc/self/mountinfo", v2Mount);
    t.write("/sys/fs/cgroup/user.slice/app/memory.max", "max\n");
    t.write("/sys/fs/cgroup/user.slice/memory.max", "104857600\n");
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), 104857600u);
    t.write("/sys/fs/cgroup/user.slice/app/memory.max", "52428800\n");
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), 52428800u);
  }
  {  // A container sees its own group at the top of the hierarchy.
    CgroupTree t;
    t.write("/proc/self/cgroup", "0::/\n");
    t.write("/proc/self/mountinfo", v2Mount);
    t.write("/sys/fs/cgroup/memory.max", "268435456\n");
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), 268435456u);
  }
  {  // A mount that shows a group's subtree: its path is cut from the group's.
    CgroupTree t;
    t.write("/proc/self/cgroup", "0::/docker/abc/worker\n");
    t.write("/proc/self/mountinfo", "30 20 0:26 /docker/abc /sys/fs/cgroup rw - cgroup2 cgroup2 rw\n");
    t.write("/sys/fs/cgroup/worker/memory.max", "max\n");
    t.write("/sys/fs/cgroup/memory.max", "1073741824\n");
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), 1073741824u);
  }
  {  // v1: the memory hierarchy's limit; "no limit" is a number near 2^63.
    CgroupTree t;
    t.write("/proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/jobs/42\n0::/\n");
    t.write("/proc/self/mountinfo", v1Mount);
    t.write("/sys/fs/cgroup/memory/jobs/42/memory.limit_in_bytes", "9223372036854771712\n");
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), std::nullopt);
    t.write("/sys/fs/cgroup/memory/jobs/memory.limit_in_bytes", "2147483648\n");
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), 2147483648u);
  }
  {  // Nothing to read: no limit known.
    CgroupTree t;
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), std::nullopt);
    t.write("/proc/self/cgroup", "0::/a\n");
    t.write("/proc/self/mountinfo", v2Mount);
    EXPECT_EQ(marbex::cgroupMemoryLimit(t.dir.path), std::nullopt);
  }
}

}  // namespace
