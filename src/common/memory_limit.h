// How much more memory the process may take, as far as it can read its
// limits: the address space and data segment limits (RLIMIT_AS,
// RLIMIT_DATA) less what the process already maps, and the memory limit of
// its control group (cgroup v2 memory.max, or v1 memory.limit_in_bytes, the
// smallest on the way up to the hierarchy's root) less what it holds
// resident. Model memory is committed lazily, so a run that cannot fit is
// better refused before it starts than killed midway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace marbex {

struct MemoryRoom {
  std::optional<uint64_t> addressSpace;  // bytes that may still be mapped
  std::optional<uint64_t> resident;      // bytes that may still be held resident
};

// Empty fields where no limit is set or none can be read (no /proc, no
// cgroup file system, another system).
MemoryRoom memoryRoom();

// The control group's memory limit for a process, read below `root` (""
// for the live system; tests pass a folder laid out like it):
// root/proc/self/cgroup, root/proc/self/mountinfo and the group's files.
std::optional<uint64_t> cgroupMemoryLimit(const std::string& root = "");

}  // namespace marbex
