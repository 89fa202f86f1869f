// Bit-context counters: five hashed regions keyed by 32-bit contexts and
// three small tables indexed directly by the last 17, 11 and 7 coded bits.
//
// Protocol per bit: the mixer reads the eight selected counters, the learning
// step counts the coded bit in them, and `hashContexts` (the last per-bit
// step) shifts the bit into `bitHistory` and selects the counters for the next
// bit. `setSymbolLimits` runs at the start of every symbol.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "common/buffer.h"
#include "common/test_peer.h"

namespace marbex {

struct BitCounter {
  uint8_t n0;  // count of 0 bits, 1..255, halved as (x >> 1) + 1
  uint8_t n1;  // count of 1 bits
};

// A hashed slot: 32-bit key and its counter packed in six bytes, so the
// 4194304 slots take exactly 24 MiB and a slot almost always sits in a single
// cache line together with its neighbours on the probe path.
struct HashSlot {
  uint8_t keyBytes[4];
  BitCounter c;
  uint32_t key() const {
    uint32_t k;
    std::memcpy(&k, keyBytes, 4);
    return k;
  }
  void setKey(uint32_t k) { std::memcpy(keyBytes, &k, 4); }
};
static_assert(sizeof(HashSlot) == 6 && alignof(HashSlot) == 1);

enum CounterTable {
  kRegion0 = 0,
  kRegion1,
  kRegion2,
  kRegion3,
  kRegion4,
  kDirect17,
  kDirect11,
  kDirect7,
  kCounterTables
};

class BitCounters {
 public:
  static constexpr uint32_t kSlots = 4194304;
  static constexpr uint32_t kRegionSlots = 838853;  // prime
  static constexpr uint32_t kEmptyKey = 0x3ffffe;

  BitCounters();
  std::size_t footprintBytes() const { return slots_ ? footprintFor() : 0; }
  static std::size_t footprintFor() {
    return kSlots * sizeof(HashSlot) + (kDirect17Slots + kDirect11Slots + kDirect7Slots) * sizeof(BitCounter);
  }

  // Finds, claims or replaces the slot for `key` in region `region`.
  // key % kRegionSlots by multiplication (exact for every 32-bit key; the
  // division-free remainder of Lemire, Kaser and Kurz).
  static uint32_t homeSlot(uint32_t key) {
#if defined(__SIZEOF_INT128__) && !defined(MARBEX_PLAIN_ARITHMETIC)
    constexpr uint64_t kInverse = ~uint64_t(0) / kRegionSlots + 1;
    const uint64_t fraction = kInverse * key;
    return static_cast<uint32_t>((static_cast<unsigned __int128>(fraction) * kRegionSlots) >> 64);
#else
    return key % kRegionSlots;
#endif
  }
  uint32_t probe(uint32_t region, uint32_t key) { return probe(region, key, homeSlot(key)); }
  // The same, with the home slot key % kRegionSlots already computed.
  uint32_t probe(uint32_t region, uint32_t key, uint32_t home) {
    const uint32_t base = region * kRegionSlots;
    uint32_t t = home;
    uint32_t best = 0;
    uint32_t bestSum = 9999999;
    for (int32_t i = 0;;) {
      const uint32_t s = base + t;
      HashSlot& slot = slots_[s];
      const uint32_t k = slot.key();
      if (k == key) return s;
      if (k == kEmptyKey) {
        slot.setKey(key);
        return s;
      }
      const uint32_t sum = uint32_t(slot.c.n0) + slot.c.n1;
      if (sum < bestSum) {
        best = s;
        bestSum = sum;
      }
      ++i;
      if (i == probeLimit_) {
        slots_[best].setKey(key);
        slots_[best].c = BitCounter{1, 1};
        return best;
      }
      // t and i are both below kRegionSlots, so one subtraction wraps the sum.
      t += static_cast<uint32_t>(i);
      if (t >= kRegionSlots) t -= kRegionSlots;
    }
  }

  void setSymbolLimits(int32_t rankAverage, int32_t modelLevel);

  struct KeyInputs {
    int32_t rankAverage, rankStability;
    uint32_t predictedByte, wordStart, alnumRun, wordByte, prevWordByte;
    int32_t imageKind;
    uint32_t imageContextBits;
  };
  // Computes the next bit's context keys for both values of the bit about to
  // be coded and starts loading their first probe slots, so the keys are
  // ready and the slots cached when hashContexts runs.
  void prepareNext(int bitIndex, const KeyInputs& in);
  // A compressor knows every bit ahead, so it can work out a symbol's eight
  // selections before it codes the symbol: for each bit the keys and home
  // slots that prepareNext would make for the value the bit takes.
  using Keys = std::array<uint32_t, 5>;
  struct SymbolPlan {
    std::array<Keys, 8> key, home;
  };
  // The plan of the symbol `value` from the bit history before it. Needs
  // no counter, so any thread can make it.
  static void planKeys(uint32_t history, int value, const KeyInputs& in, SymbolPlan& plan);
  // Starts loading the slots that bit `bitIndex` of the plan selects;
  // `history` is the bit history with that bit.
  void prefetchPlanned(const SymbolPlan& plan, int bitIndex, uint32_t history) const;
  // hashContexts(bit) after bit `bitIndex` of the planned symbol.
  void selectPlanned(const SymbolPlan& plan, int bitIndex, int bit) {
    if (bit)
      selectWith<1>(plan.key[bitIndex], plan.home[bitIndex]);
    else
      selectWith<0>(plan.key[bitIndex], plan.home[bitIndex]);
  }
  // Shifts the coded bit in and selects the next bit's counters from the
  // keys prepareNext made for that bit value.
  void hashContexts(int bit);
  // Both steps at once, for callers outside the per-bit pipeline.
  void hashContexts(int bit, int bitIndex, const KeyInputs& in) {
    prepareNext(bitIndex, in);
    hashContexts(bit);
  }

  // The eight counters selected for the bit about to be coded, in table order.
  BitCounter& selected(int table) {
    switch (table) {
      case kDirect17:
        return direct17_[directSlot17_];
      case kDirect11:
        return direct11_[directSlot11_];
      case kDirect7:
        return direct7_[directSlot7_];
      default:
        return slots_[hashSlot_[table]].c;
    }
  }

  const BitCounter& selected(int table) const { return const_cast<BitCounters*>(this)->selected(table); }

  // False until the first hashContexts: until then the five hashed
  // selections are one and the same slot.
  bool selectionsDistinct() const { return selectionsDistinct_; }

  // The byte the region-0 counters predict from the bit history: eight
  // probes, each taking the more frequent bit (0 on a tie). Like every
  // probe, they claim the slots they do not find.
  uint8_t predictByte();

  uint32_t bitHistory() const { return bitHistory_; }  // every coded bit, newest in bit 0
  // The count above which learning halves a table's counter, for this symbol.
  const std::array<int16_t, kCounterTables>& countLimits() const { return countLimit_; }
  int32_t probeLimit() const { return probeLimit_; }  // slots a probe looks at, for this symbol

  // Inspection for tests: the slot (hashed tables) or the index (direct
  // tables) each table selected, and a hashed slot by its index.
  uint32_t selectedIndex(int table) const {
    switch (table) {
      case kDirect17:
        return directSlot17_;
      case kDirect11:
        return directSlot11_;
      case kDirect7:
        return directSlot7_;
      default:
        return hashSlot_[table];
    }
  }
  const HashSlot& slot(uint32_t s) const { return slots_[s]; }

 private:
  friend struct test::Peer;

  // Inlined into its callers, which turn the keys into home slots at once.
  [[gnu::always_inline]] static inline void contextKeys(uint32_t h, uint32_t bitIndex, const KeyInputs& in, Keys& zero,
                                                        Keys& one);

  template <uint32_t bit>
  void selectNext() {
    selectWith<bit>(nextKey_[bit], nextHome_[bit]);
  }
  template <uint32_t bit>
  void selectWith(const Keys& key, const Keys& home) {
    bitHistory_ = (bitHistory_ << 1) | bit;
    const uint32_t h = bitHistory_;
    directSlot17_ = h & 0x1ffff;
    directSlot11_ = h & 0x7ff;
    directSlot7_ = h & 0x7f;
#pragma GCC unroll 5
    for (uint32_t region = 0; region < 5; ++region) hashSlot_[region] = probe(region, key[region], home[region]);
    selectionsDistinct_ = true;  // each region probes its own slots
  }

  static constexpr uint32_t kDirect17Slots = 1u << 17, kDirect11Slots = 1u << 11, kDirect7Slots = 1u << 7;
  LargeArray<HashSlot> slots_;
  std::unique_ptr<BitCounter[]> direct17_, direct11_, direct7_;
  uint32_t bitHistory_ = 0;
  std::array<uint32_t, 5> hashSlot_{};
  uint32_t directSlot17_ = 0, directSlot11_ = 0, directSlot7_ = 0;
  std::array<int16_t, kCounterTables> countLimit_{};  // 16 bits: the learning step loads all eight at once
  int32_t probeLimit_ = 3;
  // Keys and home slots of the five regions for the next bit, by its value.
  std::array<Keys, 2> nextKey_{}, nextHome_{};
  bool selectionsDistinct_ = false;
};

}  // namespace marbex
