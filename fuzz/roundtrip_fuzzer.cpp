// Arbitrary input compressed, decompressed and compared. The first byte picks
// the speed mode (bits 0-1) and the memory class (the rest, modulo 10), which
// in these runs selects a small ring and pool (fuzz_plan.h); the remaining
// bytes are the data. The data is also compressed on 2 to 4 threads (by the
// input's length), which must write the very same bytes. Any difference,
// or a damaged verdict on a stream the encoder wrote, aborts.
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

  marbex::CodingOptions threaded = options;
  threaded.threads = 2 + static_cast<int>(size % 3);
  marbex::MemorySource again(data + 1, size - 1);
  marbex::MemorySink staged;
  const marbex::CodingResult t = marbex::encodeStream(again, staged, config, threaded);
  if (t.inputBytes != e.inputBytes || t.outputBytes != e.outputBytes) std::abort();
  if (staged.bytes != compressed.bytes) std::abort();

  marbex::MemorySource packed(compressed.bytes);
  marbex::MemorySink restored;
  const marbex::CodingResult d = marbex::decodeStream(packed, restored, options);
  if (d.damaged || d.inputBytes != compressed.bytes.size()) std::abort();
  if (restored.bytes.size() != size - 1) std::abort();
  for (std::size_t i = 0; i + 1 < size; ++i)
    if (restored.bytes[i] != data[i + 1]) std::abort();
  return 0;
}
