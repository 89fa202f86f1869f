#include "context/media.h"

namespace marbex {
namespace {

// h points at history[pos]; h[-k] is the symbol k places back.
struct Back {
  const HistoryEntry* h;
  uint32_t operator[](int k) const { return static_cast<uint32_t>(h[-k]); }
  // Little-endian 32-bit value whose lowest byte is k places back.
  uint32_t le32(int k) const { return (*this)[k] | (*this)[k - 1] << 8 | (*this)[k - 2] << 16 | (*this)[k - 3] << 24; }
  bool text(int k, const char* s) const {
    for (; *s; ++s, --k)
      if ((*this)[k] != static_cast<uint8_t>(*s)) return false;
    return true;
  }
};

bool isDigit(uint32_t v) { return v >= '0' && v <= '9'; }

}  // namespace

ImageNeighbours imageNeighbours(const History& history, int32_t imageKind, uint32_t imageWidth) {
  ImageNeighbours n;
  if (imageKind != kImage24 && imageKind != kImage8) return n;
  n.imageKind = imageKind;
  // A neighbour feeds the `count` highest of the eight low bits of `value`,
  // the highest first.
  auto feed = [&n](uint32_t value, int count) {
    n.bits = (n.bits << count) | ((value & 0xff) >> (8 - count));
    n.count += count;
  };
  const uint32_t w = imageWidth;
  const uint32_t pos = static_cast<uint32_t>(history.pos());
  auto byteAt = [&](uint32_t d) { return history.byteAtOrZero(pos - d); };

  if (imageKind == kImage24) {
    const uint32_t distance[4] = {3 * w + 3, 3 * w, 3 * w - 3, 0};
    for (int k = 1; k <= 4; ++k)
      for (uint32_t j = 0; j < 3; ++j) feed(byteAt(distance[k - 1] + j), k);
  } else {
    struct Neighbour {
      uint32_t distance, divisor;
      int bits;
    };
    const Neighbour neighbours[7] = {{w + 2, 128, 5}, {w + 1, 128, 6}, {w, 128, 7}, {w - 1, 4, 8},
                                     {w - 2, 128, 8}, {1, 128, 8},     {0, 1, 7}};
    for (const Neighbour& nb : neighbours) feed(byteAt(nb.distance) / nb.divisor, nb.bits);
  }
  return n;
}

// After a symbol past the end of any media region (a > mediaEnd_).
void MediaDetector::detectHeaders(uint32_t a, int c, const History& history, bool audioOn, bool imageOn) {
  const HistoryEntry* h = history.recent() + history.pos();
  // An 'a' may end the "data" tag of a WAV header.
  if (audioOn && c == 'a') detectWav(a, h);
  if (a > mediaEnd_) {  // not if a WAV header just opened a region
    imageKind_ = kNoImage;
    if (imageOn) {
      if (c == 0)
        detectBmp(a, h);
      else if (c == ' ')
        pgmWidthRule(history, h);
      else if (c == '5')
        pgmCompletionRule(a, h);
    }
  }
}

void MediaDetector::detectWav(uint32_t a, const HistoryEntry* hp) {
  const Back h{hp};
  // Layout 1: a 16-byte format chunk, c is byte 39 of the header.
  if (h.text(38, "RIFF") && h.text(30, "WAVEfmt ") && h[22] == 16 && h[21] == 0 && h[20] == 0 && h[19] == 0 &&
      h[18] == 1 && h[17] == 0 && (h[16] == 1 || h[16] == 2) && h[15] == 0 && (h[4] == 8 || h[4] == 16) &&
      h.text(2, "dat")) {
    audioBits_ = static_cast<int32_t>(h[4]);
    audioChannels_ = static_cast<int32_t>(h[16]);
    mediaEnd_ = h.le32(34) + a - 40;
    return;
  }
  // Layout 2: an 18-byte format chunk, c is byte 41.
  if (h.text(40, "RIFF") && h.text(32, "WAVEfmt ") && h[24] == 18 && h[23] == 0 && h[22] == 0 && h[21] == 0 &&
      h[20] == 1 && h[19] == 0 && (h[18] == 1 || h[18] == 2) && h[17] == 0 && (h[6] == 8 || h[6] == 16) &&
      h.text(2, "dat")) {
    audioBits_ = static_cast<int32_t>(h[6]);
    audioChannels_ = static_cast<int32_t>(h[18]);
    mediaEnd_ = h.le32(36) + a - 42;
  }
}

void MediaDetector::detectBmp(uint32_t a, const HistoryEntry* hp) {
  // c = 0 is byte 30, the first byte of the compression field.
  const Back h{hp};
  if (!(h[29] == 'B' && h[28] == 'M' && h[23] == 0 && h[22] == 0 && h[21] == 0 && h[20] == 0 && h[3] == 1 &&
        h[2] == 0 && (h[1] == 8 || h[1] == 24) && h[0] == 0))
    return;
  imageWidth_ = h.le32(11);
  if (imageWidth_ <= 19999) {
    imageKind_ = h[1] == 8 ? kImage8 : kImage24;
    mediaEnd_ = h.le32(27) + a - 40;
  }
}

void MediaDetector::noteStored(const History& history, bool ringMoved) {
  if (!ringMoved) {
    if (magicEndsAt(history, history.pos())) magicIndex_ = history.pos() - 2;
    return;
  }
  // After a wrap or a rebuild the recent entries are new: look at the window
  // the width rule can reach.
  magicIndex_ = -1;
  for (int32_t q = history.pos() - 253; q <= history.pos(); ++q)
    if (magicEndsAt(history, q)) magicIndex_ = q - 2;
}

void MediaDetector::pgmWidthRule(const History& history, const HistoryEntry* hp) {
  const Back h{hp};
  // The nearest d in 2..255 with "P", "5" or "6", line feed at h[d], h[d-1], h[d-2].
  if (magicIndex_ < 0) return;
  const int32_t d = history.pos() - magicIndex_;
  if (d < 2 || d > 255) return;
  imageWidth_ = 0;
  uint32_t scale = 1;
  for (int k = 0;; ++k, scale *= 10) {
    const uint32_t v = h[k];
    if (v == '\n') break;
    if (!isDigit(v) || k == 7) return;  // a partial width stays behind
    imageWidth_ += (v - '0') * scale;
  }
  if (imageWidth_ <= 19999) {
    pgmPending_ = h[d - 1] == '5';
    ppmPending_ = h[d - 1] == '6';
  }
}

void MediaDetector::pgmCompletionRule(uint32_t a, const HistoryEntry* hp) {
  const Back h{hp};
  if (!(pgmPending_ || ppmPending_) || h[0] != '5' || h[1] != '2' || h[2] != '\n') return;
  uint32_t height = 0;
  uint32_t scale = 1;
  for (int k = 0;; ++k, scale *= 10) {
    const uint32_t v = h[k + 3];
    if (v == ' ') break;
    if (!isDigit(v) || k == 7) return;
    height += (v - '0') * scale;
  }
  if (height <= 19999) {
    if (pgmPending_) {
      imageKind_ = kImage8;
      mediaEnd_ = a + imageWidth_ * height;
    } else {
      imageKind_ = kImage24;
      mediaEnd_ = a + imageWidth_ * height * 3;
    }
  }
  pgmPending_ = ppmPending_ = false;
}

}  // namespace marbex
