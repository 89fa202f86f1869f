/*
 * Fills the symbol ring's initial pattern and keeps rank and word statistics on coded symbols.
 * rankUpdate refreshes the average that checkpoint compares with the previous one to set stability
 * and boost. wordUpdate relies on startSymbol having advanced wordPosition first.
 */
#include "context/history.h"

#include <cstring>

namespace marbex {

void History::init(int32_t historyLength) {
  length_ = historyLength;
  size_ = static_cast<uint32_t>(historyLength) + kPrefix;
  entries_.reset(new HistoryEntry[size_]);
  // Must precede fillTo, which starts writing at filled_; a stale value would leave the new
  // array's start unset.
  filled_ = 0;
  fillTo(kPrefix + kFillChunk);
  pos = kPrefix;
}

void History::fillTo(uint32_t end) {
  if (end > size_) end = size_;
  for (uint32_t i = filled_; i < end; ++i) entries_[i] = static_cast<HistoryEntry>(i & 0xff);
  if (end > filled_) filled_ = end;
}

void StreamStats::init() {
  *this = StreamStats{};
  for (int i = 0; i < 256; ++i) mtfList[i] = static_cast<uint8_t>(i);
}

void StreamStats::checkpoint() {
  const int32_t r = rankAverage;
  rankCount >>= 1;
  rankSum >>= 1;
  if (r > 79) {
    rankStability = 0;
    counterBoost = 0;
  } else if (r == prevRankAverage) {
    if (r != 0) ++rankStability;
    if (rankStability > 30) rankStability = 30;
    counterBoost = (r != 0 && rankStability > 20) ? 48 : 16;
  } else {
    // A changed average costs two steps of stability, and counterBoost keeps its old value.
    rankStability = rankStability > 2 ? rankStability - 2 : 0;
  }
  prevRankAverage = r;
}

void StreamStats::rankUpdate(int c) {
  const uint8_t* found = static_cast<const uint8_t*>(std::memchr(mtfList.data(), c, 256));
  const uint32_t r = static_cast<uint32_t>(found - mtfList.data());
  std::memmove(mtfList.data() + 1, mtfList.data(), r);
  mtfList[0] = static_cast<uint8_t>(c);
  // Counting before dividing keeps the divisor nonzero after checkpoint halves 1 to 0.
  ++rankCount;
  rankSum += r;
  rankAverage = static_cast<int32_t>(rankSum / rankCount);
}

void StreamStats::wordUpdate(int c) {
  if (wordPosition == 1) wordStart = c >= 97 ? c - 32 : c;
  const bool alnum = isAlnum(c);
  if (!alnum) wordPosition = 0;
  if (alnum) {
    if (alnumRun < 255) ++alnumRun;
  } else {
    alnumRun = 0;
  }
  // Entry 0 takes symbols that are not alphanumeric; a run's first letter or digit goes to entry
  // 1.
  prevWordBytes[alnumRun] = wordBytes[alnumRun];
  wordBytes[alnumRun] = static_cast<uint8_t>(c);
}

}  // namespace marbex
