// The C++ header as a C++17 program sees it (no std::span): the pointer and
// size overloads, the callbacks, the push coders and the typed failures.
#include <algorithm>
#include <cstdio>
#include <marbex/marbex.hpp>
#include <string>
#include <vector>

int main() {
  static_assert(__cplusplus < 202002L, "this translation unit must be built as C++17");
  const std::string text = "seventeen, seventeen, seventeen";
  const auto* data = reinterpret_cast<const uint8_t*>(text.data());
  int calls = 0;
  marbex::Options options;
  options.speedMode = 2;
  options.progressInterval = 8;
  options.onProgress = [&](uint64_t, uint64_t) { ++calls; };  // returning nothing never cancels
  const std::vector<uint8_t> packed = marbex::compress(data, text.size(), options);
  const std::vector<uint8_t> back = marbex::decompress(packed.data(), packed.size());
  bool ok = std::string(back.begin(), back.end()) == text && calls == static_cast<int>(text.size() / 8);
  try {
    marbex::decompress(data, text.size());
    ok = false;
  } catch (const marbex::Exception& e) {
    ok = ok && e.code() == marbex::ErrorCode::Format;
  }
  // The push coders, chunk by chunk.
  marbex::Encoder encoder(options);
  std::vector<uint8_t> pushed;
  for (std::size_t i = 0; i < text.size(); i += 5)
    encoder.update(data + i, std::min<std::size_t>(5, text.size() - i), pushed);
  encoder.finish(pushed);
  marbex::Decoder decoder;
  std::vector<uint8_t> restored;
  ok = ok && pushed == packed && decoder.update(pushed.data(), pushed.size(), restored) == pushed.size();
  ok = ok && decoder.ended() && std::string(restored.begin(), restored.end()) == text;
  ok = ok && marbex::versionNumber() == MARBEX_VERSION_NUMBER;
  if (!ok) std::fprintf(stderr, "the C++17 view of the header disagrees with the library\n");
  return ok ? 0 : 1;
}
