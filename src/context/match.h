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
#include "context/history.h"

namespace marbex {

class BitCounters;

class MatchModel {
 public:
  static constexpr int32_t kRoot = 65535;

  void init(uint32_t historySize);
  std::size_t footprintBytes() const { return std::size_t{size_} * sizeof(Children); }

  // After the new symbol is stored at history.pos; rankAverage is the value
  // before this symbol's rank update.
  void matchSearch(History& history, int32_t rankAverage);
  // At a ring wrap, with history.pos just reset to the first ring slot.
  void rebuildTree(History& history);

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
  // predict the byte better than a short match does.
  void counterWalk(BitCounters& counters, int32_t rankStability, int32_t rankAverage);

  uint8_t predictedByte = 0;
  uint32_t matchLength = 0;
  int32_t searchDepth = 64;

  int32_t lesser(int32_t p) const { return children_[p].side[0]; }
  int32_t greater(int32_t p) const { return children_[p].side[1]; }

 private:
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
  uint32_t size_ = 0;
  Descent ahead_;  // the lookahead's walk; ahead_.pos 0 when there is none
};

}  // namespace marbex
