// The two coding loops. Both run `codeSymbol` (codec/sequence.h) for every
// symbol, the end symbol included.
#include "codec/coder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "codec/arith.h"
#include "codec/error.h"
#include "codec/format.h"
#include "codec/model.h"
#include "codec/sequence.h"

namespace marbex {
namespace {

constexpr int kEndSymbol = 63;

struct EncodeSide {
  ArithmeticEncoder coder;
  int codeBit(float pFinal, int& value, int bitIndex) {
    const int bit = symbolBit(value, bitIndex);
    coder.encodeBit(bit, pFinal);
    return bit;
  }
};

struct DecodeSide {
  ArithmeticDecoder<Reader> coder;
  int codeBit(float pFinal, int& value, int /*bitIndex*/) {
    const int bit = coder.decodeBit(pFinal);
    value = 2 * value + bit;
    return bit;
  }
};

// When the next progress call is due: after a count of symbols or of
// uncompressed bytes. Without a listener it never is, and the loops test
// one flag per symbol.
class ProgressPace {
 public:
  ProgressPace(const CodingOptions& options, uint64_t bytesBefore)
      : listener_(options.listener),
        interval_(options.progressInterval ? options.progressInterval : 1),
        bySymbols_(options.progressInSymbols),
        next_(bySymbols_ ? interval_ : (bytesBefore / interval_ + 1) * interval_) {}
  bool active() const { return listener_ != nullptr; }
  // After symbol `symbolNumber`, with `bytes` uncompressed bytes so far.
  bool due(uint32_t symbolNumber, uint64_t bytes) const { return (bySymbols_ ? symbolNumber : bytes) >= next_; }
  bool bySymbols() const { return bySymbols_; }
  // Makes the call; throws Error(Cancelled) when the listener says stop.
  void report(Direction d, uint64_t in, uint64_t out, uint32_t symbolNumber, uint64_t bytes) {
    next_ = ((bySymbols_ ? symbolNumber : bytes) / interval_ + 1) * interval_;
    if (!listener_->onProgress(d, in, out)) throw Error(ErrorCode::Cancelled);
  }

 private:
  ProgressListener* listener_;
  uint64_t interval_;
  bool bySymbols_;
  uint64_t next_;
};

CodingResult encodeWithModel(Model& model, Reader& in, Writer& out, const CodingOptions& options) {
  const bool hitCacheOn = model.config.hitCacheOn == 1;
  if (options.listener) options.listener->onStart(Direction::Encode);
  if (options.outputLimit) out.setLimit(out.count() + options.outputLimit);
  writeHeader(out, model.config);
  EncodeSide side{ArithmeticEncoder(out)};
  ProgressPace pace(options, 0);
  uint32_t symbolNumber = 0;
  uint64_t bytesRead = 0;
  auto readSoFar = [&] { return hitCacheOn ? model.hitCache().inputBytes() : bytesRead; };

  auto code = [&](int symbol, bool endSymbol) {
    ++symbolNumber;
    const int value = model.deltaEncode(symbol);
    codeSymbol(model, side, symbolNumber, value);
    if (pace.active() && pace.bySymbols() && pace.due(symbolNumber, 0) && !endSymbol)
      pace.report(Direction::Encode, readSoFar(), kFramingBytes + side.coder.bodyBytes, symbolNumber, 0);
    model.byteUpdate(symbolNumber, value);
  };

  for (int x; (x = in.get()) >= 0;) {
    if (hitCacheOn) {
      const HitCache::Symbols s = model.hitCache().encodeByte(static_cast<uint8_t>(x));
      for (int i = 0; i < s.count; ++i) code(s.value[i], false);
    } else {
      ++bytesRead;
      code(x, false);
    }
    if (pace.active() && !pace.bySymbols() && pace.due(0, readSoFar()))
      pace.report(Direction::Encode, readSoFar(), kFramingBytes + side.coder.bodyBytes, 0, readSoFar());
  }
  if (hitCacheOn) {
    const HitCache::Symbols s = model.hitCache().flush();
    for (int i = 0; i < s.count; ++i) code(s.value[i], false);
  }
  code(kEndSymbol, true);
  side.coder.finish();
  out.flush();

  CodingResult result;
  result.inputBytes = readSoFar();
  result.outputBytes = kFramingBytes + side.coder.bodyBytes;
  return result;
}

std::unique_ptr<Model> modelFor(const ModelConfig& config, const CodingOptions& options) {
  const MemoryPlan plan = planFor(config, options);
  if (options.memoryLimit && runBytes(config, plan) > options.memoryLimit) throw Error(ErrorCode::MemoryLimit);
  return allocateModel(config, plan);
}

// One stream after its header, with `in` and `out` counted from `inStart`
// and `outStart`, the counts at the start of the call.
CodingResult decodeWithModel(Model& m, Reader& in, Writer& out, const CodingOptions& options, uint64_t inStart,
                             uint64_t outStart) {
  const bool hitCacheOn = m.config.hitCacheOn == 1;
  ProgressListener* listener = options.listener;
  if (listener) listener->onStart(Direction::Decode);
  DecodeSide side{ArithmeticDecoder<Reader>(in)};
  side.coder.start();
  ProgressPace pace(options, out.count() - outStart);

  uint32_t symbolNumber = 0;
  bool holding = false;
  int heldSymbol = 0;
  bool cutShort = false;
  auto release = [&](int symbol) {
    if (hitCacheOn)
      m.hitCache().decodeSymbol(static_cast<uint8_t>(symbol), [&out](uint8_t y) { out.put(y); });
    else
      out.put(static_cast<uint8_t>(symbol));
  };

  while (!side.coder.atEnd()) {
    // A file written by the encoder is decoded without reading past its
    // end, so a stream that needs a byte beyond it was cut. The symbols
    // released before were decoded from the file's own bytes, so a cut file
    // yields a prefix of the original, while each byte made up past the cut
    // could decode to thousands of confidently predicted symbols.
    if (side.coder.bytesPastEnd > 0 || side.coder.outOfInterval) {
      cutShort = true;
      break;
    }
    ++symbolNumber;
    const int value = codeSymbol(m, side, symbolNumber, 0);
    const int symbol = m.deltaDecode(value);
    if (holding) release(heldSymbol);
    holding = true;
    heldSymbol = symbol;
    if (pace.active() && pace.due(symbolNumber, out.count() - outStart)) {
      const uint64_t written = out.count() - outStart;
      pace.report(Direction::Decode, in.consumed() - inStart, written, symbolNumber, written);
    }
    m.byteUpdate(symbolNumber, value);
  }

  CodingResult result;
  result.inputBytes = in.consumed() - inStart;
  result.outputBytes = out.count() - outStart;
  // The bytes read in place of missing ones (0xff) often end the decode on
  // a stray end symbol, which must not pass as a complete file.
  result.damaged = cutShort || side.coder.bytesPastEnd > 0 || !holding || heldSymbol != kEndSymbol;
  return result;
}

CodingResult decodeOne(Reader& in, Writer& out, const CodingOptions& options, uint64_t inStart, uint64_t outStart) {
  const std::optional<ModelConfig> config = readHeader(in);
  if (!config) throw Error(ErrorCode::Format);
  const std::unique_ptr<Model> model = modelFor(*config, options);
  return decodeWithModel(*model, in, out, options, inStart, outStart);
}

// Opens the output when the run starts writing, and only then truncates it.
class LazyFileSink final : public Sink {
 public:
  explicit LazyFileSink(const std::string& path) : path_(path) {}
  ~LazyFileSink() override {
    if (file_) std::fclose(file_);
  }
  void open() {
    if (file_) return;
    file_ = std::fopen(path_.c_str(), "wb");
    if (!file_) throw Error(ErrorCode::OutputFile, errno);
  }
  void write(const uint8_t* src, std::size_t n) override {
    open();
    if (std::fwrite(src, 1, n, file_) != n) throw Error(ErrorCode::OutputFile, errno);
  }
  // Closes and reports whether everything buffered reached the file.
  void close() {
    open();
    std::FILE* f = file_;
    file_ = nullptr;
    if (std::fclose(f) != 0) throw Error(ErrorCode::OutputFile, errno);
  }

 private:
  const std::string& path_;
  std::FILE* file_ = nullptr;
};

// Opens the output as its stream starts, then passes the calls on.
class OpeningListener final : public ProgressListener {
 public:
  OpeningListener(LazyFileSink& sink, ProgressListener* next) : sink_(sink), next_(next) {}
  void onStart(Direction d) override {
    sink_.open();
    if (next_) next_->onStart(d);
  }
  bool onProgress(Direction d, uint64_t in, uint64_t out) override { return !next_ || next_->onProgress(d, in, out); }

 private:
  LazyFileSink& sink_;
  ProgressListener* next_;
};

struct InputFile {
  std::FILE* f = nullptr;
  struct stat st {};
  explicit InputFile(const std::string& path) {
    f = std::fopen(path.c_str(), "rb");
    if (!f) throw Error(ErrorCode::InputFile, errno);
    if (fstat(fileno(f), &st) != 0) throw Error(ErrorCode::InputFile, errno);
    // A directory opens for reading and fails at the first read; other
    // kinds of file are no data to compress.
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode))
      throw Error(ErrorCode::InputFile, S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  }
  ~InputFile() {
    if (f) std::fclose(f);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  // Naming the input as the output would truncate it before it is read.
  void refuseAsOutput(const std::string& outputPath) const {
    struct stat out;
    if (stat(outputPath.c_str(), &out) == 0 && out.st_dev == st.st_dev && out.st_ino == st.st_ino)
      throw Error(ErrorCode::OutputFile);
  }
};

}  // namespace

MemoryPlan planFor(const ModelConfig& config, const CodingOptions& options) {
  return options.planner ? options.planner(config.memoryClass, config.modelLevel)
                         : planMemory(config.memoryClass, config.modelLevel);
}

uint64_t runBytes(const ModelConfig& config, const MemoryPlan& plan) {
  return Model::footprintFor(config, plan) + 2 * kIoBlockBytes;
}

CodingResult encodeStream(Reader& input, Writer& output, const ModelConfig& config, const CodingOptions& options) {
  const std::unique_ptr<Model> model = modelFor(config, options);
  return encodeWithModel(*model, input, output, options);
}

CodingResult decodeStream(Reader& input, Writer& output, const CodingOptions& options) {
  if (options.outputLimit) output.setLimit(output.count() + options.outputLimit);
  return decodeOne(input, output, options, input.consumed(), output.count());
}

CodingResult decodeStreams(Reader& input, Writer& output, const CodingOptions& options) {
  if (options.outputLimit) output.setLimit(output.count() + options.outputLimit);
  const uint64_t inStart = input.consumed(), outStart = output.count();
  CodingResult result = decodeOne(input, output, options, inStart, outStart);
  while (!result.damaged && input.peek() >= 0) {
    try {
      result = decodeOne(input, output, options, inStart, outStart);
    } catch (const Error& e) {
      if (e.code() != ErrorCode::Format) throw;
      result.trailingData = true;
      break;
    }
  }
  return result;
}

CodingResult encodeStream(Source& input, Sink& output, const ModelConfig& config, const CodingOptions& options) {
  Reader in(input);
  Writer out(output);
  return encodeStream(in, out, config, options);
}

CodingResult decodeStream(Source& input, Sink& output, const CodingOptions& options) {
  Reader in(input);
  Writer out(output);
  const CodingResult result = decodeStream(in, out, options);
  out.flush();
  return result;
}

CodingResult encodeFile(const std::string& inputPath, const std::string& outputPath, const ModelConfig& config,
                        const CodingOptions& options) {
  InputFile input(inputPath);
  input.refuseAsOutput(outputPath);
  const std::unique_ptr<Model> model = modelFor(config, options);
  FileSource source(input.f);
  Reader in(source);
  LazyFileSink sink(outputPath);
  Writer out(sink);
  sink.open();
  const CodingResult result = encodeWithModel(*model, in, out, options);
  sink.close();
  return result;
}

CodingResult decodeFile(const std::string& inputPath, const std::string& outputPath, const CodingOptions& options) {
  InputFile input(inputPath);
  input.refuseAsOutput(outputPath);
  FileSource source(input.f);
  Reader in(source);
  LazyFileSink sink(outputPath);
  Writer out(sink);
  OpeningListener opener(sink, options.listener);
  CodingOptions opening = options;
  opening.listener = &opener;
  const CodingResult result = decodeStreams(in, out, opening);
  out.flush();
  sink.close();
  return result;
}

bool sameFile(const char* a, const char* b) {
  struct stat sa, sb;
  return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace marbex
