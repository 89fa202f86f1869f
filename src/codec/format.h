// The compressed file header: signature 01 41 10, then the configuration.
//
//   offset 0-2  01 41 10   signature
//   offset 3    modelLevel        0..2
//   offset 4    memoryClass       0..9
//   offset 5    reserved, written as 3, accepted 0..3
//   offset 6    imageDetectOn     0..1
//   offset 7    audioDetectOn     0..1
//   offset 8    hitCacheOn        0..1
//
// The body follows; a three-byte tail closes it. There is no length field and
// no checksum: the end symbol marks the end of the data.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "codec/io.h"
#include "common/config.h"

namespace marbex {

constexpr int kHeaderBytes = 9;
constexpr int kTailBytes = 3;
// What a stream holds besides its body.
constexpr int kFramingBytes = kHeaderBytes + kTailBytes;
constexpr uint8_t kReservedHeaderByte = 3;

std::array<uint8_t, kHeaderBytes> headerBytes(const ModelConfig& config);
void writeHeader(Writer& out, const ModelConfig& config);

// Checks the header byte by byte as the bytes come, and fails at the first
// one outside its accepted range.
class HeaderParser {
 public:
  enum State { Incomplete, Complete, Invalid };
  State feed(uint8_t b);
  State state() const { return state_; }
  int bytesSeen() const { return seen_; }
  // Set once the state is Complete.
  const ModelConfig& config() const { return config_; }

 private:
  ModelConfig config_;
  int seen_ = 0;
  State state_ = Incomplete;
};

// Reads and checks the header byte by byte; empty at the first byte that is
// missing or outside its accepted range, which is the last byte it reads.
std::optional<ModelConfig> readHeader(Reader& in);

}  // namespace marbex
