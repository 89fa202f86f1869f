// SoftExt: x87 extended precision (64-bit significand, round to nearest,
// ties to even) computed with integer operations, for CPUs without the x87
// unit. Every operation is rounded once to 64 significand bits, exactly as the
// x87 unit does with precision control set to 64 bits, so a build using it
// writes the same compressed bytes as one using the hardware.
//
// The representation mirrors the x87 register: a sign, a 64-bit significand
// with an explicit leading bit, and an exponent, value = sig * 2^(exp - 63).
// Infinities and NaNs follow the x87 rules (invalid operations give the
// negative "indefinite" NaN, a NaN operand propagates, of two the one with the
// larger significand).
//
// One deliberate simplification: the exponent is a 32-bit integer instead of
// x87's 15 bits, so there is no extended-precision denormal range. The model's
// values are built by a handful of operations from floats and 32-bit counts
// and stay within about 2^-500 .. 2^500, far inside the x87 normal range
// (2^-16382 .. 2^16384), where both behave identically. Results beyond the
// x87 maximum still become infinity.
#pragma once

#include <bit>
#include <cassert>
#include <concepts>
#include <cstdint>
#include <ostream>

namespace marbex {

namespace soft_detail {

struct U128 {
  uint64_t hi, lo;
};

inline U128 mul64(uint64_t a, uint64_t b) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return {static_cast<uint64_t>(p >> 64), static_cast<uint64_t>(p)};
#else
  const uint64_t a0 = a & 0xffffffffu, a1 = a >> 32, b0 = b & 0xffffffffu, b1 = b >> 32;
  const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
  const uint64_t middle = (p00 >> 32) + (p01 & 0xffffffffu) + (p10 & 0xffffffffu);
  return {p11 + (p01 >> 32) + (p10 >> 32) + (middle >> 32), (middle << 32) | (p00 & 0xffffffffu)};
#endif
}

// (hi:lo) / d for hi < d: the 64-bit quotient and the remainder.
inline uint64_t div128(uint64_t hi, uint64_t lo, uint64_t d, uint64_t& remainder) {
#if defined(__SIZEOF_INT128__)
  const unsigned __int128 n = (static_cast<unsigned __int128>(hi) << 64) | lo;
  remainder = static_cast<uint64_t>(n % d);
  return static_cast<uint64_t>(n / d);
#else
  uint64_t q = 0;
  for (int i = 0; i < 64; ++i) {
    const bool carry = (hi >> 63) != 0;
    hi = (hi << 1) | (lo >> 63);
    lo <<= 1;
    q <<= 1;
    if (carry || hi >= d) {
      hi -= d;
      q |= 1;
    }
  }
  remainder = hi;
  return q;
#endif
}

}  // namespace soft_detail

class SoftExt {
 public:
  constexpr SoftExt() = default;
  // Only int converts implicitly (`Ext x = 0`, `v < 0`); floats and doubles
  // must be widened by name so no literal slips in at the wrong precision.
  template <class T>
  requires std::same_as<T, int> SoftExt(T v) : SoftExt(fromInt32(v)) {}

  static SoftExt fromInt32(int32_t v) {
    const bool neg = v < 0;
    return fromMagnitude(neg, neg ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v)) : static_cast<uint64_t>(v));
  }
  static SoftExt fromUint32(uint32_t v) { return fromMagnitude(false, v); }

  static SoftExt fromFloat(float v) {
    const uint32_t bits = std::bit_cast<uint32_t>(v);
    const bool neg = (bits >> 31) != 0;
    const int32_t field = static_cast<int32_t>((bits >> 23) & 0xff);
    const uint64_t fraction = bits & 0x7fffffu;
    if (field == 0xff) return special(neg, fraction == 0 ? kInfSig : kTop | kQuiet | (fraction << 40));
    if (field == 0) return scaled(neg, fraction, -149);
    return SoftExt(neg, field - 127, (fraction | (1u << 23)) << 40);
  }

  static SoftExt fromDouble(double v) {
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const bool neg = (bits >> 63) != 0;
    const int32_t field = static_cast<int32_t>((bits >> 52) & 0x7ff);
    const uint64_t fraction = bits & ((uint64_t(1) << 52) - 1);
    if (field == 0x7ff) return special(neg, fraction == 0 ? kInfSig : kTop | kQuiet | (fraction << 11));
    if (field == 0) return scaled(neg, fraction, -1074);
    return SoftExt(neg, field - 1023, (fraction | (uint64_t(1) << 52)) << 11);
  }

  // One rounding to single precision, to nearest with ties to even, into the
  // subnormal range and to infinity like an x87 store.
  float toFloat() const {
    uint32_t bits = neg_ ? 0x80000000u : 0u;
    if (sig_ == 0) return std::bit_cast<float>(bits);
    if (exp_ == kSpecialExp) {
      bits |= sig_ == kInfSig ? 0x7f800000u : 0x7fc00000u | static_cast<uint32_t>((sig_ >> 40) & 0x7fffff);
      return std::bit_cast<float>(bits);
    }
    if (exp_ > 127) return std::bit_cast<float>(bits | 0x7f800000u);
    if (exp_ < -150) return std::bit_cast<float>(bits);        // below half the smallest subnormal
    const int shift = exp_ >= -126 ? 40 : 40 + (-126 - exp_);  // significand bits dropped, 40..64
    uint64_t m, rest, half;
    if (shift == 64) {
      m = 0, rest = sig_, half = kTop;
    } else {
      m = sig_ >> shift, rest = sig_ & ((uint64_t(1) << shift) - 1), half = uint64_t(1) << (shift - 1);
    }
    if (rest > half || (rest == half && (m & 1))) ++m;
    if (exp_ >= -126) {
      uint32_t field = static_cast<uint32_t>(exp_ + 127);
      if (m == (uint64_t(1) << 24)) m >>= 1, ++field;
      if (field >= 0xff) return std::bit_cast<float>(bits | 0x7f800000u);
      return std::bit_cast<float>(bits | (field << 23) | static_cast<uint32_t>(m & 0x7fffff));
    }
    // Subnormal: a carry into bit 23 is exactly the smallest normal's encoding.
    return std::bit_cast<float>(bits | static_cast<uint32_t>(m));
  }

  // Truncation toward zero; |v| < 2^31 is the caller's promise.
  int32_t truncI32() const {
    assert(exp_ != kSpecialExp && (exp_ < 31 || (neg_ && exp_ == 31 && (sig_ >> 32) == 0x80000000u)));
    if (sig_ == 0 || exp_ < 0) return 0;
    if (exp_ > 31) return INT32_MIN;  // out of range (the x86 "integer indefinite"), never a wild shift
    const uint64_t magnitude = sig_ >> (63 - exp_);
    return static_cast<int32_t>(neg_ ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude));
  }

  friend SoftExt operator+(const SoftExt& a, const SoftExt& b) { return add(a, b, b.neg_); }
  friend SoftExt operator-(const SoftExt& a, const SoftExt& b) { return add(a, b, !b.neg_); }
  friend SoftExt operator*(const SoftExt& a, const SoftExt& b) {
    const bool neg = a.neg_ != b.neg_;
    if (a.exp_ == kSpecialExp || b.exp_ == kSpecialExp) {
      if (a.isNaN() || b.isNaN()) return propagate(a, b);
      if (a.sig_ == 0 || b.sig_ == 0) return indefinite();
      return special(neg, kInfSig);
    }
    if (a.sig_ == 0 || b.sig_ == 0) return zero(neg);
    soft_detail::U128 p = soft_detail::mul64(a.sig_, b.sig_);
    int32_t e = a.exp_ + b.exp_ + 1;
    if ((p.hi & kTop) == 0) {
      p.hi = (p.hi << 1) | (p.lo >> 63);
      p.lo <<= 1;
      --e;
    }
    return rounded(neg, e, p.hi, p.lo);
  }
  friend SoftExt operator/(const SoftExt& a, const SoftExt& b) {
    const bool neg = a.neg_ != b.neg_;
    if (a.exp_ == kSpecialExp || b.exp_ == kSpecialExp) {
      if (a.isNaN() || b.isNaN()) return propagate(a, b);
      if (a.exp_ == kSpecialExp && b.exp_ == kSpecialExp) return indefinite();
      return a.exp_ == kSpecialExp ? special(neg, kInfSig) : zero(neg);
    }
    if (b.sig_ == 0) return a.sig_ == 0 ? indefinite() : special(neg, kInfSig);
    if (a.sig_ == 0) return zero(neg);
    // Quotient in [2^63, 2^64): from a.sig * 2^63 when a.sig >= b.sig, else a.sig * 2^64.
    const bool ge = a.sig_ >= b.sig_;
    uint64_t remainder;
    const uint64_t q = soft_detail::div128(ge ? a.sig_ >> 1 : a.sig_, ge ? a.sig_ << 63 : 0, b.sig_, remainder);
    const int32_t e = a.exp_ - b.exp_ - (ge ? 0 : 1);
    // The remainder only decides below, at or above the halfway point.
    uint64_t below = 0;
    if (remainder != 0) {
      const uint64_t other = b.sig_ - remainder;
      below = remainder > other ? kTop | 1 : remainder == other ? kTop : 1;
    }
    return rounded(neg, e, q, below);
  }
  SoftExt operator-() const {
    SoftExt r = *this;
    r.neg_ = !r.neg_;
    return r;
  }
  SoftExt& operator+=(const SoftExt& b) { return *this = *this + b; }
  SoftExt& operator-=(const SoftExt& b) { return *this = *this - b; }
  SoftExt& operator*=(const SoftExt& b) { return *this = *this * b; }
  SoftExt& operator/=(const SoftExt& b) { return *this = *this / b; }

  // Comparisons are false when either side is a NaN (!= is then true).
  friend bool operator==(const SoftExt& a, const SoftExt& b) { return !unordered(a, b) && compare(a, b) == 0; }
  friend bool operator<(const SoftExt& a, const SoftExt& b) { return !unordered(a, b) && compare(a, b) < 0; }
  friend bool operator>(const SoftExt& a, const SoftExt& b) { return !unordered(a, b) && compare(a, b) > 0; }
  friend bool operator<=(const SoftExt& a, const SoftExt& b) { return !unordered(a, b) && compare(a, b) <= 0; }
  friend bool operator>=(const SoftExt& a, const SoftExt& b) { return !unordered(a, b) && compare(a, b) >= 0; }

  // sig * 2^(exponent - 63) with sig's top bit set, or zero for sig 0: exact
  // values for tests and tools that build operands bit by bit.
  static SoftExt fromParts(bool negative, int32_t exponent, uint64_t sig) {
    assert(sig == 0 || ((sig & kTop) != 0 && exponent > -16383 && exponent <= kMaxExp));
    return sig == 0 ? zero(negative) : SoftExt(negative, exponent, sig);
  }

  bool isNaN() const { return exp_ == kSpecialExp && sig_ != kInfSig; }
  bool isInf() const { return exp_ == kSpecialExp && sig_ == kInfSig; }
  bool negative() const { return neg_; }
  // The x87 significand with its explicit leading bit (0 for zero) and the
  // unbiased exponent, for tests that compare with the hardware format.
  uint64_t significand() const { return sig_; }
  int32_t exponent() const { return exp_; }

  friend std::ostream& operator<<(std::ostream& os, const SoftExt& v) {
    const auto flags = os.flags();
    os << (v.neg_ ? "-" : "+") << "0x" << std::hex << v.sig_ << std::dec << "p" << v.exp_;
    os.flags(flags);
    return os;
  }

 private:
  static constexpr uint64_t kTop = uint64_t(1) << 63;
  static constexpr uint64_t kQuiet = uint64_t(1) << 62;
  static constexpr uint64_t kInfSig = kTop;
  static constexpr int32_t kSpecialExp = INT32_MAX;  // infinities and NaNs
  static constexpr int32_t kZeroExp = INT32_MIN;     // orders zero below every finite magnitude
  static constexpr int32_t kMaxExp = 16383;          // the largest x87 exponent

  uint64_t sig_ = 0;
  int32_t exp_ = kZeroExp;
  bool neg_ = false;

  constexpr SoftExt(bool neg, int32_t exp, uint64_t sig) : sig_(sig), exp_(exp), neg_(neg) {}

  static SoftExt zero(bool neg) { return SoftExt(neg, kZeroExp, 0); }
  static SoftExt special(bool neg, uint64_t sig) { return SoftExt(neg, kSpecialExp, sig); }
  static SoftExt indefinite() { return special(true, kTop | kQuiet); }

  // m * 2^0, exact.
  static SoftExt fromMagnitude(bool neg, uint64_t m) {
    if (m == 0) return zero(neg);
    const int s = std::countl_zero(m);
    return SoftExt(neg, 63 - s, m << s);
  }
  // m * 2^scale, exact (subnormal float and double inputs).
  static SoftExt scaled(bool neg, uint64_t m, int32_t scale) {
    if (m == 0) return zero(neg);
    const int s = std::countl_zero(m);
    return SoftExt(neg, 63 - s + scale, m << s);
  }

  // The exact value (hi:lo) * 2^(e - 127), hi's top bit set, rounded once to
  // 64 bits. Bits below lo were folded into lo's lowest bit by the caller.
  static SoftExt rounded(bool neg, int32_t e, uint64_t hi, uint64_t lo) {
    if (lo > kTop || (lo == kTop && (hi & 1))) {
      if (++hi == 0) hi = kTop, ++e;
    }
    if (e > kMaxExp) return special(neg, kInfSig);
    return SoftExt(neg, e, hi);
  }

  static SoftExt add(const SoftExt& a, const SoftExt& b, bool bNeg) {
    if (a.exp_ == kSpecialExp || b.exp_ == kSpecialExp) {
      if (a.isNaN() || b.isNaN()) return propagate(a, b);
      if (a.exp_ == kSpecialExp && b.exp_ == kSpecialExp) return a.neg_ == bNeg ? a : indefinite();
      return a.exp_ == kSpecialExp ? a : special(bNeg, kInfSig);
    }
    if (b.sig_ == 0) return a.sig_ == 0 ? zero(a.neg_ && bNeg) : a;
    if (a.sig_ == 0) return SoftExt(bNeg, b.exp_, b.sig_);
    // x is the operand of larger magnitude.
    const bool aLarger = a.exp_ > b.exp_ || (a.exp_ == b.exp_ && a.sig_ >= b.sig_);
    const SoftExt& x = aLarger ? a : b;
    const SoftExt& y = aLarger ? b : a;
    const bool xNeg = aLarger ? a.neg_ : bNeg, yNeg = aLarger ? bNeg : a.neg_;
    const int64_t d = int64_t(x.exp_) - y.exp_;
    // y aligned to x as (yHi:yLo), with anything shifted out folded into the
    // lowest bit: enough to decide the rounding of sums and differences.
    uint64_t yHi, yLo;
    if (d == 0) {
      yHi = y.sig_, yLo = 0;
    } else if (d < 64) {
      yHi = y.sig_ >> d, yLo = y.sig_ << (64 - d);
    } else if (d == 64) {
      yHi = 0, yLo = y.sig_;
    } else if (d < 128) {
      yHi = 0, yLo = (y.sig_ >> (d - 64)) | ((y.sig_ << (128 - d)) != 0 ? 1 : 0);
    } else {
      yHi = 0, yLo = 1;
    }
    uint64_t hi = x.sig_, lo;
    int32_t e = x.exp_;
    if (xNeg == yNeg) {
      lo = yLo;
      hi += yHi;
      if (hi < yHi) {  // carry out: one more bit in front
        lo = (lo >> 1) | (hi << 63) | (lo & 1);
        hi = (hi >> 1) | kTop;
        ++e;
      }
    } else {
      lo = 0 - yLo;
      hi = hi - yHi - (yLo != 0 ? 1 : 0);
      if (hi == 0 && lo == 0) return zero(false);
      if (hi == 0) hi = lo, lo = 0, e -= 64;
      const int s = std::countl_zero(hi);
      if (s != 0) {
        hi = (hi << s) | (lo >> (64 - s));
        lo <<= s;
        e -= s;
      }
    }
    return rounded(xNeg, e, hi, lo);
  }

  static SoftExt quiet(const SoftExt& v) { return special(v.neg_, v.sig_ | kQuiet); }
  static SoftExt propagate(const SoftExt& a, const SoftExt& b) {
    if (a.isNaN() && b.isNaN()) return quiet((a.sig_ | kQuiet) >= (b.sig_ | kQuiet) ? a : b);
    return quiet(a.isNaN() ? a : b);
  }

  static bool unordered(const SoftExt& a, const SoftExt& b) { return a.isNaN() || b.isNaN(); }
  // Three-way comparison of ordered values; the two zeros are equal.
  static int compare(const SoftExt& a, const SoftExt& b) {
    if (a.sig_ == 0 && b.sig_ == 0) return 0;
    if (a.neg_ != b.neg_) return a.neg_ ? -1 : 1;
    int magnitude = a.exp_ != b.exp_ ? (a.exp_ < b.exp_ ? -1 : 1) : a.sig_ != b.sig_ ? (a.sig_ < b.sig_ ? -1 : 1) : 0;
    return a.neg_ ? -magnitude : magnitude;
  }
};

}  // namespace marbex
