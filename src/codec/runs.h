// One stream's coding run in either direction: the steps around the
// per-symbol sequence (codec/sequence.h) that both the whole-stream loops
// (codec/coder.cpp) and the streaming coders (codec/stream.cpp) take, so
// the two produce the same bytes however the data arrives.
#pragma once

#include <algorithm>
#include <cstdint>

#include "codec/arith.h"
#include "codec/coder.h"
#include "codec/error.h"
#include "codec/format.h"
#include "codec/io.h"
#include "codec/model.h"
#include "codec/sequence.h"

namespace marbex {

inline constexpr int kEndSymbol = 63;
// More than a run writes for one input byte (encoder: up to four symbols,
// at most one body byte per bit) or for one symbol (decoder: a hit-cache run
// of 255 bytes), or for the encoder's end (two symbols, the end symbol and
// the tail). A streaming coder keeps this much room before each step.
inline constexpr std::size_t kMostBytesPerStep = 256;

// When the next progress call is due: after a count of symbols, or when the
// uncompressed bytes reach a multiple of the interval. Without a listener
// it never is, and the loops test one comparison per symbol or byte.
class ProgressPace {
 public:
  ProgressPace(const CodingOptions& options, uint64_t bytesBefore)
      : listener_(options.listener), interval_(options.progressInterval ? options.progressInterval : 1) {
    if (!listener_) return;
    if (options.progressInSymbols)
      nextSymbol_ = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, interval_));
    else
      nextBytes_ = (bytesBefore / interval_ + 1) * interval_;
  }
  bool dueAtSymbol(uint32_t symbolNumber) const { return symbolNumber >= nextSymbol_; }
  uint64_t nextBytes() const { return nextBytes_; }
  // Makes the call and sets the next one after `symbolNumber` symbols or
  // `bytes` bytes; throws Error(Cancelled) when the listener says stop.
  void report(Direction d, uint64_t in, uint64_t out, uint32_t symbolNumber, uint64_t bytes) {
    if (nextSymbol_ != UINT32_MAX)
      nextSymbol_ = static_cast<uint32_t>(std::min<uint64_t>(UINT32_MAX, (symbolNumber / interval_ + 1) * interval_));
    else
      nextBytes_ = (bytes / interval_ + 1) * interval_;
    if (!listener_->onProgress(d, in, out)) throw Error(ErrorCode::Cancelled);
  }

 private:
  ProgressListener* listener_;
  uint64_t interval_;
  uint32_t nextSymbol_ = UINT32_MAX;
  uint64_t nextBytes_ = UINT64_MAX;
};

// The loops below work on a copy of the coder held in a local variable,
// stored back when they return, with the counts that change every symbol:
// that state then stays in registers, which state reached through the run
// object does not (4 % more instructions decoding -s3 for the coder,
// callgrind, and 1.2 % more for the counts).

class EncodeRun {
 public:
  // Calls onStart and writes the header.
  EncodeRun(Model& model, Writer& out, const CodingOptions& options)
      : m_(model), out_(out), side_{ArithmeticEncoder(out)}, pace_(options, 0) {
    if (options.listener) options.listener->onStart(Direction::Encode);
    if (options.outputLimit) out.setLimit(out.count() + options.outputLimit);
    writeHeader(out, model.config);
  }

  // Every byte of `in`, into a writer that never fills up.
  void encodeAll(Reader& in) {
    Side side = side_;
    for (int x; (x = in.get()) >= 0;) codeByte(side, static_cast<uint8_t>(x));
    side_ = side;
  }
  // Bytes from [p, end) while the writer has kMostBytesPerStep of room;
  // returns where it stopped.
  const uint8_t* encodeSome(const uint8_t* p, const uint8_t* end) {
    Side side = side_;
    while (p != end && out_.space() >= kMostBytesPerStep) codeByte(side, *p++);
    side_ = side;
    return p;
  }
  // The hit cache's pending run, the end symbol and the tail.
  void finish() {
    if (hitCacheOn_) {
      const HitCache::Symbols s = m_.hitCache().flush();
      for (int i = 0; i < s.count; ++i) code(side_, s.value[i], false);
    }
    code(side_, kEndSymbol, true);
    side_.coder.finish();
  }

  CodingResult result() const {
    CodingResult r;
    r.inputBytes = bytesRead(side_);
    r.outputBytes = kFramingBytes + side_.coder.bodyBytes;
    return r;
  }

 private:
  struct Side {
    ArithmeticEncoder coder;
    uint32_t symbolNumber = 0;
    uint64_t bytesRead = 0;  // without the hit cache, which counts them itself
    int codeBit(float pFinal, int& value, int bitIndex) {
      const int bit = symbolBit(value, bitIndex);
      coder.encodeBit(bit, pFinal);
      return bit;
    }
  };

  uint64_t bytesRead(const Side& side) const { return hitCacheOn_ ? m_.hitCache().inputBytes() : side.bytesRead; }
  void codeByte(Side& side, uint8_t x) {
    if (hitCacheOn_) {
      const HitCache::Symbols s = m_.hitCache().encodeByte(x);
      for (int i = 0; i < s.count; ++i) code(side, s.value[i], false);
    } else {
      ++side.bytesRead;
      code(side, x, false);
    }
    if (bytesRead(side) >= pace_.nextBytes()) report(side, bytesRead(side));
  }
  void code(Side& side, int symbol, bool endSymbol) {
    const uint32_t n = ++side.symbolNumber;
    const int value = m_.deltaEncode(symbol);
    codeSymbol(m_, side, n, value);
    if (pace_.dueAtSymbol(n) && !endSymbol) report(side, 0);
    m_.byteUpdate(n, value);
  }
  void report(const Side& side, uint64_t bytes) {
    pace_.report(Direction::Encode, bytesRead(side), kFramingBytes + side.coder.bodyBytes, side.symbolNumber, bytes);
  }

  Model& m_;
  Writer& out_;
  Side side_;
  ProgressPace pace_;
  const bool hitCacheOn_ = m_.config.hitCacheOn == 1;
};

// The decoder's run after the header. `Input` as for ArithmeticDecoder;
// `in` and `out` are counted from `inStart` and `outStart`, the counts at
// the start of the call.
template <class Input>
class DecodeRun {
 public:
  // Calls onStart and owes the coder its three start bytes.
  DecodeRun(Model& model, Input& in, Writer& out, const CodingOptions& options, uint64_t inStart, uint64_t outStart)
      : m_(model),
        in_(in),
        out_(out),
        side_{ArithmeticDecoder<Input>(in)},
        pace_(options, out.count() - outStart),
        inStart_(inStart),
        outStart_(outStart) {
    if (options.listener) options.listener->onStart(Direction::Decode);
    if (pace_.nextBytes() != UINT64_MAX) out.setMark(outStart + pace_.nextBytes());
    side_.coder.start();
  }
  ~DecodeRun() { out_.setMark(UINT64_MAX); }
  DecodeRun(const DecodeRun&) = delete;
  DecodeRun& operator=(const DecodeRun&) = delete;

  // The whole stream, from an input that never runs dry into a writer that
  // never fills up.
  void decodeAll() {
    Side side = side_;
    while (!endsHere(side)) {
      const uint32_t n = ++side.symbolNumber;
      endSymbol(side, codeSymbol(m_, side, n, 0));
    }
    side_ = side;
  }

  // As far as the input and the writer's room allow, stopping between two
  // bits when a byte is missing and before a symbol when the writer has
  // less than kMostBytesPerStep of room.
  enum class Stop { Ended, NeedsInput, NeedsRoom };
  Stop decodeSome() {
    Side side = side_;
    const Stop stop = step(side);
    side_ = side;
    return stop;
  }

  CodingResult result() const {
    CodingResult r;
    r.inputBytes = in_.consumed() - inStart_;
    r.outputBytes = out_.count() - outStart_;
    // The bytes read in place of missing ones (0xff) often end the decode
    // on a stray end symbol, which must not pass as a complete stream.
    r.damaged = cutShort_ || side_.coder.bytesPastEnd > 0 || !side_.holding || side_.heldSymbol != kEndSymbol;
    return r;
  }

 private:
  struct Side {
    ArithmeticDecoder<Input> coder;
    uint32_t symbolNumber = 0;
    bool holding = false;  // the symbol decoded last, not yet released
    int heldSymbol = 0;
    int codeBit(float pFinal, int& value, int /*bitIndex*/) {
      const int bit = coder.decodeBit(pFinal);
      value = 2 * value + bit;
      return bit;
    }
    // An input that can run dry: the bytes the coder owes are there.
    bool ready() requires Input::kResumable { return !coder.owing() || coder.supply(); }
  };

  // At a symbol boundary, with no byte owed: true when the stream ends here,
  // at its end test or where damage stops it.
  bool endsHere(const Side& side) {
    if (side.coder.atEnd()) return true;
    // A stream the encoder wrote is decoded without reading past its end,
    // so one that needs a byte beyond it was cut. The symbols released
    // before were decoded from the stream's own bytes, so a cut stream
    // yields a prefix of the original, while each byte made up past the cut
    // could decode to thousands of confidently predicted symbols.
    if (side.coder.bytesPastEnd > 0 || side.coder.outOfInterval) {
      cutShort_ = true;
      return true;
    }
    return false;
  }

  Stop step(Side& side) {
    while (true) {
      if (inSymbol_) {
        // The bits of the symbol begun, each once its bytes are there.
        bitIndex_ = codeBits(m_, side, side.symbolNumber, value_, bitIndex_);
        if (bitIndex_ < 8) return Stop::NeedsInput;
        inSymbol_ = false;
        endSymbol(side, value_);
      }
      if (!side.ready()) return Stop::NeedsInput;
      if (endsHere(side)) return Stop::Ended;
      if (out_.space() < kMostBytesPerStep) return Stop::NeedsRoom;
      ++side.symbolNumber;
      value_ = 0;
      bitIndex_ = 0;
      inSymbol_ = true;
    }
  }

  // The inverse filter, the release of the symbol before (every symbol
  // reaches the output one symbol late, so the end symbol never does), the
  // progress call and the end of the symbol.
  void endSymbol(Side& side, int value) {
    const int symbol = m_.deltaDecode(value);
    if (side.holding) release(side.heldSymbol);
    side.holding = true;
    side.heldSymbol = symbol;
    if (pace_.dueAtSymbol(side.symbolNumber) || out_.marked()) {
      const uint64_t written = out_.count() - outStart_;
      pace_.report(Direction::Decode, in_.consumed() - inStart_, written, side.symbolNumber, written);
      if (pace_.nextBytes() != UINT64_MAX) out_.setMark(outStart_ + pace_.nextBytes());
    }
    m_.byteUpdate(side.symbolNumber, value);
  }
  void release(int symbol) {
    if (hitCacheOn_)
      m_.hitCache().decodeSymbol(static_cast<uint8_t>(symbol), [this](uint8_t y) { out_.put(y); });
    else
      out_.put(static_cast<uint8_t>(symbol));
  }

  Model& m_;
  Input& in_;
  Writer& out_;
  Side side_;
  ProgressPace pace_;
  const uint64_t inStart_, outStart_;
  const bool hitCacheOn_ = m_.config.hitCacheOn == 1;
  bool cutShort_ = false;
  bool inSymbol_ = false;  // a symbol due or begun bit by bit
  int value_ = 0;          // its bits so far
  int bitIndex_ = 0;       // its next bit
};

}  // namespace marbex
