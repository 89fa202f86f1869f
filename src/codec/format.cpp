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

std::optional<ModelConfig> readHeader(Reader& in) {
  static constexpr int kMaxValue[kHeaderBytes] = {-1, -1, -1, 2, 9, 3, 1, 1, 1};
  static constexpr int kSignature[3] = {0x01, 0x41, 0x10};
  ModelConfig config;
  for (int offset = 0; offset < kHeaderBytes; ++offset) {
    const int b = in.get();
    if (b < 0) return std::nullopt;
    if (offset < 3 ? b != kSignature[offset] : b > kMaxValue[offset]) return std::nullopt;
    switch (offset) {
      case 3:
        config.modelLevel = b;
        break;
      case 4:
        config.memoryClass = b;
        break;
      case 6:
        config.imageDetectOn = b;
        break;
      case 7:
        config.audioDetectOn = b;
        break;
      case 8:
        config.hitCacheOn = b;
        break;
      default:
        break;
    }
  }
  return config;
}

}  // namespace marbex
