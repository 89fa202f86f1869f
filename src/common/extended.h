// The model's arithmetic types and the only sanctioned conversions.
//
// Every intermediate of the model is computed in x87 extended precision
// (64-bit significand, round to nearest even) and every value kept between
// steps is an IEEE single. A compressed file decodes only when the decoder
// reproduces each of these roundings, so all model code widens explicitly to
// `Ext` before it computes and narrows with `toFloat`/`truncI32` only where a
// value is stored or converted.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>

#if defined(__FAST_MATH__)
#error "Marbex must not be built with -ffast-math: compressed files depend on exact IEEE arithmetic"
#endif

namespace marbex {

using Ext = long double;
static_assert(std::numeric_limits<Ext>::digits == 64,
              "the model needs an 80-bit extended type with a 64-bit significand");
static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<float>::digits == 24,
              "the model stores IEEE single-precision values");

inline Ext ext(float v) { return static_cast<Ext>(v); }
inline Ext ext(double v) { return static_cast<Ext>(v); }
inline Ext ext(int32_t v) { return static_cast<Ext>(v); }
inline Ext ext(uint32_t v) { return static_cast<Ext>(v); }

// One rounding from extended to single precision.
inline float toFloat(Ext v) { return static_cast<float>(v); }

// Conversions to integers truncate toward zero; out-of-range values would be
// undefined behaviour, so debug builds check the range.
inline int32_t truncI32(Ext v) {
  assert(v > Ext(-2147483649.0L) && v < Ext(2147483648.0L));
  return static_cast<int32_t>(v);
}

}  // namespace marbex
