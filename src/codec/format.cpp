#include "codec/format.h"

namespace marbex {

std::array<uint8_t, kHeaderBytes> headerBytes(const ModelConfig& c) {
  return {0x01,
          0x41,
          0x10,
          static_cast<uint8_t>(c.modelLevel),
          static_cast<uint8_t>(c.memoryClass),
          kReservedHeaderByte,
          static_cast<uint8_t>(c.imageDetectOn),
          static_cast<uint8_t>(c.audioDetectOn),
          static_cast<uint8_t>(c.hitCacheOn)};
}

void writeHeader(Writer& out, const ModelConfig& config) {
  for (uint8_t b : headerBytes(config)) out.put(b);
}

HeaderParser::State HeaderParser::feed(uint8_t b) {
  static constexpr int kMaxValue[kHeaderBytes] = {-1, -1, -1, 2, 9, 3, 1, 1, 1};
  static constexpr int kSignature[3] = {0x01, 0x41, 0x10};
  if (state_ != Incomplete) return state_;
  const int offset = seen_++;
  if (offset < 3 ? b != kSignature[offset] : b > kMaxValue[offset]) return state_ = Invalid;
  switch (offset) {
    case 3:
      config_.modelLevel = b;
      break;
    case 4:
      config_.memoryClass = b;
      break;
    case 6:
      config_.imageDetectOn = b;
      break;
    case 7:
      config_.audioDetectOn = b;
      break;
    case 8:
      config_.hitCacheOn = b;
      break;
    default:
      break;
  }
  if (seen_ == kHeaderBytes) state_ = Complete;
  return state_;
}

std::optional<ModelConfig> readHeader(Reader& in) {
  HeaderParser parser;
  while (parser.state() == HeaderParser::Incomplete) {
    const int b = in.get();
    if (b < 0) return std::nullopt;
    parser.feed(static_cast<uint8_t>(b));
  }
  if (parser.state() == HeaderParser::Invalid) return std::nullopt;
  return parser.config();
}

}  // namespace marbex
