#include "common/config.h"

#include <algorithm>

#include "common/extended.h"

namespace marbex {

ModelConfig speedModeConfig(int speedMode, int memoryClass) {
  ModelConfig c;
  c.memoryClass = memoryClass;
  switch (speedMode) {
    case 0:
      c.modelLevel = 0;
      c.hitCacheOn = 0;
      c.audioDetectOn = 1;
      c.imageDetectOn = 1;
      break;
    case 1:
      c.modelLevel = 1;
      c.hitCacheOn = 0;
      c.audioDetectOn = 1;
      c.imageDetectOn = 1;
      break;
    case 2:
      c.modelLevel = 2;
      c.hitCacheOn = 0;
      c.audioDetectOn = 1;
      c.imageDetectOn = 1;
      break;
    default:
      c.modelLevel = 2;
      c.hitCacheOn = 1;
      c.audioDetectOn = 0;
      c.imageDetectOn = 0;
      break;
  }
  return c;
}

MemoryPlan planMemory(int32_t memoryClass, int32_t modelLevel) {
  static constexpr int32_t kMegabytes[10] = {64, 100, 200, 300, 400, 500, 600, 700, 800, 900};
  MemoryPlan plan;
  plan.megabytes = kMegabytes[memoryClass];
  plan.baseBytes = plan.megabytes * 1048576 - 38722403;
  const Ext base = ext(plan.baseBytes);
  plan.historyLength = truncI32(base * ext(0.365893f) / ext(12) - ext(65535));
  if (modelLevel == 2) {
    plan.poolBytes = {plan.baseBytes - 4 * plan.historyLength - 262140, 0, 0, 0, 0};
  } else {
    plan.poolBytes = {truncI32(base * ext(0.563649f)), 2000000, truncI32(base * ext(0.070456f)), 1000000, 3000000};
  }
  sizeRelayout(plan, modelLevel);
  return plan;
}

void sizeRelayout(MemoryPlan& plan, int32_t modelLevel) {
  // The map's room comes from what the plan sets aside for the history: the
  // ring keeps one byte per entry where the plan counts four, and more at
  // level 1 where no match tree is kept; at level 2 the counters' share is
  // free as well.
  const int64_t hl = plan.historyLength;
  const int64_t budget = modelLevel == 0 ? 3 * hl : modelLevel == 1 ? 8 * hl : 3 * hl + (16 << 20);
  const int machines = modelLevel == 2 ? 1 : kPoolCount;
  uint32_t clones = 0;
  for (int k = 0; k < machines; ++k) clones = std::max(clones, clonesFor(plan.poolBytes[k]));
  const uint32_t capacity = static_cast<uint32_t>(std::min<int64_t>(clones, budget / 4));
  plan.relayoutCapacity = capacity;
}

}  // namespace marbex
