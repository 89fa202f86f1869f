#include "context/match.h"

#include <cstring>

#include "context/counters.h"

namespace marbex {
void MatchModel::init(uint32_t historySize) {
  size_ = historySize;
  children_ = makeZeroedArray<Children>(historySize);
  predictedByte = 0;
  matchLength = 0;
  searchDepth = 64;
}

template <bool track>
int32_t MatchModel::descend(const HistoryEntry* h, int32_t pos, int32_t limit) {
  int32_t node = kRoot;
  int32_t parent = kRoot;
  int32_t candidate = 0;
  while (node != 0) {
    // The next node is one of this one's children: start loading the history
    // and the children of both while this node is compared.
    const Children& next = children_[node];
    __builtin_prefetch(&h[next.lesser]);
    __builtin_prefetch(&children_[next.lesser]);
    __builtin_prefetch(&h[next.greater]);
    __builtin_prefetch(&children_[next.greater]);
    if constexpr (track) {
      if (static_cast<uint32_t>(node) + 1 < size_) candidate = h[node + 1];
    }
    for (int32_t j = 0;; ++j) {
      const int32_t a = h[pos - j];
      const int32_t b = h[node - j];
      if (a != b) {
        parent = node;
        node = a > b ? next.greater : next.lesser;
        break;
      }
      if constexpr (track) {
        if (static_cast<uint32_t>(j + 1) >= matchLength) {
          matchLength = static_cast<uint32_t>(j + 1);
          predictedByte = static_cast<uint8_t>(candidate);
        }
      }
      if (j + 1 > limit) {
        parent = node;
        node = 0;
        break;
      }
    }
  }
  return parent;
}

void MatchModel::insert(const HistoryEntry* h, int32_t pos, int32_t parent) {
  for (int32_t j = 0; j <= searchDepth; ++j) {
    const int32_t a = h[pos - j];
    const int32_t b = h[parent - j];
    if (a != b) {
      (a > b ? children_[parent].greater : children_[parent].lesser) = pos;
      return;
    }
  }
  // The context already exists over the full depth: the older position keeps it.
}

void MatchModel::matchSearch(History& history, int32_t rankAverage) {
  searchDepth = rankAverage * 6 + 6;
  matchLength = 0;
  predictedByte = 0;
  const HistoryEntry* h = history.recent();
  const int32_t parent = descend<true>(h, history.pos, searchDepth);
  insert(h, history.pos, parent);
}

void MatchModel::rebuildTree(History& history) {
  const int32_t length = history.length();
  std::memset(children_.get(), 0, size_ * sizeof(Children));
  searchDepth = 64;
  HistoryEntry* h = history.recent();
  // Upward copy: a source entry is always read before anything overwrites it.
  for (int32_t i = length / 2 + History::kPrefix; i <= length + History::kPrefix - 2; ++i) {
    ++history.pos;
    h[history.pos] = h[i];
    insert(h, history.pos, descend<false>(h, history.pos, searchDepth));
  }
}

void MatchModel::counterWalk(BitCounters& counters, int32_t rankStability, int32_t rankAverage) {
  if (!(rankStability > 20 && rankAverage <= 9 && static_cast<uint32_t>(rankAverage * 6 + 6) >= matchLength)) return;
  uint32_t key = counters.bitHistory;
  uint32_t acc = 0;
  for (int k = 0; k < 8; ++k) {
    const BitCounter& c = counters.slot(counters.probe(0, key)).c;
    const uint32_t bit = c.n1 > c.n0 ? 1 : 0;
    key = key * 2 + bit;
    acc = acc * 2 + bit;
  }
  predictedByte = static_cast<uint8_t>(acc);
}

}  // namespace marbex
