// Hit cache: the front end of speed mode 3. Each byte is predicted from the
// low nibbles of the four bytes before it; runs of correctly predicted bytes
// travel as two-symbol run codes, mispredicted bytes as literals.
//
// Symbol grammar: 1..255 is a literal; 0 escapes, and after it 0 is a literal
// zero byte and k = 1..255 a run of k predicted bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace marbex {

class HitCache {
 public:
  struct Symbols {
    uint8_t value[4];
    int count = 0;
  };

  HitCache();
  std::size_t footprintBytes() const { return kTableSize; }
  static std::size_t footprintFor() { return kTableSize; }

  // Encoder: 0 to 4 symbols for input byte x.
  Symbols encodeByte(uint8_t x);
  // Encoder, end of input: the pending run as (0, k), or nothing.
  Symbols flush();
  // Decoder: expands one symbol into 0 to 255 bytes passed to out(byte).
  template <class Out>
  void decodeSymbol(uint8_t v, Out&& out) {
    if (!escapePending_) {
      if (v != 0)
        literal(v, out);
      else
        escapePending_ = true;
      return;
    }
    escapePending_ = false;
    if (v == 0) {
      literal(0, out);
      return;
    }
    for (int k = 0; k < v; ++k) {
      const uint8_t y = table_[index()];
      out(y);
      ++outputBytes_;
      shiftIn(y);
    }
  }

  uint64_t inputBytes() const { return inputBytes_; }    // encoder: bytes read so far
  uint64_t outputBytes() const { return outputBytes_; }  // decoder: bytes written so far
  uint8_t prediction() const { return table_[index()]; }

 private:
  uint32_t index() const {
    return (recent_[3] & 15u) << 12 | (recent_[2] & 15u) << 8 | (recent_[1] & 15u) << 4 | (recent_[0] & 15u);
  }
  void shiftIn(uint8_t y) {
    recent_[3] = recent_[2];
    recent_[2] = recent_[1];
    recent_[1] = recent_[0];
    recent_[0] = y;
  }
  // The table step: a miss stores the byte, a hit leaves the table as it is.
  bool tableStep(uint8_t y) {
    uint8_t& predicted = table_[index()];
    const bool hit = predicted == y;
    if (!hit) predicted = y;
    shiftIn(y);
    return hit;
  }
  template <class Out>
  void literal(uint8_t y, Out& out) {
    out(y);
    ++outputBytes_;
    tableStep(y);
  }

  static constexpr std::size_t kTableSize = 65536;  // by the low nibbles of the last four bytes
  std::unique_ptr<uint8_t[]> table_;                // predicted next bytes
  uint8_t recent_[4] = {0, 0, 0, 0};                // [0] newest uncompressed byte
  uint8_t runLength_ = 0;
  uint8_t runBytes_[256] = {};  // runBytes_[k]: k-th byte of the pending run (from 1)
  bool escapePending_ = false;
  uint64_t inputBytes_ = 0;
  uint64_t outputBytes_ = 0;
};

}  // namespace marbex
