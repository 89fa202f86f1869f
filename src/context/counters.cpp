#include "context/counters.h"

#include <cstring>

#include "context/media.h"

namespace marbex {

BitCounters::BitCounters()
    : slots_(makeLargeArray<HashSlot>(kSlots)),
      direct17_(new BitCounter[kDirect17Slots]),
      direct11_(new BitCounter[kDirect11Slots]),
      direct7_(new BitCounter[kDirect7Slots]) {
  // 24 MiB of identical six-byte slots: one block of them is built and then
  // copied over the table, which memcpy does at memory speed where a loop
  // over the slots takes several instructions each.
  constexpr uint32_t kBlock = 8192;  // slots; 48 KiB
  static_assert(kSlots % kBlock == 0);
  HashSlot* slots = slots_.get();
  for (uint32_t s = 0; s < kBlock; ++s) {
    slots[s].setKey(kEmptyKey);
    slots[s].c = BitCounter{1, 1};
  }
  for (uint32_t s = kBlock; s < kSlots; s += kBlock) std::memcpy(slots + s, slots, kBlock * sizeof(HashSlot));
  for (uint32_t i = 0; i < kDirect17Slots; ++i) direct17_[i] = BitCounter{1, 1};
  for (uint32_t i = 0; i < kDirect11Slots; ++i) direct11_[i] = BitCounter{1, 1};
  for (uint32_t i = 0; i < kDirect7Slots; ++i) direct7_[i] = BitCounter{1, 1};
}

void BitCounters::setSymbolLimits(int32_t rankAverage, int32_t modelLevel) {
  if (rankAverage <= 80)
    countLimit_ = {50, 50, 162, 162, 162, 30, 10, 10};
  else
    countLimit_ = {10, 10, 10, 10, 10, 30, 50, 50};
  if (modelLevel == 0) probeLimit_ = rankAverage <= 47 ? 30 : 3;
}

uint8_t BitCounters::predictByte() {
  uint32_t key = bitHistory_;
  uint32_t acc = 0;
  for (int k = 0; k < 8; ++k) {
    const BitCounter& c = slots_[probe(0, key)].c;
    const uint32_t bit = c.n1 > c.n0 ? 1 : 0;
    key = key * 2 + bit;
    acc = acc * 2 + bit;
  }
  return static_cast<uint8_t>(acc);
}

// The keys for both values of the coming bit. h is the history with that
// bit as 0; every key is a sum (modulo 2^32) in which h's lowest bit has a
// fixed weight, so the keys for a 1 follow from those for a 0 by adding it
// (region 0 XORs the bit index in, so there the bit is flipped, and region
// 2's mask drops it: its key is the same for both).
inline void BitCounters::contextKeys(uint32_t h, uint32_t m, const KeyInputs& in, Keys& zero, Keys& one) {
  const int32_t r = in.rankAverage;
  zero[0] = (r <= 47 && !(in.rankStability > 20 && r <= 9)) ? (h ^ m) : h;
  one[0] = zero[0] ^ 1;
  zero[1] = r <= 47 ? ((h & 0xffffff) << 3) + m : (h & 0xffffff);
  one[1] = zero[1] + (r <= 47 ? 8 : 1);
  zero[2] = r <= 47 ? (h & 0xf0f0f0f0) + m : (h & 0xf0f0f0f0);
  one[2] = zero[2];
  const uint32_t masked = (h & 0xf000f0ff) + m;
  zero[3] = r <= 24 ? (h << 19) + (in.predictedByte << 11) + (in.wordStart << 3) + m : masked;
  one[3] = zero[3] + (r <= 24 ? 1u << 19 : 1u);
  if (in.imageKind == kImage8 || in.imageKind == kImage24) {
    zero[4] = (in.imageContextBits << 11) + ((h & 0xff) << 3) + m;
    one[4] = zero[4] + 8;
  } else if (r <= 24) {
    zero[4] = (h << 27) + (in.alnumRun << 19) + (in.prevWordByte << 11) + (in.wordByte << 3) + m;
    one[4] = zero[4] + (1u << 27);
  } else {
    zero[4] = masked;
    one[4] = masked + 1;
  }
}

void BitCounters::prepareNext(int bitIndex, const KeyInputs& in) {
  contextKeys(bitHistory_ << 1, static_cast<uint32_t>(bitIndex), in, nextKey_[0], nextKey_[1]);
  for (uint32_t bit = 0; bit < 2; ++bit) {
    for (uint32_t region = 0; region < 5; ++region) {
      if (bit == 1 && region == 2) {
        nextHome_[1][2] = nextHome_[0][2];  // the same key
        continue;
      }
      nextHome_[bit][region] = homeSlot(nextKey_[bit][region]);
      __builtin_prefetch(&slots_[region * kRegionSlots + nextHome_[bit][region]], 1);
    }
  }
  // The two outcomes' counters are neighbours in one cache line.
  __builtin_prefetch(&direct17_[(bitHistory_ << 1) & 0x1ffff], 1);
}

void BitCounters::planKeys(uint32_t history, int value, const KeyInputs& in, SymbolPlan& plan) {
  for (int m = 0; m < 8; ++m) {
    const uint32_t bit = static_cast<uint32_t>(value >> (7 - m)) & 1;
    Keys zero, one;
    contextKeys(history << 1, static_cast<uint32_t>(m), in, zero, one);
    // Key by key: copying the chosen array whole would read it back wider
    // than it was just written, and stall on the store.
    for (uint32_t region = 0; region < 5; ++region) {
      const uint32_t key = bit ? one[region] : zero[region];
      plan.key[m][region] = key;
      plan.home[m][region] = homeSlot(key);
    }
    history = (history << 1) | bit;
  }
}

void BitCounters::prefetchPlanned(const SymbolPlan& plan, int bitIndex, uint32_t history) const {
  for (uint32_t region = 0; region < 5; ++region)
    __builtin_prefetch(&slots_[region * kRegionSlots + plan.home[bitIndex][region]], 1);
  __builtin_prefetch(&direct17_[history & 0x1ffff], 1);
}

// One copy per bit value, chosen by a branch: indexed by the bit, every
// probe would wait for it, where a decoder knows the bit only at the end of
// the mixer's chain; a predicted branch lets the probes go ahead.
void BitCounters::hashContexts(int bit) {
  if (bit)
    selectNext<1>();
  else
    selectNext<0>();
}

}  // namespace marbex
