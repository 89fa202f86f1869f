#include "app/config.h"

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
  // Indexed unchecked: memoryClass must be 0 to 9.
  plan.megabytes = kMegabytes[memoryClass];
  plan.baseBytes = plan.megabytes * 1048576 - 38722403;
  const Ext base = ext(plan.baseBytes);
  plan.historyLength = truncI32(base * ext(0.365893f) / ext(12) - ext(65535));
  if (modelLevel == 2) {
    // 262140 is 4 * 65535, so four bytes are set aside for each of the historyLength + 65535
    // entries.
    plan.poolBytes = {plan.baseBytes - 4 * plan.historyLength - 262140, 0, 0, 0, 0};
  } else {
    plan.poolBytes = {truncI32(base * ext(0.563649f)), 2000000, truncI32(base * ext(0.070456f)), 1000000, 3000000};
  }
  return plan;
}

}  // namespace marbex
