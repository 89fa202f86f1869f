// Compression and decompression of whole streams.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "codec/io.h"
#include "common/config.h"

namespace marbex {

enum class Direction { Encode, Decode };

// Receives the figures the console lines show. `in` and `out` are, when
// encoding, input bytes read and compressed bytes (12 + body bytes); when
// decoding, compressed bytes read and bytes written.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void onStart(Direction) {}
  virtual void onProgress(Direction, uint64_t /*in*/, uint64_t /*out*/) {}
  virtual void onFinish(Direction, uint64_t /*in*/, uint64_t /*out*/) {}
};

// Replaces planMemory, for tests and fuzzing only (small rings and pools).
// The compressed format does not record the plan, so files made with a
// custom plan decode only with the same plan.
using Planner = std::function<MemoryPlan(int32_t memoryClass, int32_t modelLevel)>;

struct CodingOptions {
  ProgressListener* listener = nullptr;
  Planner planner;  // empty: planMemory
};

struct CodingResult {
  uint64_t inputBytes = 0;   // encode: bytes read; decode: compressed bytes read
  uint64_t outputBytes = 0;  // encode: compressed size; decode: bytes written
  bool damaged = false;      // decode: the stream did not end with its end symbol
  uint64_t symbols = 0;      // symbols coded, the end symbol included
};

// Throws Error(Memory) if the model cannot be allocated, and the input or
// output error of a failing stream.
CodingResult encodeStream(Source& input, Sink& output, const ModelConfig& config, const CodingOptions& options = {});
// Throws Error(Format) for a header that is missing or invalid.
CodingResult decodeStream(Source& input, Sink& output, const CodingOptions& options = {});

// Convenience over files, as the command line uses them. Opening failures
// throw Error(InputFile)/Error(OutputFile) when encoding and
// Error(DecoderFiles) when decoding; a failed close of the output is an
// output error.
CodingResult encodeFile(const std::string& inputPath, const std::string& outputPath, const ModelConfig& config,
                        const CodingOptions& options = {});
CodingResult decodeFile(const std::string& inputPath, const std::string& outputPath, const CodingOptions& options = {});

}  // namespace marbex
