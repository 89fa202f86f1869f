// Marbex as a library: compression and decompression of streams, memory
// buffers and files with the same model and the same compressed format as the
// `marbex` program. Needs C++17; the std::span overloads come with C++20.
//
// A file compressed here is byte for byte the file that `marbex -s<mode>
// -m<class>` writes for the same input, and either can decompress the other's
// files. Decompression takes its configuration from the stream's header, so
// it needs no options besides the handling of a damaged stream.
//
// Every call is self-contained: it allocates its model (64 to 900 megabytes,
// chosen by the memory class), codes, and releases it. Calls share no state,
// so separate threads may run separate calls at the same time. A call needs
// little stack (a thread with 64 KiB runs every mode).
//
// Compressed data decodes only with a build whose floating-point results are
// identical to those of the build that compressed it (same IEEE single and
// x87 extended-precision arithmetic, no fast-math).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <iosfwd>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "marbex/status.h"
#include "marbex/version.h"

#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) >= 202002L && defined(__has_include)
#if __has_include(<span>)
#include <span>
#define MARBEX_HAS_SPAN 1
#endif
#endif

#if defined(__GNUC__)
#define MARBEX_API __attribute__((visibility("default")))
#else
#define MARBEX_API
#endif

namespace marbex {

// ErrorCode (marbex/status.h) says what went wrong; its values are those of
// the C interface's MARBEX_ERROR_* codes. The ones a call of this interface
// throws:
//   SpeedMode, MemoryClass  options out of range
//   InputFile    the input cannot be opened or read, is a stream in a failed
//                state, or is neither a regular file nor a pipe (file calls)
//   OutputFile   the output cannot be opened, written or closed, is a stream
//                in a failed state, or is the input file itself
//   Format       not a compressed stream (bad or short header)
//   Memory       the model cannot be allocated, or cannot fit the limits the
//                process can read (see Options::memoryLimit)
//   Damaged      the stream did not end with its end symbol and tail
//   Argument     a null pointer where data is needed, or an invalid option
//   TrailingData bytes after a stream that are not a stream (buffer and file
//                calls, which decode streams that follow one another)
//   Cancelled    the progress callback returned false
//   MemoryLimit  the run needs more memory than Options::memoryLimit
//   OutputLimit  the output would pass Options::outputLimit
// DecoderFiles is no longer thrown: failing files are InputFile and
// OutputFile in both directions.

// Figures of a finished call; the same numbers the program's summary lines
// show.
struct Result {
  uint64_t inputBytes = 0;   // compress: bytes read; decompress: compressed bytes read
  uint64_t outputBytes = 0;  // compress: compressed size; decompress: bytes written
  bool damaged = false;      // decompress: the stream was cut or damaged (see Options::acceptDamaged)
};

// The one exception type of the library. what() is the message the program
// prints for the failure, character for character.
class MARBEX_API Exception : public std::runtime_error {
 public:
  Exception(ErrorCode code, int systemError = 0, Result result = {});
  ErrorCode code() const noexcept { return code_; }
  // errno after the failed system call when a file could not be opened,
  // read, written or closed (as far as known), else 0.
  int systemError() const noexcept { return systemError_; }
  // What had been coded when the failure was found; for Damaged and
  // TrailingData, the figures of the whole decompression.
  const Result& result() const noexcept { return result_; }

 private:
  ErrorCode code_;
  int systemError_;
  Result result_;
};

// The program's message for a code, e.g. "Unknown Input File Format.".
MARBEX_API const char* errorMessage(ErrorCode code) noexcept;

// A progress callback: (bytes in, bytes out) -> keep going. Anything
// callable with two uint64_t converts to it; one that returns void never
// cancels.
class ProgressFunction {
 public:
  ProgressFunction() = default;
  ProgressFunction(std::nullptr_t) {}
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, ProgressFunction> &&
                                              std::is_invocable_v<F&, uint64_t, uint64_t>>>
  ProgressFunction(F f) {
    // An empty std::function or a null pointer is no callback (a lambda
    // converts to bool too, through its function pointer, but never to false).
    if constexpr (std::is_pointer_v<F> || (std::is_constructible_v<bool, F&> && !std::is_convertible_v<F&, bool>)) {
      if (!static_cast<bool>(f)) return;
    }
    if constexpr (std::is_convertible_v<std::invoke_result_t<F&, uint64_t, uint64_t>, bool>)
      fn_ = std::move(f);
    else
      fn_ = [g = std::move(f)](uint64_t in, uint64_t out) mutable {
        g(in, out);
        return true;
      };
  }
  explicit operator bool() const noexcept { return static_cast<bool>(fn_); }
  bool operator()(uint64_t in, uint64_t out) const { return fn_(in, out); }

 private:
  std::function<bool(uint64_t, uint64_t)> fn_;
};

struct Options {
  // Compression only (a decompressor reads both from the header):
  int speedMode = 3;    // 0 slowest and strongest (DMC + PPM + match) .. 3 fastest (hit cache + DMC)
  int memoryClass = 0;  // 0..9: 64, 100, 200, ... 900 megabytes of model memory
  // Compression threads; 0 lets the library choose: as many as speed modes 0
  // and 1 can use (5), at most the cores the process may run on. Other
  // speed modes, decompression and the push coders run on one. The
  // compressed bytes are the same for any count.
  int threads = 0;

  // Called once the model is allocated and the header written (compress) or
  // read (decompress), before the first symbol is coded: nothing has been
  // written before it. The buffer and file calls call it for every stream
  // they decode.
  std::function<void()> onStart;
  // Called with the figures of Result so far each time the uncompressed data
  // (read when compressing, written when decompressing) passes another
  // multiple of progressInterval bytes. Returning false stops the call with
  // ErrorCode::Cancelled; exceptions thrown here propagate out of the call.
  ProgressFunction onProgress;
  uint64_t progressInterval = 65536;
  // Counts progressInterval in coded symbols instead, as the program's
  // console lines do (the hit cache of speed mode 3 codes fewer symbols than
  // bytes); never after the compressor's end symbol.
  bool progressInSymbols = false;

  // Decompression of a stream that is cut short or damaged writes what it
  // could decode and then, by default, throws Exception(ErrorCode::Damaged)
  // carrying the Result. With acceptDamaged the call returns normally and
  // sets Result::damaged instead.
  bool acceptDamaged = false;
  // Decompression through a stream, a C stream or a read callback decodes
  // the streams that follow one another to the end of the input, as the
  // buffer and file calls do (bytes after a stream that are not a stream
  // throw TrailingData, what was decoded before them written). The input is
  // then read in blocks, and read to its end.
  bool concatenated = false;
  // Writing more than this many bytes throws OutputLimit, after the bytes up
  // to the limit (a decompression bomb stops there); 0: no limit.
  uint64_t outputLimit = 0;
  // A run whose model and buffers need more bytes (memoryNeeded,
  // streamMemory) throws MemoryLimit before anything is allocated: a
  // decompressor can refuse a stream that asks for too much; 0: no limit.
  // Apart from it, a run that cannot fit what the process may still take
  // (its address space and data limits, RLIMIT_AS and RLIMIT_DATA, and the
  // memory limit of its control group, cgroup v2 memory.max or v1
  // memory.limit_in_bytes) is refused up front with Memory. Where the
  // process cannot read a limit (another system, no /proc), the model's
  // memory is committed as it is first used, so a run in too little memory
  // may be stopped midway by the system.
  uint64_t memoryLimit = 0;
};

// ---- Streams: exactly one compressed stream -----------------------------
// Compression reads the input to its end. Decompression reads exactly the
// compressed stream when it is intact (header, body, tail) and leaves what
// follows unread, so a stream embedded in a larger file, or the next of two
// streams back to back, can be read after it (Options::concatenated decodes
// them all instead). Output is written as it is
// produced; streams are flushed at the end. A stream in a failed state is an
// InputFile or OutputFile error, as is a read or write that fails (or
// throws) on the way; the streams' own exception masks are not used.
MARBEX_API Result compress(std::istream& input, std::ostream& output, const Options& options = {});
MARBEX_API Result decompress(std::istream& input, std::ostream& output, const Options& options = {});
// The same over C streams opened in binary mode, which stay open; the output
// is flushed (fflush) at the end.
MARBEX_API Result compress(std::FILE* input, std::FILE* output, const Options& options = {});
MARBEX_API Result decompress(std::FILE* input, std::FILE* output, const Options& options = {});

// Callbacks. read(buffer, size) stores up to `size` bytes and returns how
// many, 0 only at the end of the data; write(data, size) takes all `size`
// bytes. A callback reports a failure by throwing (e.g.
// Exception(ErrorCode::InputFile)), which propagates out of the call.
// Decompression asks read for no byte beyond the stream (one byte a call).
using ReadFunction = std::function<std::size_t(uint8_t* buffer, std::size_t size)>;
using WriteFunction = std::function<void(const uint8_t* data, std::size_t size)>;
MARBEX_API Result compress(const ReadFunction& read, const WriteFunction& write, const Options& options = {});
MARBEX_API Result decompress(const ReadFunction& read, const WriteFunction& write, const Options& options = {});

// ---- Push: chunks in, chunks out ---------------------------------------
// A coder fed input in chunks of any size that hands out its output into
// buffers of any size, for event loops and bindings that cannot block on a
// stream. The bytes are those of the one-shot calls whatever the chunks.
// Each coder codes one stream; its model is allocated when it is made
// (Encoder) or when the stream's header has come (Decoder), and freed with
// it. Progress and cancelling come through Options as for the other calls.
// A call that throws leaves the coder failed: every later call throws the
// same error again (Other after an exception of a callback, which
// propagates itself), and destroying it is always safe. With
// Options::outputLimit, the bytes up to the limit come out first, as from a
// sound run, and the first call with none left to give throws OutputLimit.

// What one call did.
struct Step {
  std::size_t inputUsed = 0;      // bytes taken from the input chunk
  std::size_t outputWritten = 0;  // bytes put into the output buffer
};

class MARBEX_API Encoder {
 public:
  // Allocates the model and writes the header, handed out with the first
  // call. Throws SpeedMode, MemoryClass, Memory, MemoryLimit, Argument.
  explicit Encoder(const Options& options = {});
  ~Encoder();
  Encoder(Encoder&&) noexcept;
  Encoder& operator=(Encoder&&) noexcept;

  // Codes input and copies compressed bytes into `output`. It takes all of
  // the input unless the output fills up first; then call again with more
  // room and the rest of the input.
  Step update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize);
  // Ends the stream. True once its last byte is out; false when `output` was
  // too small for the rest: call again with more room.
  bool finish(uint8_t* output, std::size_t outputSize, std::size_t& written);
  // The same, appending to a vector: all of the input, all of the end.
  void update(const uint8_t* input, std::size_t inputSize, std::vector<uint8_t>& output);
  void finish(std::vector<uint8_t>& output);
  // The figures so far; final once finish returned true.
  Result result() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

class MARBEX_API Decoder {
 public:
  // Allocates nothing before the stream's header has come. Throws Argument.
  explicit Decoder(const Options& options = {});
  ~Decoder();
  Decoder(Decoder&&) noexcept;
  Decoder& operator=(Decoder&&) noexcept;

  // Decodes input and copies decoded bytes into `output`. When input runs
  // out it keeps its place and goes on with the next chunk. It takes no byte
  // after the stream's tail: once ended(), inputUsed tells where the stream
  // stopped in this chunk, and what follows is not the stream's. Throws
  // Format (an invalid header), Memory, MemoryLimit, Cancelled, Argument
  // (after finish), and two failures that hand out their bytes first:
  // OutputLimit, after the bytes up to the limit, and Damaged for a stream
  // damaged midway (unless Options::acceptDamaged), after the bytes decoded
  // before the damage. The call that hands out the last of them returns
  // normally, the next one throws.
  Step update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize);
  // The input is over. A stream not yet ended is cut: what can be decoded
  // is, and then it throws Damaged (unless acceptDamaged), or Format when
  // not even its header came; as with update, a call that hands out bytes
  // returns normally (false) and the next one throws. True once every byte
  // is out; false when `output` was too small: call again with more room.
  bool finish(uint8_t* output, std::size_t outputSize, std::size_t& written);
  // The same, appending to a vector; update returns the input bytes used,
  // fewer than inputSize once the stream has ended.
  std::size_t update(const uint8_t* input, std::size_t inputSize, std::vector<uint8_t>& output);
  void finish(std::vector<uint8_t>& output);
  // The stream has ended, its tail read (or damage found under
  // acceptDamaged), and every decoded byte is out.
  bool ended() const noexcept;
  // The figures so far; inputBytes counts the stream's bytes once ended().
  Result result() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// ---- Memory buffers -----------------------------------------------------
// The result is appended to `output`. Decompression decodes the streams that
// follow one another in the input, in order; bytes after a stream that are
// not a stream throw TrailingData, with what was decoded before them kept.
MARBEX_API Result compress(const uint8_t* input, std::size_t size, std::vector<uint8_t>& output,
                           const Options& options = {});
MARBEX_API Result decompress(const uint8_t* input, std::size_t size, std::vector<uint8_t>& output,
                             const Options& options = {});
// Returning the result.
MARBEX_API std::vector<uint8_t> compress(const uint8_t* input, std::size_t size, const Options& options = {});
MARBEX_API std::vector<uint8_t> decompress(const uint8_t* input, std::size_t size, const Options& options = {});
inline Result compress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, const Options& options = {}) {
  return compress(input.data(), input.size(), output, options);
}
inline Result decompress(const std::vector<uint8_t>& input, std::vector<uint8_t>& output, const Options& options = {}) {
  return decompress(input.data(), input.size(), output, options);
}
inline std::vector<uint8_t> compress(const std::vector<uint8_t>& input, const Options& options = {}) {
  return compress(input.data(), input.size(), options);
}
inline std::vector<uint8_t> decompress(const std::vector<uint8_t>& input, const Options& options = {}) {
  return decompress(input.data(), input.size(), options);
}
#ifdef MARBEX_HAS_SPAN
inline Result compress(std::span<const uint8_t> input, std::vector<uint8_t>& output, const Options& options = {}) {
  return compress(input.data(), input.size(), output, options);
}
inline Result decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output, const Options& options = {}) {
  return decompress(input.data(), input.size(), output, options);
}
inline std::vector<uint8_t> compress(std::span<const uint8_t> input, const Options& options = {}) {
  return compress(input.data(), input.size(), options);
}
inline std::vector<uint8_t> decompress(std::span<const uint8_t> input, const Options& options = {}) {
  return decompress(input.data(), input.size(), options);
}
#endif

// ---- Files --------------------------------------------------------------
// Files, as the program codes them. The input must be a regular file or a
// pipe. Every failure that can be known before the first output byte (an
// input that cannot be read, the same file twice, also through a link, an
// invalid header, memory that cannot be had) is reported before the output
// is opened, so an existing output stays untouched; the output is created or
// truncated when coding starts, and a later failure leaves what was written
// so far. Each file is opened once, so named pipes work on either side.
// decompressFile decodes streams that follow one another, as the buffer
// calls do.
MARBEX_API Result compressFile(const std::string& inputPath, const std::string& outputPath,
                               const Options& options = {});
MARBEX_API Result decompressFile(const std::string& inputPath, const std::string& outputPath,
                                 const Options& options = {});

// True when both paths name the same existing file (also through a link);
// sameFile(path, "/dev/stdout") tells whether a path is standard output.
MARBEX_API bool sameFile(const std::string& a, const std::string& b) noexcept;

// Megabytes of model memory of a memory class (64 for class 0, 100 * class
// otherwise), as the program's usage text names them; throws MemoryClass
// outside 0..9.
MARBEX_API int memoryMegabytes(int memoryClass);
// Bytes a run allocates (its model and buffers): compressing with a speed
// mode and memory class (throws SpeedMode, MemoryClass), or decompressing
// the stream whose first bytes are `header` (at least its MARBEX_HEADER_SIZE
// header bytes; throws Format for anything else).
MARBEX_API uint64_t memoryNeeded(int speedMode, int memoryClass);
MARBEX_API uint64_t streamMemory(const uint8_t* header, std::size_t size);

// The library's version, "major.minor.patch", and as MARBEX_VERSION_NUMBER
// counts it (marbex/version.h has the headers' own).
MARBEX_API const char* version() noexcept;
MARBEX_API long versionNumber() noexcept;

}  // namespace marbex
