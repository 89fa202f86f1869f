// The model's arithmetic types and the only sanctioned conversions.
//
// Every intermediate of the model is computed in x87 extended precision
// (64-bit significand, round to nearest even) and every value kept between
// steps is an IEEE single. A compressed file decodes only when the decoder
// reproduces each of these roundings, so all model code widens explicitly to
// `Ext` before it computes and narrows with `toFloat`/`truncI32` only where a
// value is stored or converted.
//
// Two backends give the same results bit for bit, chosen by the CMake option
// MARBEX_ARITHMETIC: `native` uses the x87 unit through `long double` (fast,
// x86 only), `portable` computes the same roundings in software (SoftExt) on
// any CPU.
//
// Some hot computations leave this extended formula for a cheaper one that
// provably gives the same result (single or double precision, integers,
// vector registers). docs/exactness.md lists every one of them with its
// proof and the test that compares it with the formula; a build configured
// with MARBEX_PLAIN_ARITHMETIC turns them all off.
#pragma once

#include <cassert>
#include <cstdint>
#include <cstring>
#include <limits>

#if defined(MARBEX_ARITHMETIC_PORTABLE)
#include "common/soft_extended.h"
#endif

#if defined(__FAST_MATH__)
#error "Marbex must not be built with -ffast-math: compressed files depend on exact IEEE arithmetic"
#endif

namespace marbex {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<float>::digits == 24,
              "the model stores IEEE single-precision values");
static_assert(std::numeric_limits<double>::is_iec559 && std::numeric_limits<double>::digits == 53,
              "double constants of the model are IEEE doubles");

// False in a build configured with MARBEX_PLAIN_ARITHMETIC: every scalar
// shortcut then takes its plain path, the extended formula (vector code is
// compiled only without MARBEX_PLAIN_ARITHMETIC), so the test suite can show
// on any x86 that both paths write the same bytes.
#if defined(MARBEX_PLAIN_ARITHMETIC)
inline constexpr bool kShortcuts = false;
#else
inline constexpr bool kShortcuts = true;
#endif

#if defined(MARBEX_ARITHMETIC_PORTABLE)

using Ext = SoftExt;

inline Ext ext(float v) { return SoftExt::fromFloat(v); }
inline Ext ext(double v) { return SoftExt::fromDouble(v); }
inline Ext ext(int32_t v) { return SoftExt::fromInt32(v); }
inline Ext ext(uint32_t v) { return SoftExt::fromUint32(v); }

// One rounding from extended to single precision.
inline float toFloat(Ext v) { return v.toFloat(); }
// Truncation toward zero; |v| < 2^31, checked in debug builds.
inline int32_t truncI32(Ext v) { return v.truncI32(); }
// Single-precision values truncate exactly with the SSE conversion.
inline int32_t truncI32(float v) {
  assert(v > -2147483648.0f && v < 2147483648.0f);
  return static_cast<int32_t>(v);
}

#else

using Ext = long double;
static_assert(std::numeric_limits<Ext>::digits == 64,
              "the native backend needs the x87 80-bit long double; configure with -DMARBEX_ARITHMETIC=portable");

inline Ext ext(float v) { return static_cast<Ext>(v); }
inline Ext ext(double v) { return static_cast<Ext>(v); }
inline Ext ext(int32_t v) { return static_cast<Ext>(v); }
inline Ext ext(uint32_t v) { return static_cast<Ext>(v); }

// One rounding from extended to single precision.
inline float toFloat(Ext v) { return static_cast<float>(v); }

// Conversions to integers truncate toward zero; out-of-range values would be
// undefined behaviour, so debug builds check the range.
#if defined(__SSE3__) || defined(MARBEX_PLAIN_ARITHMETIC)
// SSE3's fisttp stores an extended value truncated, whatever the rounding
// mode; without SSE3 the plain build takes the same cast, which then switches
// the x87 rounding mode around the conversion.
inline int32_t truncI32(Ext v) {
  assert(v > Ext(-2147483649.0L) && v < Ext(2147483648.0L));
  return static_cast<int32_t>(v);
}
#else
// Without fisttp a plain cast compiles to a change of the x87 rounding mode
// around each conversion, which stalls the pipeline on the model's hottest
// paths. The value is rounded to a double instead (the mode already in
// force), which the SSE unit truncates; rounding can only carry it across an
// integer away from zero, and one comparison in extended precision undoes
// that.
inline int32_t truncI32(Ext v) {
  assert(v > Ext(-2147483649.0L) && v < Ext(2147483648.0L));
  const double rounded = static_cast<double>(v);
  if (!(rounded < 2147483647.0 && rounded > -2147483647.0)) return static_cast<int32_t>(v);  // the range's ends
  int32_t n = static_cast<int32_t>(rounded);
  if (v >= 0) {
    if (static_cast<Ext>(n) > v) --n;
  } else if (static_cast<Ext>(n) < v) {
    ++n;
  }
  return n;
}
#endif
// Single-precision values truncate exactly with the SSE conversion.
inline int32_t truncI32(float v) {
  assert(v > -2147483648.0f && v < 2147483648.0f);
  return static_cast<int32_t>(v);
}

#endif

// |v|, for comparing with a positive bound: in the native backend the x87
// fabs, so no branch on the sign. It differs from v < 0 ? -v : v only in
// the sign of a zero or a NaN, which no such comparison can see.
inline Ext magnitude(Ext v) {
#if defined(MARBEX_ARITHMETIC_PORTABLE) || defined(MARBEX_PLAIN_ARITHMETIC)
  return v < 0 ? -v : v;
#else
  return __builtin_fabsl(v);
#endif
}

// c0 / (c0 + c1) rounded to single precision, as toFloat(ext(c0) / ext(c0 + c1))
// gives it. While the total fits in 24 bits both operands are exact floats
// and one single-precision division rounds the quotient correctly; so does
// the extended division rounded again, because a quotient of such integers
// lies at least 2^-50 (relative) from any midpoint between floats, far
// beyond the extended rounding's reach.
inline float countRatio(uint32_t c0, uint32_t c1) {
  const uint32_t total = c0 + c1;
  if (kShortcuts && total < (1u << 24)) return static_cast<float>(c0) / static_cast<float>(total);
  return toFloat(ext(c0) / ext(total));
}

}  // namespace marbex
