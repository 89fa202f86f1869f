// The memory plan of every class and model level, and the speed switches.
#include "common/config.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "codec/model.h"

using namespace marbex;

namespace {

struct PlanRow {
  // ringBytes is derived from historyLength and is not read from the plan. The suffix 2 or 01
  // names the model levels a pool size holds for.
  int32_t memoryClass, megabytes, baseBytes, historyLength, ringBytes, poolA2, poolA01, poolC01;
};

// In every row baseBytes is megabytes * 2^20 less the same 38722403 bytes: class 0 gives 67108864
// - 38722403 = 28386461. A change to that fixed share therefore shifts all ten rows.
constexpr PlanRow kPlanTable[] = {
    {0, 64, 28386461, 799998, 3462132, 24924329, 16000000, 1999996},
    {1, 100, 66135197, 1950998, 8066132, 58069065, 37277037, 4659621},
    {2, 200, 170992797, 5148220, 20855020, 150137777, 96379918, 12047468},
    {3, 300, 275850397, 8345442, 33643908, 242206489, 155482800, 19435315},
    {4, 400, 380707997, 11542664, 46432796, 334275201, 214585681, 26823161},
    {5, 500, 485565597, 14739886, 59221684, 426343913, 273688562, 34211008},
    {6, 600, 590423197, 17937108, 72010572, 518412625, 332791443, 41598855},
    {7, 700, 695280797, 21134330, 84799460, 610481337, 391894325, 48986702},
    {8, 800, 800138397, 24331551, 97588344, 702550053, 450997206, 56374549},
    {9, 900, 904995997, 27528773, 110377232, 794618765, 510100087, 63762396},
};

TEST(PlanMemory, MachineAAloneAtLevelTwo) {
  for (const auto& row : kPlanTable) {
    const MemoryPlan plan = planMemory(row.memoryClass, 2);
    EXPECT_EQ(plan.megabytes, row.megabytes) << "class " << row.memoryClass;
    EXPECT_EQ(plan.baseBytes, row.baseBytes) << "class " << row.memoryClass;
    EXPECT_EQ(plan.historyLength, row.historyLength) << "class " << row.memoryClass;
    // The ring takes four bytes for each history position plus 65535 extra positions. For class 0
    // that is 4 * (799998 + 65535) = 3462132.
    EXPECT_EQ(4 * (int64_t(plan.historyLength) + 65535), row.ringBytes) << "class " << row.memoryClass;
    EXPECT_EQ(plan.poolBytes[kMachineA], row.poolA2) << "class " << row.memoryClass;
    // At level 2 the other machines must get no pool at all, because machine A's pool takes all
    // that the ring leaves.
    for (int k = kMachineB; k < kMachineCount; ++k)
      EXPECT_EQ(plan.poolBytes[k], 0) << "class " << row.memoryClass << " machine " << k;
    // Ring and pool spend exactly the budget.
    EXPECT_EQ(row.ringBytes + row.poolA2, row.baseBytes) << "class " << row.memoryClass;
  }
}

TEST(PlanMemory, FiveMachinesAtLevelsZeroAndOne) {
  // Both levels are checked against the same row, so a plan that tells level 0 from level 1 fails
  // here.
  for (int32_t level : {0, 1})
    for (const auto& row : kPlanTable) {
      const MemoryPlan plan = planMemory(row.memoryClass, level);
      EXPECT_EQ(plan.megabytes, row.megabytes) << "class " << row.memoryClass << " level " << level;
      EXPECT_EQ(plan.baseBytes, row.baseBytes) << "class " << row.memoryClass << " level " << level;
      EXPECT_EQ(plan.historyLength, row.historyLength) << "class " << row.memoryClass << " level " << level;
      // Listed in machine index order. Only the first and third pools grow with the class. In
      // class 0 the five add up to 23999996 bytes, less than the single pool of 24924329 at level
      // 2.
      const std::array<int32_t, kMachineCount> pools = {row.poolA01, 2000000, row.poolC01, 1000000, 3000000};
      EXPECT_EQ(plan.poolBytes, pools) << "class " << row.memoryClass << " level " << level;
    }
}

// A run's resident memory must stay within its class's megabytes plus
// 4 MiB. The model object and the tables it obtains take at most the
// megabytes themselves, which leaves the 4 MiB to the process (code,
// libraries, stack and I/O buffers take some 3.5 MiB). A model cannot hold
// less than its plan's ring and pools.
TEST(PlanMemory, EveryModelFitsItsClass) {
  for (int32_t memoryClass = 0; memoryClass < 10; ++memoryClass)
    for (int speedMode = 0; speedMode < 4; ++speedMode) {
      const ModelConfig config = speedModeConfig(speedMode, memoryClass);
      const MemoryPlan plan = planMemory(config.memoryClass, config.modelLevel);
      // The model is freed at the end of each pass, so two of these models, up to 900 MiB each,
      // are never alive together.
      const std::unique_ptr<Model> model = allocateModel(config, plan);
      const std::size_t footprint = model->footprintBytes();
      EXPECT_LE(footprint, std::size_t(plan.megabytes) << 20) << "class " << memoryClass << " -s" << speedMode;
      // A deliberately low bound: it counts one byte per history position, not the ring's four.
      // Class 0 at level 2 gives 799998 + 24924329 = 25724327.
      std::size_t planned = std::size_t(plan.historyLength);
      for (const int32_t pool : plan.poolBytes) planned += std::size_t(pool);
      EXPECT_GE(footprint, planned) << "class " << memoryClass << " -s" << speedMode;
    }
}

TEST(SpeedModeConfig, FourFieldsPerSwitch) {
  struct Case {
    int speedMode;
    int32_t modelLevel, hitCacheOn, audioDetectOn, imageDetectOn;
  };
  // Modes 2 and 3 share model level 2 and differ in the other three fields.
  const Case cases[] = {{0, 0, 0, 1, 1}, {1, 1, 0, 1, 1}, {2, 2, 0, 1, 1}, {3, 2, 1, 0, 0}};
  // Two memory classes show that the class passes through unchanged and does not affect the other
  // fields.
  for (const auto& c : cases)
    for (int memoryClass : {0, 7}) {
      const ModelConfig config = speedModeConfig(c.speedMode, memoryClass);
      EXPECT_EQ(config.modelLevel, c.modelLevel) << "-s" << c.speedMode;
      EXPECT_EQ(config.hitCacheOn, c.hitCacheOn) << "-s" << c.speedMode;
      EXPECT_EQ(config.audioDetectOn, c.audioDetectOn) << "-s" << c.speedMode;
      EXPECT_EQ(config.imageDetectOn, c.imageDetectOn) << "-s" << c.speedMode;
      EXPECT_EQ(config.memoryClass, memoryClass) << "-s" << c.speedMode;
    }
}

TEST(SpeedModeConfig, DefaultsAreSpeedModeThreeClassZero) { EXPECT_EQ(ModelConfig{}, speedModeConfig(3, 0)); }

}  // namespace
