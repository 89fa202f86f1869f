#include "context/match.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace marbex {

MatchModel::MatchModel(uint32_t historySize) : children_(makeZeroedArray<Children>(historySize)), size_(historySize) {}

namespace {

// How many symbols the backward contexts ending at p and q share, at most
// `limit`: h[p - j] == h[q - j] for every j below the result. Eight symbols
// are compared per step; a word may reach up to seven entries behind the
// last symbol compared, which the history's prefix keeps inside the array
// (limit stays far below its length).
int32_t agreement(const HistoryEntry* h, int32_t p, int32_t q, int32_t limit) {
  static_assert(sizeof(HistoryEntry) == 1);
  for (int32_t j = 0; j < limit; j += 8) {
    uint64_t a, b;
    std::memcpy(&a, h + p - j - 7, 8);
    std::memcpy(&b, h + q - j - 7, 8);
    const uint64_t x = a ^ b;
    if (x != 0) {
      // The symbol at p - j sits at the word's highest address.
      const int equal = std::endian::native == std::endian::little ? __builtin_clzll(x) >> 3 : __builtin_ctzll(x) >> 3;
      return std::min(limit, j + equal);
    }
  }
  return limit;
}

}  // namespace

template <bool track, bool pending>
[[gnu::always_inline]] inline void MatchModel::visit(const HistoryEntry* h, Descent& d) {
  const int32_t node = d.node;
  Children& next = children_[node];
  if constexpr (track) {
    // A search walks alone: the next node is one of this one's children, so
    // start loading the history and the children of both while this node
    // is compared.
    __builtin_prefetch(&h[next.side[0]]);
    __builtin_prefetch(&children_[next.side[0]]);
    __builtin_prefetch(&h[next.side[1]]);
    __builtin_prefetch(&children_[next.side[1]]);
    if (static_cast<uint32_t>(node) + 1 < size_) d.candidate = pending && node + 1 == d.pos ? d.first : h[node + 1];
  }
  // Symbols 0 to limit are compared, so up to limit + 1 agree.
  int32_t agreed;
  if constexpr (pending)
    agreed = h[node] != d.first ? 0 : 1 + agreement(h, d.pos - 1, node - 1, d.limit);
  else
    agreed = agreement(h, d.pos, node, d.limit + 1);
  if constexpr (track) {
    // Later nodes win ties.
    if (agreed > 0 && static_cast<uint32_t>(agreed) >= d.length) {
      d.length = static_cast<uint32_t>(agreed);
      d.predicted = d.candidate;
    }
  }
  d.node = 0;
  if (agreed > d.limit) return;  // the older position keeps the context
  const uint8_t symbol = pending && agreed == 0 ? d.first : h[d.pos - agreed];
  int32_t& child = next.side[symbol > h[node - agreed]];
  if constexpr (track) {
    if (child == 0)
      d.slot = &child;
    else
      d.node = child;
  } else {
    // The rebuild walks a group of descents interleaved (insertInOrder):
    // the turn by a select, so no mispredicted turn throws away the
    // others' work, and only the child taken is fetched, in the time the
    // rest of the group takes.
    d.node = child;
    d.slot = child == 0 ? &child : d.slot;
    __builtin_prefetch(&h[d.node]);
    __builtin_prefetch(&children_[d.node]);
  }
}

// Each descent is a chain of dependent loads and a hard-to-predict turn per
// node, so a group of them walks interleaved, one node each in turn, and
// their misses overlap. They walk the tree as it stood before the group. An
// insertion only fills an empty slot, so a later descent sees a different
// tree only if the slot it ended at was filled by an earlier one of the
// group, and then it goes on from there before it takes its own slot. The
// tree comes out exactly as from one descent after another.
void MatchModel::insertInOrder(const HistoryEntry* h, int32_t first, int32_t last) {
  constexpr int32_t kGroup = 16;
  Descent d[kGroup];
  for (int32_t base = first; base <= last; base += kGroup) {
    const int32_t n = std::min(kGroup, last - base + 1);
    for (int32_t i = 0; i < n; ++i) d[i] = Descent::fromRoot(base + i, searchDepth_);
    for (bool walking = true; walking;) {
      walking = false;
      for (int32_t i = 0; i < n; ++i) {
        if (d[i].node == 0) continue;
        visit<false, false>(h, d[i]);
        walking = true;
      }
    }
    for (int32_t i = 0; i < n; ++i) {
      while (d[i].slot != nullptr && *d[i].slot != 0) {
        d[i].node = *d[i].slot;
        d[i].slot = nullptr;
        while (d[i].node != 0) visit<false, false>(h, d[i]);
      }
      if (d[i].slot != nullptr) *d[i].slot = base + i;
    }
  }
}

void MatchModel::beginLookahead(const History& history, int32_t rankAverage) {
  ahead_ = Descent{};
  // A symbol that wraps the ring is searched for in a rebuilt tree.
  if (history.pos() == history.lastSlot()) return;
  ahead_ = Descent::fromRoot(history.pos() + 1, rankAverage * 6 + 6);
  ahead_.first = predictedByte_;
}

void MatchModel::continueLookahead(const History& history, int nodes) {
  for (; nodes > 0 && ahead_.node != 0; --nodes) visit<true, true>(history.recent(), ahead_);
}

void MatchModel::matchSearch(const History& history, int32_t rankAverage) {
  searchDepth_ = rankAverage * 6 + 6;
  const HistoryEntry* h = history.recent();
  const int32_t pos = history.pos();
  // When the lookahead guessed this symbol, its walk so far is this search's own.
  const bool guessed = ahead_.pos == pos && ahead_.first == h[pos] && ahead_.limit == searchDepth_;
  Descent d = guessed ? ahead_ : Descent::fromRoot(pos, searchDepth_);
  while (d.node != 0) visit<true, false>(h, d);
  ahead_ = Descent{};
  matchLength_ = d.length;
  predictedByte_ = d.predicted;
  if (d.slot) *d.slot = pos;
}

void MatchModel::rebuildTree(const History& history, int32_t moved) {
  std::memset(children_.get(), 0, size_ * sizeof(Children));
  ahead_ = Descent{};
  searchDepth_ = 64;
  if (moved <= 0) return;
  insertInOrder(history.recent(), history.pos() - moved + 1, history.pos());
  // The new symbol is then stored over the last copy, so one node stays where
  // its old content placed it: around it the tree is not ordered by the
  // current contexts, and no descent may take the order for granted (say, to
  // skip the symbols that the turns above prove to agree).
}

}  // namespace marbex
