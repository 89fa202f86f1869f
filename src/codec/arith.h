// Carry-less binary arithmetic coder over a 24-bit interval [low, high).
//
// Each decision splits the interval in proportion to p0; whenever the
// interval is narrower than 256 the top byte of `low` is shifted out. No carry
// ever reaches bytes already written: an interval that straddles a multiple
// of 65536 when it is cut simply loses its upper part.
#pragma once

#include <bit>
#include <cstdint>

#include "codec/io.h"
#include "common/extended.h"

namespace marbex {

// The split is low + (high - low - 1) * p0 in extended precision, truncated.
// With p0 = m * 2^-e (m its 24-bit significand, e up to 149) the product
// R * m is an exact integer below 2^48, so the sum is low + q + rem / 2^e,
// with q = (R * m) >> e and rem the bits shifted out. While e is at most 40
// (p0 from 2^-17 up) the sum fits in 64 bits and truncates to low + q, which
// integer arithmetic gives in a few cycles. That matters: each bit's
// interval feeds the next bit's split, so this is the chain every bit waits
// on. Smaller p0 are common too (a fifth of the bits of a level-2 run), so
// they are done in integers as well, out of line.
namespace detail {

// The split's offset above low for 0 <= p0 < 2^-17. The extended sum keeps
// its top 64 bits: with low + q in [2^k, 2^(k+1)) a fraction at most
// 2^(k-64) short of 1 rounds up to the next integer (a tie too, the integer
// being even). From e = 64 on no fraction comes that close, and q is 0 from
// e = 48, so capping e at 63 covers the smallest and the denormal p0 alike.
[[gnu::noinline]] inline int32_t smallSplitOffset(int32_t low, int32_t range, uint32_t bits) {
  const uint32_t exponent = bits >> 23;
  const uint64_t significand = (bits & 0x7fffffu) | 0x800000u;
  const uint32_t e = exponent < 87u ? 63u : 150u - exponent;
  const uint64_t product = static_cast<uint64_t>(range) * significand;
  const uint32_t q = static_cast<uint32_t>(product >> e);
  // Half an ulp of the extended sum, 2^(k-64), is 2^slack units of 2^-e.
  const uint32_t sum = static_cast<uint32_t>(low) + q;  // the integer part of the sum
  const int32_t slack = static_cast<int32_t>(e) + (31 - std::countl_zero(sum | 1u)) - 64;
  const uint64_t shortOfOne = (uint64_t{1} << e) - (product & ((uint64_t{1} << e) - 1));
  const bool roundsUp = slack >= 0 && shortOfOne <= (uint64_t{1} << slack);
  return static_cast<int32_t>(q + (roundsUp ? 1u : 0u));
}

}  // namespace detail

// The split's offset above low, in [1, range - 1], for an interval with
// range = high - low - 1. The coders keep `range` (and the decoder the code's
// offset) as state, so one bit's offset leads to the next bit's range in a
// subtraction, without going through low and high.
inline int32_t splitOffset(int32_t low, int32_t range, float p0) {
  const uint32_t bits = std::bit_cast<uint32_t>(p0);
  const uint32_t exponent = bits >> 23;  // biased; a negative p0 lands far above the range
  int32_t q;
  if (kShortcuts && exponent - 110u <= 17u) {  // 2^-17 <= p0 < 2
    const uint64_t significand = (bits & 0x7fffffu) | 0x800000u;
    q = static_cast<int32_t>((static_cast<uint64_t>(range) * significand) >> (150u - exponent));
  } else if (kShortcuts && exponent < 110u) {
    q = detail::smallSplitOffset(low, range, bits);
  } else {  // the extended formula itself
    q = static_cast<int32_t>(static_cast<uint32_t>(truncI32(ext(low) + ext(range) * ext(p0))) -
                             static_cast<uint32_t>(low));
  }
  if (q == 0) q = 1;              // split == low
  if (q == range) q = range - 1;  // split == high - 1
  return q;
}

inline int32_t splitPoint(int32_t low, int32_t high, float p0) { return low + splitOffset(low, high - low - 1, p0); }

class ArithmeticEncoder {
 public:
  explicit ArithmeticEncoder(Writer& out) : out_(&out) {}

  void encodeBit(int bit, float p0) {
    const int32_t q = splitOffset(low_, range_, p0);
    if (bit) {
      low_ += q;
      range_ -= q;
    } else {
      high_ = low_ + q;
      range_ = q - 1;
    }
    if (range_ <= 254) renormalise(bit);
  }
  // The tail: high - 1, most significant byte first.
  void finish() {
    const int32_t t = high_ - 1;
    out_->put(static_cast<uint8_t>(t >> 16));
    out_->put(static_cast<uint8_t>((t >> 8) & 0xff));
    out_->put(static_cast<uint8_t>(t & 0xff));
  }

  uint64_t bodyBytes = 0;
  int32_t low() const { return low_; }
  int32_t high() const { return high_; }

 private:
  void renormalise(int bit) {
    while (high_ - low_ <= 255) {
      high_ -= bit;
      out_->put(static_cast<uint8_t>(low_ >> 16));
      high_ = (high_ & 0xffff) << 8;
      low_ = (low_ & 0xffff) << 8;
      ++bodyBytes;
      if (low_ >= high_) high_ = 0x1000000;
    }
    range_ = high_ - low_ - 1;
  }

  Writer* out_;  // a pointer, so that a loop can work on a copy of the coder
  int32_t low_ = 0;
  int32_t high_ = 0x1000000;
  int32_t range_ = 0xffffff;  // high - low - 1
};

// Bytes the decoder asks its input for: a byte (0..255), kEndOfData past the
// end of the data, or kNotYet when a resumable input has none for now.
inline constexpr int kEndOfData = -1;
inline constexpr int kNotYet = -2;

// Normalisation shifts bytes into `code` alone, and nothing reads `code`
// before the next split is compared with it, so the bytes are taken as owed:
// the rounds move low and high at once, and supply() shifts the owed bytes
// in when the input has them. A decoder whose input runs dry can thus stop
// between two bits, and resume once more bytes come, without reading ahead.
// `Input` has int get() as above and says with kResumable whether it can
// run dry (Reader cannot).
template <class Input>
class ArithmeticDecoder {
 public:
  explicit ArithmeticDecoder(Input& in) : in_(&in) {}

  // Owes the three bytes after the header; true when they were there.
  bool start() {
    low_ = 0;
    high_ = 0x1000000;
    range_ = 0xffffff;
    code_ = 0;
    owed_ = 3;
    bodyBytes = 0;
    return supply();
  }
  // Asked only when no byte is owed.
  bool atEnd() const { return offset_ == range_; }  // code == high - 1

  // Asked only when no byte is owed.
  int decodeBit(float p0) {
    const int32_t q = splitOffset(low_, range_, p0);
    int bit;
    if (offset_ < q) {
      bit = 0;
      high_ = low_ + q;
      range_ = q - 1;
    } else {
      bit = 1;
      low_ += q;
      range_ -= q;
      offset_ -= q;
    }
    if (range_ <= 254) renormalise(bit);
    return bit;
  }

  // Shifts the owed bytes into the code as far as the input holds them; a
  // byte past the end of the data counts as 0xff. True when none is owed.
  bool supply() {
    while (owed_) {
      const int b = in_->get();
      if (b == kNotYet) return false;
      shiftIn(b);
    }
    settle();
    return true;
  }
  bool owing() const { return owed_ != 0; }

  uint64_t bodyBytes = 0;
  uint32_t bytesPastEnd = 0;  // bytes needed after the end of the data (each read as 0xff)
  bool outOfInterval = false;

 private:
  void renormalise(int bit) {
    code_ = low_ + offset_;
    while (high_ - low_ <= 255) {
      high_ -= bit;
      high_ = (high_ & 0xffff) << 8;
      low_ = (low_ & 0xffff) << 8;
      ++bodyBytes;
      ++owed_;
      // An input that never runs dry gives its byte at once, which spares
      // the bookkeeping of owed bytes on the decoder's hot path.
      if constexpr (!Input::kResumable) shiftIn(in_->get());
      if (low_ >= high_) high_ = 0x1000000;
    }
    range_ = high_ - low_ - 1;
    if constexpr (Input::kResumable)
      supply();
    else
      settle();
  }
  void shiftIn(int b) {
    if (b < 0) {
      if (bytesPastEnd < 0xffffffffu) ++bytesPastEnd;
      b = 0xff;
    }
    code_ = ((code_ & 0xffff) << 8) | b;
    --owed_;
  }
  void settle() {
    offset_ = code_ - low_;
    // A stream written by the encoder keeps code inside [low, high) at every
    // step, so leaving it proves the stream damaged. Only the bytes shifted
    // in can take it out: a split keeps 0 <= offset <= range on either side.
    if (offset_ < 0 || offset_ > range_) outOfInterval = true;
  }

  Input* in_;  // a pointer, so that a loop can work on a copy of the coder
  int32_t low_ = 0;
  int32_t high_ = 0x1000000;
  int32_t range_ = 0xffffff;  // high - low - 1
  int32_t offset_ = 0;        // code - low, once no byte is owed
  int32_t code_ = 0;          // the code while bytes are owed
  uint32_t owed_ = 0;
};

}  // namespace marbex
