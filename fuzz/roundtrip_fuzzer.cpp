// Arbitrary input compressed, decompressed and compared. The first byte picks
// the speed mode (bits 0-1) and the memory class (the rest, modulo 10), which
// in these runs selects a small ring and pool (fuzz_plan.h); the remaining
// bytes are the data. Any difference, or a damaged verdict on a stream the
// encoder wrote, aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/coder.h"
#include "codec/io.h"
#include "fuzz_plan.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const int speedMode = data[0] & 3;
  const int memoryClass = (data[0] >> 2) % 10;
  const marbex::ModelConfig config = marbex::speedModeConfig(speedMode, memoryClass);
  const marbex::CodingOptions options = marbex::fuzz::fuzzOptions();

  marbex::MemorySource original(data + 1, size - 1);
  marbex::MemorySink compressed;
  const marbex::CodingResult e = marbex::encodeStream(original, compressed, config, options);
  if (e.inputBytes != size - 1 || e.outputBytes != compressed.bytes.size()) std::abort();

  marbex::MemorySource packed(compressed.bytes);
  marbex::MemorySink restored;
  const marbex::CodingResult d = marbex::decodeStream(packed, restored, options);
  if (d.damaged || d.inputBytes != compressed.bytes.size()) std::abort();
  if (restored.bytes.size() != size - 1) std::abort();
  for (std::size_t i = 0; i + 1 < size; ++i)
    if (restored.bytes[i] != data[i + 1]) std::abort();
  return 0;
}
