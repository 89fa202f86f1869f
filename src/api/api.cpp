// The public C++ interface over the coding loops: adapts streams, callbacks
// and buffers to the loops' sources and sinks, turns the callbacks into a
// progress listener and every failure into marbex::Exception.
#include <cerrno>
#include <istream>
#include <new>
#include <ostream>

#include "api/bridge.h"
#include "codec/coder.h"
#include "codec/error.h"
#include "codec/format.h"
#include "codec/io.h"
#include "common/config.h"
#include "marbex/marbex.hpp"

namespace marbex {
namespace api {
namespace {

// Reads through the stream buffer, so the stream's exception mask cannot
// turn the end of the data into an exception; a buffer that throws is a read
// error. One byte at a time (sbumpc) takes from the stream no byte the
// decoder does not need.
class IstreamSource final : public Source {
 public:
  explicit IstreamSource(std::istream& in) : buf_(in.rdbuf()) {
    if (!buf_ || in.fail()) throw Error(ErrorCode::InputFile);
  }
  std::size_t read(uint8_t* dst, std::size_t n) override {
    try {
      const std::streamsize k = buf_->sgetn(reinterpret_cast<char*>(dst), static_cast<std::streamsize>(n));
      return k > 0 ? static_cast<std::size_t>(k) : 0;
    } catch (...) {
      throw Error(ErrorCode::InputFile);
    }
  }
  int readByte() override {
    try {
      const auto c = buf_->sbumpc();
      return std::istream::traits_type::eq_int_type(c, std::istream::traits_type::eof())
                 ? -1
                 : static_cast<uint8_t>(std::istream::traits_type::to_char_type(c));
    } catch (...) {
      throw Error(ErrorCode::InputFile);
    }
  }

 private:
  std::streambuf* buf_;
};

class OstreamSink final : public Sink {
 public:
  explicit OstreamSink(std::ostream& out) : buf_(out.rdbuf()) {
    if (!buf_ || out.fail()) throw Error(ErrorCode::OutputFile);
  }
  void write(const uint8_t* src, std::size_t n) override {
    bool written = false;
    try {
      written = buf_->sputn(reinterpret_cast<const char*>(src), static_cast<std::streamsize>(n)) ==
                static_cast<std::streamsize>(n);
    } catch (...) {
    }
    if (!written) throw Error(ErrorCode::OutputFile);
  }
  void sync() {
    bool synced = false;
    try {
      synced = buf_->pubsync() == 0;
    } catch (...) {
    }
    if (!synced) throw Error(ErrorCode::OutputFile);
  }

 private:
  std::streambuf* buf_;
};

class CallbackSource final : public Source {
 public:
  explicit CallbackSource(const ReadFunction& read) : read_(read) {
    if (!read_) throw Error(ErrorCode::Argument);
  }
  std::size_t read(uint8_t* dst, std::size_t n) override {
    const std::size_t k = read_(dst, n);
    if (k > n) throw Error(ErrorCode::Argument);  // more than it was given room for
    return k;
  }
  int readByte() override {
    uint8_t b;
    return read(&b, 1) ? b : -1;
  }

 private:
  const ReadFunction& read_;
};

class CallbackSink final : public Sink {
 public:
  explicit CallbackSink(const WriteFunction& write) : write_(write) {
    if (!write_) throw Error(ErrorCode::Argument);
  }
  void write(const uint8_t* src, std::size_t n) override { write_(src, n); }

 private:
  const WriteFunction& write_;
};

// Appends to a caller's vector.
class VectorSink final : public Sink {
 public:
  explicit VectorSink(std::vector<uint8_t>& v) : v_(v) {}
  void write(const uint8_t* src, std::size_t n) override { v_.insert(v_.end(), src, src + n); }

 private:
  std::vector<uint8_t>& v_;
};

std::FILE* checked(std::FILE* f) {
  if (!f) throw Error(ErrorCode::Argument);
  return f;
}

CodingResult encodeBetween(Source& source, Sink& sink, const ModelConfig& config, const CodingOptions& coding) {
  Reader in(source);
  Writer out(sink);
  return encodeStream(in, out, config, coding);
}

// One stream, read byte by byte so that nothing after its tail is taken, or
// all the streams to the end of the data, read in blocks.
CodingResult decodeBetween(Source& source, Sink& sink, const CodingOptions& coding, bool concatenated) {
  Reader in(source, concatenated ? Reader::Buffered : Reader::Exact);
  Writer out(sink);
  const CodingResult r = concatenated ? decodeStreams(in, out, coding) : decodeStream(in, out, coding);
  out.flush();
  return r;
}

}  // namespace

ModelConfig configFor(const Options& options) {
  if (options.speedMode < 0 || options.speedMode > 3) throw Exception(ErrorCode::SpeedMode);
  if (options.memoryClass < 0 || options.memoryClass > 9) throw Exception(ErrorCode::MemoryClass);
  return speedModeConfig(options.speedMode, options.memoryClass);
}

CodingOptions codingOptions(const Options& options, Listener& listener) {
  if (options.threads < 0 || options.progressInterval == 0) throw Error(ErrorCode::Argument);
  CodingOptions c;
  c.listener = &listener;
  c.progressInterval = options.progressInterval;
  c.progressInSymbols = options.progressInSymbols;
  c.outputLimit = options.outputLimit;
  c.memoryLimit = options.memoryLimit;
  c.threads = options.threads;  // 0: the library's choice; decompression runs on one
  return c;
}

CodingResult encodeInto(const uint8_t* input, std::size_t size, Writer& output, const Options& options) {
  if (!input && size) throw Error(ErrorCode::Argument);
  const ModelConfig config = configFor(options);
  Listener listener(options);
  Reader in(input, size);
  return encodeStream(in, output, config, codingOptions(options, listener));
}

CodingResult decodeInto(const uint8_t* input, std::size_t size, Writer& output, const Options& options) {
  if (!input && size) throw Error(ErrorCode::Argument);
  Listener listener(options);
  Reader in(input, size);
  return decodeStreams(in, output, codingOptions(options, listener));
}

}  // namespace api

Exception::Exception(ErrorCode code, int systemError, Result result)
    : std::runtime_error(statusMessage(static_cast<int>(code))),
      code_(code),
      systemError_(systemError),
      result_(result) {}

const char* errorMessage(ErrorCode code) noexcept { return statusMessage(static_cast<int>(code)); }

Result compress(std::istream& input, std::ostream& output, const Options& options) {
  const ModelConfig config = api::configFor(options);
  api::Listener listener(options);
  return api::run(options, [&] {
    const CodingOptions coding = api::codingOptions(options, listener);
    api::IstreamSource source(input);
    api::OstreamSink sink(output);
    const CodingResult r = api::encodeBetween(source, sink, config, coding);
    sink.sync();
    return r;
  });
}

Result decompress(std::istream& input, std::ostream& output, const Options& options) {
  api::Listener listener(options);
  return api::run(options, [&] {
    const CodingOptions coding = api::codingOptions(options, listener);
    api::IstreamSource source(input);
    api::OstreamSink sink(output);
    const CodingResult r = api::decodeBetween(source, sink, coding, options.concatenated);
    sink.sync();
    return r;
  });
}

Result compress(std::FILE* input, std::FILE* output, const Options& options) {
  const ModelConfig config = api::configFor(options);
  api::Listener listener(options);
  return api::run(options, [&] {
    const CodingOptions coding = api::codingOptions(options, listener);
    FileSource source(api::checked(input));
    FileSink sink(api::checked(output));
    const CodingResult r = api::encodeBetween(source, sink, config, coding);
    if (std::fflush(output) != 0) throw Error(ErrorCode::OutputFile, errno);
    return r;
  });
}

Result decompress(std::FILE* input, std::FILE* output, const Options& options) {
  api::Listener listener(options);
  return api::run(options, [&] {
    const CodingOptions coding = api::codingOptions(options, listener);
    FileSource source(api::checked(input));
    FileSink sink(api::checked(output));
    const CodingResult r = api::decodeBetween(source, sink, coding, options.concatenated);
    if (std::fflush(output) != 0) throw Error(ErrorCode::OutputFile, errno);
    return r;
  });
}

Result compress(const ReadFunction& read, const WriteFunction& write, const Options& options) {
  const ModelConfig config = api::configFor(options);
  api::Listener listener(options);
  return api::run(options, [&] {
    const CodingOptions coding = api::codingOptions(options, listener);
    api::CallbackSource source(read);
    api::CallbackSink sink(write);
    return api::encodeBetween(source, sink, config, coding);
  });
}

Result decompress(const ReadFunction& read, const WriteFunction& write, const Options& options) {
  api::Listener listener(options);
  return api::run(options, [&] {
    const CodingOptions coding = api::codingOptions(options, listener);
    api::CallbackSource source(read);
    api::CallbackSink sink(write);
    return api::decodeBetween(source, sink, coding, options.concatenated);
  });
}

Result compress(const uint8_t* input, std::size_t size, std::vector<uint8_t>& output, const Options& options) {
  api::VectorSink sink(output);
  return api::run(options, [&] {
    Writer out(sink);
    const CodingResult r = api::encodeInto(input, size, out, options);
    out.flush();
    return r;
  });
}

Result decompress(const uint8_t* input, std::size_t size, std::vector<uint8_t>& output, const Options& options) {
  api::VectorSink sink(output);
  return api::run(options, [&] {
    Writer out(sink);
    const CodingResult r = api::decodeInto(input, size, out, options);
    out.flush();  // also what came before damage or trailing bytes
    return r;
  });
}

std::vector<uint8_t> compress(const uint8_t* input, std::size_t size, const Options& options) {
  std::vector<uint8_t> out;
  compress(input, size, out, options);
  return out;
}

std::vector<uint8_t> decompress(const uint8_t* input, std::size_t size, const Options& options) {
  std::vector<uint8_t> out;
  decompress(input, size, out, options);
  return out;
}

Result compressFile(const std::string& inputPath, const std::string& outputPath, const Options& options) {
  const ModelConfig config = api::configFor(options);
  api::Listener listener(options);
  return api::run(options,
                  [&] { return encodeFile(inputPath, outputPath, config, api::codingOptions(options, listener)); });
}

Result decompressFile(const std::string& inputPath, const std::string& outputPath, const Options& options) {
  api::Listener listener(options);
  return api::run(options, [&] { return decodeFile(inputPath, outputPath, api::codingOptions(options, listener)); });
}

bool sameFile(const std::string& a, const std::string& b) noexcept { return marbex::sameFile(a.c_str(), b.c_str()); }

int memoryMegabytes(int memoryClass) {
  if (memoryClass < 0 || memoryClass > 9) throw Exception(ErrorCode::MemoryClass);
  return planMemory(memoryClass, 2).megabytes;
}

uint64_t memoryNeeded(int speedMode, int memoryClass) {
  Options o;
  o.speedMode = speedMode;
  o.memoryClass = memoryClass;
  const ModelConfig config = api::configFor(o);
  return runBytes(config, planMemory(config.memoryClass, config.modelLevel));
}

uint64_t streamMemory(const uint8_t* header, std::size_t size) {
  if (!header && size) throw Exception(ErrorCode::Argument);
  HeaderParser parser;
  for (std::size_t i = 0; i < size && parser.state() == HeaderParser::Incomplete; ++i) parser.feed(header[i]);
  if (parser.state() != HeaderParser::Complete) throw Exception(ErrorCode::Format);
  const ModelConfig& config = parser.config();
  return runBytes(config, planMemory(config.memoryClass, config.modelLevel));
}

const char* version() noexcept { return MARBEX_VERSION_STRING; }
long versionNumber() noexcept { return MARBEX_VERSION_NUMBER; }

}  // namespace marbex
