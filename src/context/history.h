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

#include "common/test_peer.h"

namespace marbex {

inline bool isAlnum(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Every entry is a coded symbol or the initial pattern, so one byte holds it;
// a quarter of the width keeps more of the ring in cache for the match
// model's descents.
using HistoryEntry = uint8_t;

class History {
 public:
  static constexpr int32_t kPrefix = 65535;

  explicit History(int32_t historyLength);
  std::size_t footprintBytes() const { return std::size_t{size_} * sizeof(HistoryEntry); }
  // What init(historyLength) obtains.
  static std::size_t footprintFor(int32_t historyLength) {
    return (static_cast<std::size_t>(historyLength) + kPrefix) * sizeof(HistoryEntry);
  }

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
  int32_t length() const { return length_; }
  uint32_t size() const { return size_; }
  int32_t lastSlot() const { return length_ + kPrefix - 1; }
  int32_t pos() const { return pos_; }  // index of the newest symbol (historyPos)

  // Advances the ring without a rebuild; returns true when it wrapped.
  bool advance() {
    if (pos_ == lastSlot()) {
      pos_ = kPrefix;
      return true;
    }
    ++pos_;
    if (static_cast<uint32_t>(pos_) + 1 >= filled_) fillTo(filled_ + kFillChunk);
    return false;
  }
  void store(int c) { entries_[pos_] = static_cast<HistoryEntry>(c); }

  // At a wrap, with pos just reset to the first ring slot (model level 0):
  // the newer half of the ring moves to its front, upward, and pos to the
  // last entry moved. Returns how many moved (none for a ring of one or two
  // slots).
  int32_t keepNewerHalf();

 private:
  friend struct test::Peer;

  // The initial pattern i mod 256 is written ahead of the ring position in
  // chunks, so a run touches only the part of a large ring it reaches.
  static constexpr uint32_t kFillChunk = 1 << 16;
  void fillTo(uint32_t end);

  std::unique_ptr<HistoryEntry[]> entries_;
  int32_t length_;
  uint32_t size_;
  uint32_t filled_ = 0;  // entries [0, filled_) hold their values
  int32_t pos_ = kPrefix;
};

// Move-to-front rank statistics and word statistics. Protocol per symbol:
// `startSymbol` before it is coded; after it, every 1000 symbols
// `checkpoint`, then `rankUpdate` and `wordUpdate` with its value. The
// figures below are what the rest of the model reads.
class StreamStats {
 public:
  StreamStats();

  void startSymbol() {
    if (wordPosition_ < 255) ++wordPosition_;
  }
  void checkpoint();
  void rankUpdate(int c);
  void wordUpdate(int c);

  int32_t rankAverage() const { return rankAverage_; }  // ranks summed / ranks counted
  // 0..30: checkpoints in a row with an unchanged rankAverage.
  int32_t rankStability() const { return rankStability_; }
  int32_t prevRankAverage() const { return prevRankAverage_; }  // rankAverage at the previous checkpoint
  int32_t counterBoost() const { return counterBoost_; }        // 0, 16 or 48
  // 1 + letters/digits directly before the symbol being coded, up to 255.
  int32_t wordPosition() const { return wordPosition_; }
  // First symbol of the current word, folded (every value from 'a' up
  // lowered by 'a' - 'A', bytes above 'z' included).
  int32_t wordStart() const { return wordStart_; }
  // Position of the newest symbol in its letter/digit run, up to 255.
  uint8_t alnumRun() const { return alnumRun_; }
  // The newest symbol seen at run position `alnumRun` (the newest symbol
  // itself once one was seen) and the one it replaced there.
  uint8_t wordByte() const { return wordBytes_[alnumRun_]; }
  uint8_t prevWordByte() const { return prevWordBytes_[alnumRun_]; }

 private:
  friend struct test::Peer;

  std::array<uint8_t, 256> mtfList_;  // front (entry 0) = most recent symbol
  uint32_t rankCount_ = 0;            // ranks summed, halved every 1000 symbols
  uint32_t rankSum_ = 0;
  int32_t rankAverage_ = 0;
  int32_t rankStability_ = 0;
  int32_t prevRankAverage_ = 0;
  int32_t counterBoost_ = 16;
  int32_t wordPosition_ = 0;
  int32_t wordStart_ = 0;
  uint8_t alnumRun_ = 0;
  std::array<uint8_t, 256> wordBytes_{};      // newest symbol seen at each run position
  std::array<uint8_t, 256> prevWordBytes_{};  // value wordBytes_[r] held before its last overwrite
};

}  // namespace marbex
