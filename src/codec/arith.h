// Carry-less binary arithmetic coder over a 24-bit interval [low, high).
//
// Each decision splits the interval in proportion to p0; whenever the
// interval is narrower than 256 the top byte of `low` is shifted out. No carry
// ever reaches bytes already written: an interval that straddles a multiple
// of 65536 when it is cut simply loses its upper part.
#pragma once

#include <cstdint>

#include "codec/io.h"
#include "common/extended.h"

namespace marbex {

inline int32_t splitPoint(int32_t low, int32_t high, float p0) {
  int32_t split = truncI32(ext(low) + ext(high - low - 1) * ext(p0));
  if (split == low) split = low + 1;
  if (split == high - 1) split = high - 2;
  return split;
}

class ArithmeticEncoder {
 public:
  explicit ArithmeticEncoder(Writer& out) : out_(out) {}

  void encodeBit(int bit, float p0) {
    const int32_t split = splitPoint(low_, high_, p0);
    if (bit) low_ = split;
    else high_ = split;
    while (high_ - low_ <= 255) {
      high_ -= bit;
      out_.put(static_cast<uint8_t>(low_ >> 16));
      high_ = (high_ & 0xffff) << 8;
      low_ = (low_ & 0xffff) << 8;
      ++bodyBytes;
      if (low_ >= high_) high_ = 0x1000000;
    }
  }
  // The tail: high - 1, most significant byte first.
  void finish() {
    const int32_t t = high_ - 1;
    out_.put(static_cast<uint8_t>(t >> 16));
    out_.put(static_cast<uint8_t>((t >> 8) & 0xff));
    out_.put(static_cast<uint8_t>(t & 0xff));
  }

  uint64_t bodyBytes = 0;
  int32_t low() const { return low_; }
  int32_t high() const { return high_; }

 private:
  Writer& out_;
  int32_t low_ = 0;
  int32_t high_ = 0x1000000;
};

class ArithmeticDecoder {
 public:
  explicit ArithmeticDecoder(Reader& in) : in_(in) {}

  void start() {
    code_ = next() << 16;
    code_ |= next() << 8;
    code_ |= next();
    low_ = 0;
    high_ = 0x1000000;
    bodyBytes = 0;
  }
  bool atEnd() const { return code_ == high_ - 1; }

  int decodeBit(float p0) {
    const int32_t split = splitPoint(low_, high_, p0);
    int bit;
    if (code_ < split) {
      bit = 0;
      high_ = split;
    } else {
      bit = 1;
      low_ = split;
    }
    while (high_ - low_ <= 255) {
      high_ -= bit;
      code_ = ((code_ & 0xffff) << 8) | next();
      high_ = (high_ & 0xffff) << 8;
      low_ = (low_ & 0xffff) << 8;
      ++bodyBytes;
      if (low_ >= high_) high_ = 0x1000000;
    }
    // A stream written by the encoder keeps code inside [low, high) at every
    // step, so leaving it proves the stream damaged.
    if (code_ < low_ || code_ >= high_) outOfInterval = true;
    return bit;
  }

  uint64_t bodyBytes = 0;
  uint32_t bytesPastEnd = 0;  // bytes needed after the end of the file (each read as 0xff)
  bool outOfInterval = false;

 private:
  int32_t next() {
    const int b = in_.get();
    if (b >= 0) return b;
    if (bytesPastEnd < 0xffffffffu) ++bytesPastEnd;
    return 0xff;
  }
  Reader& in_;
  int32_t low_ = 0;
  int32_t high_ = 0x1000000;
  int32_t code_ = 0;
};

}  // namespace marbex
