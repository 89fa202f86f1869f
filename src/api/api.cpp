// The public C++ interface over the coding loops: adapts streams and buffers
// to the loops' sources and sinks, turns the callbacks into a progress
// listener and every failure into marbex::Exception.
#include <sys/stat.h>

#include <cerrno>
#include <istream>
#include <new>
#include <ostream>

#include "codec/coder.h"
#include "codec/error.h"
#include "codec/io.h"
#include "common/config.h"
#include "marbex/marbex.hpp"

#ifndef MARBEX_VERSION_STRING
#define MARBEX_VERSION_STRING "unknown"
#endif

namespace marbex {
namespace {

class CallbackListener final : public ProgressListener {
 public:
  explicit CallbackListener(const Options& options) : options_(options) {}
  void onStart(Direction) override {
    if (options_.onStart) options_.onStart();
  }
  void onProgress(Direction, uint64_t in, uint64_t out) override {
    if (options_.onProgress) options_.onProgress(in, out);
  }

 private:
  const Options& options_;
};

// Reads through the stream buffer, so the stream's exception mask cannot
// turn the end of the data into an exception.
class IstreamSource final : public Source {
 public:
  explicit IstreamSource(std::istream& in) : in_(in) {}
  std::size_t read(uint8_t* dst, std::size_t n) override {
    std::streambuf* buf = in_.rdbuf();
    if (!buf) throw Exception(ErrorCode::InputFile);
    try {
      const std::streamsize k = buf->sgetn(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
      return k > 0 ? static_cast<std::size_t>(k) : 0;
    } catch (...) {
      throw Exception(ErrorCode::InputFile);
    }
  }

 private:
  std::istream& in_;
};

class OstreamSink final : public Sink {
 public:
  explicit OstreamSink(std::ostream& out) : out_(out) {}
  void write(const uint8_t* src, std::size_t n) override {
    std::streambuf* buf = out_.rdbuf();
    bool written = false;
    try {
      written = buf && buf->sputn(reinterpret_cast<const char*>(src), static_cast<std::streamsize>(n)) ==
                           static_cast<std::streamsize>(n);
    } catch (...) {
    }
    if (!written) throw Exception(ErrorCode::OutputFile);
  }
  void flush() {
    bool flushed = false;
    try {
      flushed = out_.rdbuf() && out_.rdbuf()->pubsync() == 0;
    } catch (...) {
    }
    if (!flushed) throw Exception(ErrorCode::OutputFile);
  }

 private:
  std::ostream& out_;
};

// Appends to a caller's vector; MemorySink owns its bytes.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<uint8_t>& v) : v_(v) {}
  void write(const uint8_t* src, std::size_t n) override { v_.insert(v_.end(), src, src + n); }

 private:
  std::vector<uint8_t>& v_;
};

ErrorCode publicCode(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InputFile:
      return ErrorCode::InputFile;
    case ErrorKind::OutputFile:
      return ErrorCode::OutputFile;
    case ErrorKind::DecoderFiles:
      return ErrorCode::DecoderFiles;
    case ErrorKind::Format:
      return ErrorCode::Format;
    case ErrorKind::Memory:
      return ErrorCode::Memory;
  }
  return ErrorCode::Format;
}

ModelConfig configFor(const Options& options) {
  if (options.speedMode < 0 || options.speedMode > 3) throw Exception(ErrorCode::SpeedMode);
  if (options.memoryClass < 0 || options.memoryClass > 9) throw Exception(ErrorCode::MemoryClass);
  return speedModeConfig(options.speedMode, options.memoryClass);
}

// Runs one coding call and maps what the loops throw. For file calls errno
// is kept for open, write and close failures.
template <class Call>
Result guarded(Call&& call, bool files = false) {
  if (files) errno = 0;
  CodingResult r;
  try {
    r = call();
  } catch (const Error& e) {
    const bool system = files && e.kind() != ErrorKind::Format && e.kind() != ErrorKind::Memory;
    throw Exception(publicCode(e.kind()), system ? errno : 0);
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::Memory);
  }
  return {r.inputBytes, r.outputBytes, r.damaged};
}

Result checkDamage(const Result& r, const Options& options) {
  if (r.damaged && !options.acceptDamaged) throw Exception(ErrorCode::Damaged, 0, r);
  return r;
}

CodingOptions codingOptions(CallbackListener& listener) {
  CodingOptions c;
  c.listener = &listener;
  return c;
}

// True when both paths name the same existing file (also through a link).
bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

Exception::Exception(ErrorCode code, int systemError, Result result)
    : std::runtime_error(errorMessage(code)), code_(code), systemError_(systemError), result_(result) {}

const char* errorMessage(ErrorCode code) noexcept {
  switch (code) {
    case ErrorCode::SpeedMode:
      return "unknown speed mode switch.";
    case ErrorCode::MemoryClass:
      return "unknown memory switch.";
    case ErrorCode::InputFile:
      return marbex::errorMessage(ErrorKind::InputFile);
    case ErrorCode::OutputFile:
      return marbex::errorMessage(ErrorKind::OutputFile);
    case ErrorCode::DecoderFiles:
      return marbex::errorMessage(ErrorKind::DecoderFiles);
    case ErrorCode::Format:
      return marbex::errorMessage(ErrorKind::Format);
    case ErrorCode::Memory:
      return marbex::errorMessage(ErrorKind::Memory);
    case ErrorCode::Damaged:
      return "Decoded file seems to be damaged!";
  }
  return "unknown error.";
}

Result compress(std::istream& input, std::ostream& output, const Options& options) {
  const ModelConfig config = configFor(options);
  CallbackListener listener(options);
  IstreamSource source(input);
  OstreamSink sink(output);
  const Result r = guarded([&] { return encodeStream(source, sink, config, codingOptions(listener)); });
  sink.flush();
  return r;
}

Result decompress(std::istream& input, std::ostream& output, const Options& options) {
  CallbackListener listener(options);
  IstreamSource source(input);
  OstreamSink sink(output);
  const Result r = guarded([&] { return decodeStream(source, sink, codingOptions(listener)); });
  sink.flush();
  return checkDamage(r, options);
}

Result compress(std::span<const uint8_t> input, std::vector<uint8_t>& output, const Options& options) {
  const ModelConfig config = configFor(options);
  CallbackListener listener(options);
  MemorySource source(input.data(), input.size());
  VectorSink sink(output);
  return guarded([&] { return encodeStream(source, sink, config, codingOptions(listener)); });
}

Result decompress(std::span<const uint8_t> input, std::vector<uint8_t>& output, const Options& options) {
  CallbackListener listener(options);
  MemorySource source(input.data(), input.size());
  VectorSink sink(output);
  return checkDamage(guarded([&] { return decodeStream(source, sink, codingOptions(listener)); }), options);
}

std::vector<uint8_t> compress(std::span<const uint8_t> input, const Options& options) {
  std::vector<uint8_t> out;
  compress(input, out, options);
  return out;
}

std::vector<uint8_t> decompress(std::span<const uint8_t> input, const Options& options) {
  std::vector<uint8_t> out;
  decompress(input, out, options);
  return out;
}

Result compressFile(const std::string& inputPath, const std::string& outputPath, const Options& options) {
  const ModelConfig config = configFor(options);
  if (sameFile(inputPath, outputPath)) throw Exception(ErrorCode::OutputFile);
  CallbackListener listener(options);
  return guarded([&] { return encodeFile(inputPath, outputPath, config, codingOptions(listener)); }, true);
}

Result decompressFile(const std::string& inputPath, const std::string& outputPath, const Options& options) {
  if (sameFile(inputPath, outputPath)) throw Exception(ErrorCode::OutputFile);
  CallbackListener listener(options);
  return checkDamage(guarded([&] { return decodeFile(inputPath, outputPath, codingOptions(listener)); }, true),
                     options);
}

int memoryMegabytes(int memoryClass) {
  if (memoryClass < 0 || memoryClass > 9) throw Exception(ErrorCode::MemoryClass);
  return planMemory(memoryClass, 2).megabytes;
}

const char* version() noexcept { return MARBEX_VERSION_STRING; }

}  // namespace marbex
