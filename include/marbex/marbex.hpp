// Marbex as a library: compression and decompression of streams, memory
// buffers and files with the same model and the same compressed format as the
// `marbex` program.
//
// A file compressed here is byte for byte the file that `marbex -s<mode>
// -m<class>` writes for the same input, and either can decompress the other's
// files. Decompression takes its configuration from the stream's header, so
// it needs no options besides the handling of a damaged stream.
//
// Every call is self-contained: it allocates its model (64 to 900 megabytes,
// chosen by the memory class), codes, and releases it. Calls share no state,
// so separate threads may run separate calls at the same time.
//
// Compressed data decodes only with a build whose floating-point results are
// identical to those of the build that compressed it (same IEEE single and
// x87 extended-precision arithmetic, no fast-math).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#if defined(__GNUC__)
#define MARBEX_API __attribute__((visibility("default")))
#else
#define MARBEX_API
#endif

namespace marbex {

// What went wrong. The values are those of the C interface's MARBEX_ERROR_*
// codes (marbex/marbex.h).
enum class ErrorCode : int {
  SpeedMode = 1,     // speed mode outside 0..3: "unknown speed mode switch."
  MemoryClass = 2,   // memory class outside 0..9: "unknown memory switch."
  InputFile = 3,     // the input cannot be opened or read: "file input error."
  OutputFile = 4,    // the output cannot be opened, written or closed, or it is
                     // the input file itself: "file output error."
  DecoderFiles = 5,  // decompression cannot open its files: "File Input/Output Error."
  Format = 6,        // not a compressed stream (bad or short header): "Unknown Input File Format."
  Memory = 7,        // the model cannot be allocated: "Memory Allocation failed."
  Damaged = 8,       // the stream did not end with its end symbol: "Decoded file seems to be damaged!"
};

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
  // read, written or closed (file functions only, as far as known), else 0.
  int systemError() const noexcept { return systemError_; }
  // What had been coded when the failure was found; for Damaged, the figures
  // of the whole (partial) decompression.
  const Result& result() const noexcept { return result_; }

 private:
  ErrorCode code_;
  int systemError_;
  Result result_;
};

// The program's message for a code, e.g. "Unknown Input File Format.".
MARBEX_API const char* errorMessage(ErrorCode code) noexcept;

struct Options {
  // Compression only (a decompressor reads both from the header):
  int speedMode = 3;    // 0 slowest and strongest (DMC + PPM + match) .. 3 fastest (hit cache + DMC)
  int memoryClass = 0;  // 0..9: 64, 100, 200, ... 900 megabytes of model memory

  // Called once the model is allocated and the header written (compress) or
  // read (decompress), before the first symbol is coded.
  std::function<void()> onStart;
  // Called every 65536 coded symbols with the figures of Result so far:
  // compress (input bytes read, compressed size so far), decompress
  // (compressed bytes read, bytes written). Not called for the last symbol
  // when compressing. Exceptions thrown here propagate out of the call.
  std::function<void(uint64_t bytesIn, uint64_t bytesOut)> onProgress;

  // Decompression of a stream that is cut short or damaged writes what it
  // could decode and then, by default, throws Exception(ErrorCode::Damaged)
  // carrying the Result. With acceptDamaged the call returns normally and
  // sets Result::damaged instead.
  bool acceptDamaged = false;
};

// Streams: the input is read to its end (compress) or as far as the
// compressed stream needs and possibly some bytes past it, in blocks
// (decompress); output is written as it is produced and the stream is
// flushed at the end. Read failures throw InputFile, write failures
// OutputFile; the streams' own exception masks are not used.
MARBEX_API Result compress(std::istream& input, std::ostream& output, const Options& options = {});
MARBEX_API Result decompress(std::istream& input, std::ostream& output, const Options& options = {});

// Memory buffers: the result is appended to `output`.
MARBEX_API Result compress(std::span<const uint8_t> input, std::vector<uint8_t>& output, const Options& options = {});
MARBEX_API Result decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output, const Options& options = {});
// Memory buffers, returning the result.
MARBEX_API std::vector<uint8_t> compress(std::span<const uint8_t> input, const Options& options = {});
MARBEX_API std::vector<uint8_t> decompress(std::span<const uint8_t> input, const Options& options = {});

// Files, as the program codes them. The output is created or truncated; a
// failed call leaves what was written so far. Naming the same file twice
// (also through a link) throws OutputFile before anything is opened, so the
// input is never truncated.
//   compressFile: allocates the model first (Memory), then opens the input
//     (InputFile) and the output (OutputFile).
//   decompressFile: opens both files (DecoderFiles), reads the header
//     (Format), then allocates the model (Memory).
MARBEX_API Result compressFile(const std::string& inputPath, const std::string& outputPath,
                               const Options& options = {});
MARBEX_API Result decompressFile(const std::string& inputPath, const std::string& outputPath,
                                 const Options& options = {});

// Megabytes of model memory of a memory class (64 for class 0, 100 * class
// otherwise); throws MemoryClass outside 0..9.
MARBEX_API int memoryMegabytes(int memoryClass);

// The library's version, "major.minor.patch".
MARBEX_API const char* version() noexcept;

}  // namespace marbex
