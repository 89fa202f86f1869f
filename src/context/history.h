// The ring of coded symbols and the stream statistics derived from it.
//
// `history` is a fixed prefix of 65535 entries (i mod 256, never written)
// followed by a ring of `historyLength` slots, so a reader can look up to
// 65535 entries behind any ring position without leaving the array. The
// statistics (move-to-front rank average and its stability, the counter
// boost, word runs) serve as switches and contexts for the rest of the model.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace marbex {

inline bool isAlnum(int c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122) || (c >= 48 && c <= 57); }

// Every entry is a coded symbol or the initial pattern, so one byte holds it;
// a quarter of the width keeps more of the ring in cache for the match
// model's descents.
using HistoryEntry = uint8_t;

class History {
 public:
  static constexpr int32_t kPrefix = 65535;

  void init(int32_t historyLength);
  std::size_t footprintBytes() const { return std::size_t{size_} * sizeof(HistoryEntry); }

  // Entry at `index`, which must lie inside the array.
  int32_t at(int32_t index) const { return static_cast<uint32_t>(index) < filled_ ? entries_[index] : index & 0xff; }
  // The entry at `index` (unsigned, wrapping), or 0 when the index lies
  // outside the array: distances formed from untrusted widths must never read
  // out of bounds.
  uint32_t byteAtOrZero(uint32_t index) const {
    return index < size_ ? static_cast<uint32_t>(at(static_cast<int32_t>(index))) : 0;
  }
  // The entries up to pos + 1, for the readers that look back from the newest
  // symbol (and the match model's one entry beyond a node).
  const HistoryEntry* recent() const { return entries_.get(); }
  HistoryEntry* recent() { return entries_.get(); }
  // The whole array, its initial pattern filled in everywhere.
  HistoryEntry* data() {
    fillTo(size_);
    return entries_.get();
  }
  int32_t length() const { return length_; }
  uint32_t size() const { return size_; }
  int32_t lastSlot() const { return length_ + kPrefix - 1; }

  int32_t pos = kPrefix;  // index of the newest symbol (historyPos)

  // Advances the ring without a rebuild; returns true when it wrapped.
  bool advance() {
    if (pos == lastSlot()) {
      pos = kPrefix;
      return true;
    }
    ++pos;
    if (static_cast<uint32_t>(pos) + 1 >= filled_) fillTo(filled_ + kFillChunk);
    return false;
  }
  void store(int c) { entries_[pos] = static_cast<HistoryEntry>(c); }

 private:
  // The initial pattern i mod 256 is written ahead of the ring position in
  // chunks, so a run touches only the part of a large ring it reaches.
  static constexpr uint32_t kFillChunk = 1 << 16;
  void fillTo(uint32_t end);

  std::unique_ptr<HistoryEntry[]> entries_;
  int32_t length_ = 0;
  uint32_t size_ = 0;
  uint32_t filled_ = 0;  // entries [0, filled_) hold their values
};

// Move-to-front rank statistics and word statistics.
struct StreamStats {
  std::array<uint8_t, 256> mtfList{};  // front (entry 0) = most recent symbol
  uint32_t rankCount = 0;              // ranks summed, halved every 1000 symbols
  uint32_t rankSum = 0;
  int32_t rankAverage = 0;                   // rankSum / rankCount
  int32_t rankStability = 0;                 // 0..30: checkpoints in a row with an unchanged rankAverage
  int32_t prevRankAverage = 0;               // rankAverage at the previous checkpoint
  int32_t counterBoost = 16;                 // 0, 16 or 48
  int32_t wordPosition = 0;                  // 1 + letters/digits directly before the symbol being coded, up to 255
  int32_t wordStart = 0;                     // first symbol of the current word, folded (c - 32 from 97 up)
  uint8_t alnumRun = 0;                      // position of the newest symbol in its letter/digit run
  std::array<uint8_t, 256> wordBytes{};      // newest symbol seen at each run position
  std::array<uint8_t, 256> prevWordBytes{};  // value wordBytes[r] held before its last overwrite

  void init();
  void startSymbol() {
    if (wordPosition < 255) ++wordPosition;
  }
  void checkpoint();
  void rankUpdate(int c);
  void wordUpdate(int c);
};

}  // namespace marbex
