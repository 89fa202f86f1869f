// The eight counters a bit selected, one per 16-bit lane of an SSE2
// register (n0 in the low byte, n1 in the high), for the steps that treat
// all eight alike.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>

#include <array>
#include <cstdint>
#include <cstring>

#include "context/counters.h"

namespace marbex {

using SelectedCounters = std::array<BitCounter*, kCounterTables>;

// The lane index of an insert or extract must be a constant, hence the
// eight written out.
inline __m128i loadCounterLanes(const SelectedCounters& c) {
  auto load = [&](int t) {
    uint16_t pair;
    std::memcpy(&pair, c[t], 2);
    return pair;
  };
  __m128i v = _mm_cvtsi32_si128(load(0));
  v = _mm_insert_epi16(v, load(1), 1);
  v = _mm_insert_epi16(v, load(2), 2);
  v = _mm_insert_epi16(v, load(3), 3);
  v = _mm_insert_epi16(v, load(4), 4);
  v = _mm_insert_epi16(v, load(5), 5);
  v = _mm_insert_epi16(v, load(6), 6);
  v = _mm_insert_epi16(v, load(7), 7);
  return v;
}

inline void storeCounterLanes(const SelectedCounters& c, __m128i v) {
  auto store = [&](int t, int pair) {
    const uint16_t p = static_cast<uint16_t>(pair);
    std::memcpy(c[t], &p, 2);
  };
  store(0, _mm_extract_epi16(v, 0));
  store(1, _mm_extract_epi16(v, 1));
  store(2, _mm_extract_epi16(v, 2));
  store(3, _mm_extract_epi16(v, 3));
  store(4, _mm_extract_epi16(v, 4));
  store(5, _mm_extract_epi16(v, 5));
  store(6, _mm_extract_epi16(v, 6));
  store(7, _mm_extract_epi16(v, 7));
}

}  // namespace marbex
#endif
