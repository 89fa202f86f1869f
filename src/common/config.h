// Run configuration and the memory plan derived from it.
#pragma once

#include <array>
#include <cstdint>

namespace marbex {

// What a run models. Fixed before coding starts; a decoder takes it from the
// file header.
struct ModelConfig {
  int32_t modelLevel = 2;     // 0: machines A-E, counters and match model; 1: no match model; 2: machine A alone
  int32_t memoryClass = 0;    // 0..9, selects the memory plan
  int32_t hitCacheOn = 1;     // 1: bytes pass the hit cache before coding
  int32_t audioDetectOn = 0;  // 1: WAV detection and the audio delta filter
  int32_t imageDetectOn = 0;  // 1: BMP/PGM/PPM detection and image priming

  bool operator==(const ModelConfig&) const = default;
};

// The four fields that a speed switch -s0..-s3 sets at once.
ModelConfig speedModeConfig(int speedMode, int memoryClass = 0);

// Machines A to E; the plan sizes a pool for each (dmc/machine.h names them).
inline constexpr int kPoolCount = 5;

// Sizes that depend on the memory class: the history ring and the node pools.
// Everything else the model owns has a fixed size.
struct MemoryPlan {
  int32_t megabytes = 0;
  int32_t baseBytes = 0;                        // megabytes * 2^20 - 38722403: budget for history and pools
  int32_t historyLength = 0;                    // ring slots; the history array has historyLength + 65535 entries
  std::array<int32_t, kPoolCount> poolBytes{};  // 0: machine absent in this run
  // Clones a pool holds before its first renumbering. Renumbering never
  // changes an output, so small plans for tests and fuzzing start it early.
  uint32_t relayoutFrom = 1u << 16;
  // Clones the map that every machine's renumbering shares can order; below
  // relayoutFrom the pools are never renumbered. Set by sizeRelayout.
  uint32_t relayoutCapacity = 0;

  bool operator==(const MemoryPlan&) const = default;
};

MemoryPlan planMemory(int32_t memoryClass, int32_t modelLevel);

// Clones a node pool of `poolBytes` bytes holds: floor(poolBytes / 16) - 2,
// none for a pool too small to hold any.
inline uint32_t clonesFor(int32_t poolBytes) {
  return poolBytes / 16 - 2 > 0 ? static_cast<uint32_t>(poolBytes / 16 - 2) : 0;
}

// Sets relayoutCapacity from the plan's other sizes. planMemory calls it; a
// caller that changes the ring or the pools of a plan calls it again.
void sizeRelayout(MemoryPlan& plan, int32_t modelLevel);

}  // namespace marbex
