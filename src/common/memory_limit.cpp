#include "common/memory_limit.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#if defined(__linux__)
#include <sys/resource.h>
#endif

namespace marbex {
namespace {

std::optional<uint64_t> readNumber(const std::string& path) {
  std::ifstream f(path);
  std::string word;
  if (!(f >> word)) return std::nullopt;
  if (word == "max") return std::nullopt;  // cgroup v2: no limit
  try {
    std::size_t used = 0;
    const unsigned long long v = std::stoull(word, &used);
    if (used != word.size()) return std::nullopt;
    // cgroup v1 writes "no limit" as a number near 2^63.
    if (v >= (1ull << 62)) return std::nullopt;
    return v;
  } catch (...) {
    return std::nullopt;
  }
}

void keepSmaller(std::optional<uint64_t>& a, std::optional<uint64_t> b) {
  if (b && (!a || *b < *a)) a = b;
}

// A field of /proc/self/status in bytes ("VmSize:   1234 kB").
std::optional<uint64_t> statusBytes(const char* key) {
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(f, line)) {
    if (line.compare(0, prefix.size(), prefix) != 0) continue;
    std::istringstream in(line.substr(prefix.size()));
    uint64_t kb;
    if (in >> kb) return kb * 1024;
  }
  return std::nullopt;
}

// The smallest limit of the group at `group` below the hierarchy mounted at
// `mount`, and of every group above it.
std::optional<uint64_t> limitOnThePath(const std::string& mount, std::string group, const char* file) {
  std::optional<uint64_t> limit;
  while (true) {
    keepSmaller(limit, readNumber(mount + group + "/" + file));
    if (group.empty() || group == "/") break;
    const std::size_t slash = group.find_last_of('/');
    group = slash == std::string::npos ? "" : group.substr(0, slash);
  }
  return limit;
}

}  // namespace

std::optional<uint64_t> cgroupMemoryLimit(const std::string& root) {
  // Group paths by hierarchy: "0" is cgroup v2, a v1 line names "memory".
  std::ifstream groups(root + "/proc/self/cgroup");
  std::string v2Group, v1Group;
  bool haveV2 = false, haveV1 = false;
  for (std::string line; std::getline(groups, line);) {
    const std::size_t a = line.find(':'), b = line.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) continue;
    const std::string id = line.substr(0, a), controllers = line.substr(a + 1, b - a - 1);
    const std::string path = line.substr(b + 1);
    if (id == "0" && controllers.empty()) {
      v2Group = path;
      haveV2 = true;
    }
    std::istringstream list(controllers);
    for (std::string c; std::getline(list, c, ',');)
      if (c == "memory") {
        v1Group = path;
        haveV1 = true;
      }
  }
  // Where the hierarchies are mounted, and which group each mount shows at
  // its top (a container sees its own group as the root).
  std::ifstream mounts(root + "/proc/self/mountinfo");
  std::optional<uint64_t> limit;
  for (std::string line; std::getline(mounts, line);) {
    std::istringstream in(line);
    std::vector<std::string> fields;
    for (std::string w; in >> w;) fields.push_back(w);
    // id parent device root mount-point options [optional...] - type source super-options
    const auto dash = std::find(fields.begin(), fields.end(), "-");
    if (dash - fields.begin() < 5 || fields.end() - dash < 4) continue;
    const std::string& top = fields[3];
    const std::string& point = fields[4];
    const std::string& type = dash[1];
    const std::string& options = dash[3];
    const bool v2 = type == "cgroup2" && haveV2;
    const bool v1 = type == "cgroup" && haveV1 && ("," + options + ",").find(",memory,") != std::string::npos;
    if (!v2 && !v1) continue;
    std::string group = v2 ? v2Group : v1Group;
    if (top != "/" && group.compare(0, top.size(), top) == 0) group = group.substr(top.size());
    keepSmaller(limit,
                limitOnThePath(root + point, group == "/" ? "" : group, v2 ? "memory.max" : "memory.limit_in_bytes"));
  }
  return limit;
}

MemoryRoom memoryRoom() {
  MemoryRoom room;
#if defined(__linux__)
  auto roomUnder = [](int resource, const char* usageKey) -> std::optional<uint64_t> {
    struct rlimit r;
    if (getrlimit(resource, &r) != 0 || r.rlim_cur == RLIM_INFINITY) return std::nullopt;
    const uint64_t used = statusBytes(usageKey).value_or(0);
    return r.rlim_cur > used ? r.rlim_cur - used : 0;
  };
  keepSmaller(room.addressSpace, roomUnder(RLIMIT_AS, "VmSize"));
  keepSmaller(room.addressSpace, roomUnder(RLIMIT_DATA, "VmData"));
  if (const std::optional<uint64_t> limit = cgroupMemoryLimit()) {
    const uint64_t used = statusBytes("VmRSS").value_or(0);
    room.resident = *limit > used ? *limit - used : 0;
  }
#endif
  return room;
}

}  // namespace marbex
