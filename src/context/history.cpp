#include "context/history.h"

#include <cstring>

namespace marbex {

History::History(int32_t historyLength)
    : entries_(new HistoryEntry[static_cast<uint32_t>(historyLength) + kPrefix]),
      length_(historyLength),
      size_(static_cast<uint32_t>(historyLength) + kPrefix) {
  fillTo(kPrefix + kFillChunk);
}

void History::fillTo(uint32_t end) {
  if (end > size_) end = size_;
  for (uint32_t i = filled_; i < end; ++i) entries_[i] = static_cast<HistoryEntry>(i & 0xff);
  if (end > filled_) filled_ = end;
}

int32_t History::keepNewerHalf() {
  // memmove: with an odd length the last entry written is the first one
  // read. A position's context reaches back only over positions before it,
  // so the whole copy can come before the match tree's insertions.
  const int32_t from = length_ / 2 + kPrefix;
  const int32_t count = length_ + kPrefix - 1 - from;
  if (count <= 0) return 0;
  std::memmove(entries_.get() + pos_ + 1, entries_.get() + from, static_cast<std::size_t>(count));
  pos_ += count;
  return count;
}

StreamStats::StreamStats() {
  for (int i = 0; i < 256; ++i) mtfList_[i] = static_cast<uint8_t>(i);
}

void StreamStats::checkpoint() {
  const int32_t r = rankAverage_;
  rankCount_ >>= 1;
  rankSum_ >>= 1;
  if (r > 79) {
    rankStability_ = 0;
    counterBoost_ = 0;
  } else if (r == prevRankAverage_) {
    if (r != 0) ++rankStability_;
    if (rankStability_ > 30) rankStability_ = 30;
    counterBoost_ = (r != 0 && rankStability_ > 20) ? 48 : 16;
  } else {
    rankStability_ = rankStability_ > 2 ? rankStability_ - 2 : 0;
  }
  prevRankAverage_ = r;
}

void StreamStats::rankUpdate(int c) {
  const uint8_t* found = static_cast<const uint8_t*>(std::memchr(mtfList_.data(), c, 256));
  const uint32_t r = static_cast<uint32_t>(found - mtfList_.data());
  std::memmove(mtfList_.data() + 1, mtfList_.data(), r);
  mtfList_[0] = static_cast<uint8_t>(c);
  ++rankCount_;
  rankSum_ += r;
  rankAverage_ = static_cast<int32_t>(rankSum_ / rankCount_);
}

void StreamStats::wordUpdate(int c) {
  if (wordPosition_ == 1) wordStart_ = c >= 'a' ? c - ('a' - 'A') : c;
  const bool alnum = isAlnum(c);
  if (!alnum) wordPosition_ = 0;
  if (alnum) {
    if (alnumRun_ < 255) ++alnumRun_;
  } else {
    alnumRun_ = 0;
  }
  prevWordBytes_[alnumRun_] = wordBytes_[alnumRun_];
  wordBytes_[alnumRun_] = static_cast<uint8_t>(c);
}

}  // namespace marbex
