#include "codec/hitcache.h"

namespace marbex {

HitCache::HitCache() : table_(new uint8_t[kTableSize]()) {}

HitCache::Symbols HitCache::encodeByte(uint8_t x) {
  ++inputBytes_;
  Symbols out;
  auto emit = [&out](uint8_t v) { out.value[out.count++] = v; };
  if (tableStep(x)) {
    runBytes_[++runLength_] = x;
    if (runLength_ == 255) {
      emit(0);
      emit(255);
      runLength_ = 0;
    }
  } else {
    const uint8_t r = runLength_;
    if (r > 0) {
      emit(0);
      emit(r);
    }
    if (x != 0) {
      emit(x);
    } else {
      emit(0);
      emit(0);
    }
    runLength_ = 0;
  }
  // A run of one or two nonzero bytes is cheaper as literals.
  if (out.count >= 2 && out.value[0] == 0) {
    if (out.value[1] == 1 && runBytes_[1] != 0) {
      out.value[0] = runBytes_[1];
      for (int i = 1; i + 1 < out.count; ++i) out.value[i] = out.value[i + 1];
      --out.count;
    } else if (out.value[1] == 2 && runBytes_[1] != 0 && runBytes_[2] != 0) {
      out.value[0] = runBytes_[1];
      out.value[1] = runBytes_[2];
    }
  }
  return out;
}

HitCache::Symbols HitCache::flush() {
  Symbols out;
  if (runLength_ > 0) {
    out.value[0] = 0;
    out.value[1] = runLength_;
    out.count = 2;
  }
  return out;
}

}  // namespace marbex
