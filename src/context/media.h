// Recognition of WAV, BMP, PGM and PPM headers among the coded symbols, and
// the audio delta filter.
//
// `detect` runs once per symbol before the symbol enters the history, so
// h(k) = history[pos - k] is the symbol before it. A recognised header opens a
// region that lasts up to `mediaEnd` (a symbol number, unsigned and wrapping);
// inside it WAV samples are coded as differences and images are primed.
#pragma once

#include <cstdint>

#include "context/history.h"

namespace marbex {

class MediaDetector {
 public:
  uint32_t mediaEnd = 0;      // last symbol number still inside the region
  int32_t audioBits = 0;      // 0, 8 or 16
  int32_t audioChannels = 0;  // 1 or 2
  int32_t imageKind = 0;      // 0, 8 or 24
  uint32_t imageWidth = 0;    // pixels per row; also the PGM/PPM width accumulator
  bool pgmPending = false;
  bool ppmPending = false;
  int32_t filterHistory[4] = {0, 0, 0, 0};  // last raw values through the filter, [0] newest

  void detect(uint32_t a, int c, const History& history, bool audioOn, bool imageOn) {
    // Inside a media region, or with detection off, nothing is looked at.
    if (a <= mediaEnd) return;
    audioBits = 0;
    if (audioOn || imageOn) {
      detectHeaders(a, c, history, audioOn, imageOn);
    } else {
      imageKind = 0;
    }
  }
  // After each symbol is stored (and after the ring moved), so the width rule
  // knows the newest "P5"/"P6" line start without scanning back.
  void noteStored(const History& history, bool ringMoved);

  int deltaEncode(int x) {
    if (audioBits <= 0) return x;
    int y = x - reference() + 128;
    if (y > 255) y -= 256;
    if (y < 0) y += 256;
    shift(x);
    return y;
  }
  int deltaDecode(int u) {
    if (audioBits <= 0) return u;
    int x = u + reference() - 128;
    if (x > 255) x -= 256;
    if (x < 0) x += 256;
    shift(x);
    return x;
  }

 private:
  // The same byte of the previous sample of the same channel.
  int reference() const {
    if (audioBits == 8) return audioChannels == 2 ? filterHistory[1] : filterHistory[0];
    return audioChannels == 2 ? filterHistory[3] : filterHistory[1];
  }
  void shift(int x) {
    filterHistory[3] = filterHistory[2];
    filterHistory[2] = filterHistory[1];
    filterHistory[1] = filterHistory[0];
    filterHistory[0] = x;
  }
  void detectHeaders(uint32_t a, int c, const History& history, bool audioOn, bool imageOn);
  void detectWav(uint32_t a, const HistoryEntry* h);
  void detectBmp(uint32_t a, const HistoryEntry* h);
  void pgmWidthRule(const History& history, const HistoryEntry* h);
  bool magicEndsAt(const History& history, int32_t q) const {
    return q >= 2 && history.at(q) == 10 && (history.at(q - 1) == 53 || history.at(q - 1) == 54) &&
           history.at(q - 2) == 80;
  }
  int32_t magicIndex_ = -1;  // index of the 'P' of the newest "P5\n"/"P6\n" in the history, or -1
  void pgmCompletionRule(uint32_t a, const HistoryEntry* h);
};

}  // namespace marbex
