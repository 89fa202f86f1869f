// Helpers shared by the tests: in-memory round trips, small model plans,
// files that ship with the machine, and running the built program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/config.h"
#include "codec/coder.h"

namespace marbex::test {

using Bytes = std::vector<uint8_t>;

Bytes compress(const Bytes& input, const ModelConfig& config, const Planner& planner = {});
struct Decoded {
  Bytes bytes;
  bool damaged = false;
};
Decoded decompress(const Bytes& compressed, const Planner& planner = {});

// Which media regions the detection alone opens over `input`: shows that a
// fixture really exercises the region it is meant to.
struct MediaSeen {
  bool audio8 = false, audio16 = false, image8 = false, image24 = false;
};
MediaSeen scanMedia(const Bytes& input);

// A plan with a ring of `historyLength` slots and pools of `poolBytes` bytes
// for every machine the level uses: makes ring wraps and full pools cheap.
Planner smallPlanner(int32_t historyLength, int32_t poolBytes = 1 << 20);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes randomBytes(std::size_t n, uint32_t seed);
// The first of `candidates` that exists and is not empty.
std::optional<std::string> firstExisting(const std::vector<std::string>& candidates);
// A real text (licence texts shipped with the system, concatenated) and a
// real executable; empty when the machine has none.
Bytes realText();
Bytes realExecutable();

// A fresh empty directory for the calling test.
std::string tempDir();

struct RunResult {
  int status = -1;
  std::string out;  // standard output
};
// Runs the built marbex with `args` (no shell involved) in `workDir`.
RunResult runMarbex(const std::vector<std::string>& args, const std::string& workDir = ".");

}  // namespace marbex::test
