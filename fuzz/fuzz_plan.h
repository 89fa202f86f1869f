// Small memory plans for the fuzz targets. The memory class recorded in the
// header picks the ring length and pool size, so every class value a header
// can hold also selects a different ring: wraps and match-tree rebuilds
// happen within a few hundred symbols and small pools fill up, without the
// tens of MiB a real plan reserves. A rebuild clears both tree arrays, fixed
// prefix included, so much shorter rings would spend each execution clearing.
// Renumbering starts after 64 clones instead of 65,536, so the pools that
// can clone that far are reordered too.
#pragma once

#include <cstdint>

#include "codec/coder.h"
#include "common/config.h"

namespace marbex::fuzz {

inline MemoryPlan fuzzPlan(int32_t memoryClass, int32_t modelLevel) {
  static constexpr int32_t kRing[10] = {255, 256, 257, 300, 511, 1000, 2048, 4096, 65536, 100000};
  static constexpr int32_t kPool[10] = {4096, 32, 65536, 1 << 20, 4096, 65536, 1 << 20, 4096, 65536, 1 << 20};
  MemoryPlan plan = planMemory(memoryClass, modelLevel);
  plan.historyLength = kRing[memoryClass];
  for (int32_t& pool : plan.poolBytes)
    if (pool > 0) pool = kPool[memoryClass];
  plan.relayoutFrom = 64;
  sizeRelayout(plan, modelLevel);
  return plan;
}

inline CodingOptions fuzzOptions() {
  CodingOptions options;
  options.planner = fuzzPlan;
  return options;
}

}  // namespace marbex::fuzz
