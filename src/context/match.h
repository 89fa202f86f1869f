// Match model: finds the earlier history position whose backward context
// agrees longest with the symbols just coded, and predicts the symbol that
// followed it.
//
// Positions form a binary search tree ordered by their backward contexts
// (history[p], history[p-1], ...), so one descent both finds the longest
// agreement and locates the new leaf. At a ring wrap the newer half of the
// history moves to the front and the tree is rebuilt from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/buffer.h"
#include "common/test_peer.h"
#include "context/history.h"

namespace marbex {

class MatchModel {
 public:
  static constexpr int32_t kRoot = 65535;

  // A tree over a history of `historySize` entries; 0 for none (model
  // levels 1 and 2), which keeps predictedByte at 0.
  explicit MatchModel(uint32_t historySize);
  std::size_t footprintBytes() const { return std::size_t{size_} * sizeof(Children); }
  static std::size_t footprintFor(uint32_t historySize) { return std::size_t{historySize} * sizeof(Children); }

  // After the new symbol is stored at history.pos(); rankAverage is the
  // value before this symbol's rank update.
  void matchSearch(const History& history, int32_t rankAverage);
  // At a ring wrap, once the history kept its newer half: the `moved`
  // entries up to history.pos() form the new tree.
  void rebuildTree(const History& history, int32_t moved);

  // While the next symbol is coded: walk, a few nodes per call, the descent
  // its search will make if it turns out to be predictedByte. The walk only
  // reads the tree, and the search resumes it when the guess held, so the
  // nodes it has visited cost no wait then; when the guess failed, the walk
  // still brought the top of the search's path into cache. Call
  // beginLookahead after the symbol's last change to predictedByte, with the
  // rank average its search will use.
  void beginLookahead(const History& history, int32_t rankAverage);
  void continueLookahead(const History& history, int nodes);

  // Start of a symbol: in a steady, low-rank stream the region-0 counters
  // predict the byte better than a short match does. `counterWalk()` gives
  // their prediction; it runs only when they are preferred.
  static bool countersPreferred(int32_t rankStability, int32_t rankAverage, uint32_t matchLength) {
    return rankStability > 20 && rankAverage <= 9 && static_cast<uint32_t>(rankAverage * 6 + 6) >= matchLength;
  }
  template <class Walk>
  void preferCounters(int32_t rankStability, int32_t rankAverage, Walk&& counterWalk) {
    if (countersPreferred(rankStability, rankAverage, matchLength_)) predictedByte_ = counterWalk();
  }

  // The symbol that followed the longest agreement (or the counters' walk),
  // and how long the agreement was.
  uint8_t predictedByte() const { return predictedByte_; }
  uint32_t matchLength() const { return matchLength_; }
  int32_t searchDepth() const { return searchDepth_; }  // the last search's depth limit

  int32_t lesser(int32_t p) const { return children_[p].side[0]; }
  int32_t greater(int32_t p) const { return children_[p].side[1]; }

 private:
  friend struct test::Peer;

  // A descent from the root for `pos`, one node per visit.
  struct Descent {
    int32_t pos = 0;
    int32_t limit = 0;
    int32_t node = 0;         // the next node to visit; 0 once the descent has ended
    int32_t* slot = nullptr;  // the empty child slot where pos belongs, or null when a
                              // node's context agrees with pos over the full depth
                              // (the older position keeps it)
    uint32_t length = 0;      // the longest agreement so far (with `track`)
    uint8_t predicted = 0;    // the symbol that followed it
    uint8_t candidate = 0;    // the symbol that followed the last node with a successor
    uint8_t first = 0;        // the symbol at pos
    static Descent fromRoot(int32_t pos, int32_t limit) {
      Descent d;
      d.pos = pos;
      d.limit = limit;
      d.node = kRoot;
      return d;
    }
  };
  // Visits d.node; with `track` (a search), records the longest agreement,
  // without it (the rebuild's interleaved walk) only finds the slot.
  // `pending`: the symbol at pos is not stored yet, d.first stands for it.
  template <bool track, bool pending>
  void visit(const HistoryEntry* h, Descent& d);
  // Inserts positions first..last in that order, as one descent each.
  void insertInOrder(const HistoryEntry* h, int32_t first, int32_t last);

  // Both children of a position share one entry, so a step of the descent
  // costs one cache miss whichever way it turns. 0 = none.
  struct Children {
    int32_t side[2];  // lesser, greater
  };
  ZeroedArray<Children> children_;
  uint32_t size_;
  Descent ahead_;  // the lookahead's walk; ahead_.pos 0 when there is none
  uint8_t predictedByte_ = 0;
  uint32_t matchLength_ = 0;
  int32_t searchDepth_ = 64;
};

// Whether the coded bits follow the predicted byte. Protocol: `startSymbol`
// with the byte predicted for the symbol; per bit, `expectedBit` is the bit
// it predicts and `noteBit` records whether the coded bit was that one;
// `endSymbol` keeps the outcome as the previous byte's.
class BytePrediction {
 public:
  void startSymbol(uint8_t predictedByte) {
    predicted_ = predictedByte;
    intact_ = 1;
  }
  int32_t expectedBit(int bitIndex) const { return ((uint32_t{predicted_} << bitIndex) & 0x80) != 0 ? 1 : 0; }
  // A near coin toss per bit, so the flag is cleared by arithmetic.
  void noteBit(bool followed) { intact_ *= followed; }
  void endSymbol() { lastIntact_ = intact_; }

  int32_t intact() const { return intact_; }          // every bit of this byte so far matched
  int32_t lastIntact() const { return lastIntact_; }  // intact at the end of the previous byte

 private:
  friend struct test::Peer;

  uint8_t predicted_ = 0;
  int32_t intact_ = 1;
  int32_t lastIntact_ = 0;
};

}  // namespace marbex
