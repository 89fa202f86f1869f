// Recognition of WAV, BMP, PGM and PPM headers among the coded symbols, and
// the audio delta filter.
//
// `detect` runs once per symbol before the symbol enters the history, so
// h(k) = history[pos - k] is the symbol before it. A recognised header opens a
// region that lasts up to `mediaEnd` (a symbol number, unsigned and wrapping);
// inside it WAV samples are coded as differences and images are primed.
#pragma once

#include <cstdint>

#include "common/test_peer.h"
#include "context/history.h"

namespace marbex {

// The values of imageKind: the bits per pixel of the image being coded, or
// none.
inline constexpr int32_t kNoImage = 0;
inline constexpr int32_t kImage8 = 8;    // BMP with a palette, or PGM
inline constexpr int32_t kImage24 = 24;  // BMP or PPM, three bytes a pixel

// The bits of the neighbouring pixels that image priming steps the machines
// through before a symbol: the `count` lowest bits of `bits`, the first fed
// the highest. Each fed bit also adds 0 or 128 to the image key of the
// hashed counters, doubled by every bit after it.
struct ImageNeighbours {
  int32_t imageKind = kNoImage;  // kImage8 or kImage24 inside an image region (else nothing fed)
  uint64_t bits = 0;
  int count = 0;
  uint32_t contextBits() const { return static_cast<uint32_t>(bits << 7); }
};

// The neighbours of the symbol after history.pos() in an image of
// `imageKind` (kImage8 or kImage24; anything else feeds nothing) and
// `imageWidth` pixels per row. Distances and indices wrap modulo 2^32 like
// the width itself, and a position outside the history reads as 0, so no
// width can read out of bounds.
ImageNeighbours imageNeighbours(const History& history, int32_t imageKind, uint32_t imageWidth);

class MediaDetector {
 public:
  void detect(uint32_t a, int c, const History& history, bool audioOn, bool imageOn) {
    // Inside a media region, or with detection off, nothing is looked at.
    if (a <= mediaEnd_) return;
    audioBits_ = 0;
    if (audioOn || imageOn) {
      detectHeaders(a, c, history, audioOn, imageOn);
    } else {
      imageKind_ = kNoImage;
    }
  }
  // After each symbol is stored (and after the ring moved), so the width rule
  // knows the newest "P5"/"P6" line start without scanning back.
  void noteStored(const History& history, bool ringMoved);

  int deltaEncode(int x) {
    if (audioBits_ <= 0) return x;
    int y = x - reference() + 128;
    if (y > 255) y -= 256;
    if (y < 0) y += 256;
    shift(x);
    return y;
  }
  int deltaDecode(int u) {
    if (audioBits_ <= 0) return u;
    int x = u + reference() - 128;
    if (x > 255) x -= 256;
    if (x < 0) x += 256;
    shift(x);
    return x;
  }

  // Inside an image region, the neighbours image priming feeds.
  ImageNeighbours neighbours(const History& history) const {
    return imageKind_ == kImage24 || imageKind_ == kImage8 ? imageNeighbours(history, imageKind_, imageWidth_)
                                                           : ImageNeighbours{};
  }

  uint32_t mediaEnd() const { return mediaEnd_; }           // last symbol number still inside the region
  int32_t audioBits() const { return audioBits_; }          // 0, 8 or 16
  int32_t audioChannels() const { return audioChannels_; }  // 1 or 2
  int32_t imageKind() const { return imageKind_; }          // kNoImage, kImage8 or kImage24
  // Pixels per row; also the PGM/PPM width accumulator.
  uint32_t imageWidth() const { return imageWidth_; }
  bool pgmPending() const { return pgmPending_; }
  bool ppmPending() const { return ppmPending_; }

 private:
  friend struct test::Peer;

  // The same byte of the previous sample of the same channel.
  int reference() const {
    if (audioBits_ == 8) return audioChannels_ == 2 ? filterHistory_[1] : filterHistory_[0];
    return audioChannels_ == 2 ? filterHistory_[3] : filterHistory_[1];
  }
  void shift(int x) {
    filterHistory_[3] = filterHistory_[2];
    filterHistory_[2] = filterHistory_[1];
    filterHistory_[1] = filterHistory_[0];
    filterHistory_[0] = x;
  }
  void detectHeaders(uint32_t a, int c, const History& history, bool audioOn, bool imageOn);
  void detectWav(uint32_t a, const HistoryEntry* h);
  void detectBmp(uint32_t a, const HistoryEntry* h);
  void pgmWidthRule(const History& history, const HistoryEntry* h);
  bool magicEndsAt(const History& history, int32_t q) const {
    return q >= 2 && history.at(q) == '\n' && (history.at(q - 1) == '5' || history.at(q - 1) == '6') &&
           history.at(q - 2) == 'P';
  }
  void pgmCompletionRule(uint32_t a, const HistoryEntry* h);

  uint32_t mediaEnd_ = 0;
  int32_t audioBits_ = 0;
  int32_t audioChannels_ = 0;
  int32_t imageKind_ = kNoImage;
  uint32_t imageWidth_ = 0;
  bool pgmPending_ = false;
  bool ppmPending_ = false;
  int32_t filterHistory_[4] = {0, 0, 0, 0};  // last raw values through the filter, [0] newest
  int32_t magicIndex_ = -1;                  // index of the 'P' of the newest "P5\n"/"P6\n" in the history, or -1
};

}  // namespace marbex
