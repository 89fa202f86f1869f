// Compression and decompression of whole streams.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "codec/io.h"
#include "common/config.h"

namespace marbex {

class Model;

enum class Direction { Encode, Decode };

// Receives the figures of a run. `in` and `out` are, when encoding, input
// bytes read and compressed bytes (the stream's size once its tail is
// written); when decoding, compressed bytes read and bytes written.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  // Once per stream, after its model is allocated and its header written or
  // read, before its first symbol.
  virtual void onStart(Direction) {}
  // Returning false stops the run with Error(Cancelled).
  virtual bool onProgress(Direction, uint64_t /*in*/, uint64_t /*out*/) { return true; }
};

// Replaces planMemory, for tests and fuzzing only (small rings and pools).
// The compressed format does not record the plan, so files made with a
// custom plan decode only with the same plan.
using Planner = std::function<MemoryPlan(int32_t memoryClass, int32_t modelLevel)>;

struct CodingOptions {
  ProgressListener* listener = nullptr;
  // onProgress comes each time the uncompressed bytes (read when encoding,
  // written when decoding) pass another multiple of progressInterval, at the
  // end of the symbol that passes it. With progressInSymbols it comes after
  // every progressInterval-th symbol instead (never for the encoder's end
  // symbol), as the program's console lines are specified.
  uint64_t progressInterval = 65536;
  bool progressInSymbols = false;
  uint64_t outputLimit = 0;  // writing more bytes throws Error(OutputLimit); 0: none
  uint64_t memoryLimit = 0;  // a run that needs more (runBytes) throws Error(MemoryLimit), unallocated; 0: none
  Planner planner;           // empty: planMemory
  // Compression: threads to code on. Model levels 0 and 1 use up to one
  // per stage of the staged encoder (codec/staged.h), every other
  // configuration one; 0 takes as many as the stages can use, at most the
  // cores this process may run on. The output is the same for any count.
  int threads = 1;
};

struct CodingResult {
  uint64_t inputBytes = 0;    // encode: bytes read; decode: compressed bytes read
  uint64_t outputBytes = 0;   // encode: compressed size; decode: bytes written
  bool damaged = false;       // decode: a stream did not end with its end symbol and tail
  bool trailingData = false;  // decodeStreams: bytes after the last stream are not a stream
};

MemoryPlan planFor(const ModelConfig& config, const CodingOptions& options);
// The memory a run takes: its model and the two I/O buffers of a stream call.
uint64_t runBytes(const ModelConfig& config, const MemoryPlan& plan);

// The model of a run, checked against the memory limit first; throws
// Error(MemoryLimit) or Error(Memory).
std::unique_ptr<Model> modelFor(const ModelConfig& config, const CodingOptions& options);

// Throws Error(Memory) or Error(MemoryLimit) if the model cannot be had, and
// the input or output error of a failing stream.
CodingResult encodeStream(Reader& input, Writer& output, const ModelConfig& config, const CodingOptions& options = {});
// One stream: reads exactly its header, body and tail when it is intact, so
// whatever follows stays unread. Throws Error(Format) for a header that is
// missing or invalid.
CodingResult decodeStream(Reader& input, Writer& output, const CodingOptions& options = {});
// Streams one after another until the data ends; the first must be there.
// A damaged stream ends the run (where it ends is unknown). Bytes after a
// stream that do not start a valid header set trailingData; inputBytes then
// counts the streams before them.
CodingResult decodeStreams(Reader& input, Writer& output, const CodingOptions& options = {});

// The same over a source and a sink, read in blocks and written through a
// buffer; the output is flushed at the end.
CodingResult encodeStream(Source& input, Sink& output, const ModelConfig& config, const CodingOptions& options = {});
CodingResult decodeStream(Source& input, Sink& output, const CodingOptions& options = {});

// Files. The input must be a regular file or a pipe (Error(InputFile)
// otherwise, as when it cannot be opened); the output is opened once the
// run is known to start (after the model was allocated and, decoding, the
// first header read), so every failure before it leaves an existing output
// untouched. The same file on both sides is Error(OutputFile), before the
// output is opened. A failed close of the output is an output error.
// decodeFile decodes streams that follow one another (decodeStreams).
CodingResult encodeFile(const std::string& inputPath, const std::string& outputPath, const ModelConfig& config,
                        const CodingOptions& options = {});
CodingResult decodeFile(const std::string& inputPath, const std::string& outputPath, const CodingOptions& options = {});

// True when both paths name the same existing file (also through a link).
bool sameFile(const char* a, const char* b);

}  // namespace marbex
