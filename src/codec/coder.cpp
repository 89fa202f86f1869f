// The two coding loops. Both run `codeSymbol` (codec/sequence.h) for every
// symbol, the end symbol included.
#include "codec/coder.h"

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
constexpr uint32_t kProgressInterval = 65536;
// A file written by the encoder is decoded without reading past its end. A
// damaged one is given this many bytes (read as 0xff) before decoding stops.
// None: the symbols released before the first such byte was needed were
// decoded from the file's own bytes, so a cut file yields a prefix of the
// original, while each byte made up past the cut could decode to thousands
// of confidently predicted symbols.
constexpr uint32_t kPastEndAllowance = 0;

struct EncodeSide {
  ArithmeticEncoder coder;
  int codeBit(float pFinal, int& value, int bitIndex) {
    const int bit = symbolBit(value, bitIndex);
    coder.encodeBit(bit, pFinal);
    return bit;
  }
};

struct DecodeSide {
  ArithmeticDecoder coder;
  int codeBit(float pFinal, int& value, int /*bitIndex*/) {
    const int bit = coder.decodeBit(pFinal);
    value = 2 * value + bit;
    return bit;
  }
};

MemoryPlan planFor(const ModelConfig& config, const CodingOptions& options) {
  return options.planner ? options.planner(config.memoryClass, config.modelLevel)
                         : planMemory(config.memoryClass, config.modelLevel);
}

CodingResult encodeWithModel(Model& model, Source& input, Sink& output, const CodingOptions& options) {
  Reader in(input);
  Writer out(output);
  ProgressListener* listener = options.listener;
  const bool hitCacheOn = model.config.hitCacheOn == 1;
  if (listener) listener->onStart(Direction::Encode);
  writeHeader(out, model.config);
  EncodeSide side{ArithmeticEncoder(out)};
  uint32_t symbolNumber = 0;
  uint64_t symbols = 0;
  uint64_t bytesRead = 0;

  auto code = [&](int symbol, bool endSymbol) {
    ++symbolNumber;
    ++symbols;
    const int value = model.deltaEncode(symbol);
    codeSymbol(model, side, symbolNumber, value);
    if (symbolNumber % kProgressInterval == 0 && !endSymbol && listener)
      listener->onProgress(Direction::Encode, hitCacheOn ? model.hitCache().inputBytes() : bytesRead,
                           12 + side.coder.bodyBytes);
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
  }
  if (hitCacheOn) {
    const HitCache::Symbols s = model.hitCache().flush();
    for (int i = 0; i < s.count; ++i) code(s.value[i], false);
  }
  code(kEndSymbol, true);
  side.coder.finish();
  out.flush();

  CodingResult result;
  result.inputBytes = hitCacheOn ? model.hitCache().inputBytes() : bytesRead;
  result.outputBytes = 12 + side.coder.bodyBytes;
  result.symbols = symbols;
  return result;
}

struct File {
  std::FILE* f = nullptr;
  ~File() {
    if (f) std::fclose(f);
  }
  // Closes and reports whether everything buffered reached the file.
  bool close() {
    std::FILE* g = f;
    f = nullptr;
    return std::fclose(g) == 0;
  }
};

}  // namespace

CodingResult encodeStream(Source& input, Sink& output, const ModelConfig& config, const CodingOptions& options) {
  const std::unique_ptr<Model> model = allocateModel(config, planFor(config, options));
  return encodeWithModel(*model, input, output, options);
}

CodingResult decodeStream(Source& input, Sink& output, const CodingOptions& options) {
  Reader in(input);
  const std::optional<ModelConfig> config = readHeader(in);
  if (!config) throw Error(ErrorKind::Format);
  const std::unique_ptr<Model> model = allocateModel(*config, planFor(*config, options));
  Model& m = *model;
  const bool hitCacheOn = config->hitCacheOn == 1;
  Writer out(output);
  ProgressListener* listener = options.listener;
  if (listener) listener->onStart(Direction::Decode);
  DecodeSide side{ArithmeticDecoder(in)};
  side.coder.start();

  uint32_t symbolNumber = 0;
  uint64_t symbols = 0;
  uint64_t written = 0;
  bool holding = false;
  int heldSymbol = 0;
  bool cutShort = false;
  auto release = [&](int symbol) {
    if (hitCacheOn) {
      m.hitCache().decodeSymbol(static_cast<uint8_t>(symbol), [&out](uint8_t y) { out.put(y); });
      written = m.hitCache().outputBytes();
    } else {
      out.put(static_cast<uint8_t>(symbol));
      ++written;
    }
  };

  while (!side.coder.atEnd()) {
    if (side.coder.bytesPastEnd > kPastEndAllowance || side.coder.outOfInterval) {
      cutShort = true;
      break;
    }
    ++symbolNumber;
    ++symbols;
    const int value = codeSymbol(m, side, symbolNumber, 0);
    const int symbol = m.deltaDecode(value);
    if (holding) release(heldSymbol);
    holding = true;
    heldSymbol = symbol;
    if (symbolNumber % kProgressInterval == 0 && listener)
      listener->onProgress(Direction::Decode, 12 + side.coder.bodyBytes, written);
    m.byteUpdate(symbolNumber, value);
  }
  out.flush();

  CodingResult result;
  result.inputBytes = 12 + side.coder.bodyBytes;
  result.outputBytes = written;
  result.symbols = symbols;
  // A file the encoder wrote ends exactly with its tail, so a stream that
  // needed bytes past the end was cut: the bytes read in their place (0xff)
  // often end the decode on a stray end symbol, which must not pass as a
  // complete file.
  result.damaged = cutShort || side.coder.bytesPastEnd > 0 || !holding || heldSymbol != kEndSymbol;
  return result;
}

CodingResult encodeFile(const std::string& inputPath, const std::string& outputPath, const ModelConfig& config,
                        const CodingOptions& options) {
  const std::unique_ptr<Model> model = allocateModel(config, planFor(config, options));
  File in{std::fopen(inputPath.c_str(), "rb")};
  if (!in.f) throw Error(ErrorKind::InputFile);
  File out{std::fopen(outputPath.c_str(), "wb")};
  if (!out.f) throw Error(ErrorKind::OutputFile);
  FileSource source(in.f);
  FileSink sink(out.f);
  const CodingResult result = encodeWithModel(*model, source, sink, options);
  if (!out.close()) throw Error(ErrorKind::OutputFile);
  return result;
}

CodingResult decodeFile(const std::string& inputPath, const std::string& outputPath, const CodingOptions& options) {
  File in{std::fopen(inputPath.c_str(), "rb")};
  File out{std::fopen(outputPath.c_str(), "wb")};
  if (!in.f || !out.f) throw Error(ErrorKind::DecoderFiles);
  FileSource source(in.f);
  FileSink sink(out.f);
  const CodingResult result = decodeStream(source, sink, options);
  if (!out.close()) throw Error(ErrorKind::OutputFile);
  return result;
}

}  // namespace marbex
