// The push coders against the one-shot calls on arbitrary bytes: decoded as
// a compressed stream, fed in chunks of varying size (the input's length
// picks the sizes, so the decode_fuzzer seeds serve here as they are), the
// push decoder must write the same bytes and come to the same end (figures,
// damage, error) as decodeStream; compressed, the push encoder must write
// decodeStream's bytes. Never a crash, a sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "codec/coder.h"
#include "codec/error.h"
#include "codec/io.h"
#include "codec/stream.h"
#include "fuzz_plan.h"

namespace {

// A crafted stream may expand a lot; both sides stop at the same limit.
constexpr uint64_t kCap = 1 << 15;

struct Outcome {
  std::vector<uint8_t> bytes;
  std::optional<marbex::ErrorCode> error;
  marbex::CodingResult result;
};

// Chunk sizes from a small generator: all 1, up to 7, up to 300 or all at once.
class Chunks {
 public:
  explicit Chunks(std::size_t size) : state_(static_cast<uint32_t>(size) * 2654435761u + 1), kind_(size % 4) {}
  std::size_t next(std::size_t left) {
    state_ = state_ * 1664525u + 1013904223u;
    const std::size_t most = kind_ == 0 ? 1 : kind_ == 1 ? 7 : kind_ == 2 ? 300 : left;
    const std::size_t n = 1 + (state_ >> 8) % (most ? most : 1);
    return n < left ? n : left;
  }

 private:
  uint32_t state_;
  std::size_t kind_;
};

marbex::CodingOptions options() {
  marbex::CodingOptions o = marbex::fuzz::fuzzOptions();
  o.outputLimit = kCap;
  return o;
}

Outcome oneShot(const uint8_t* data, std::size_t size) {
  Outcome o;
  marbex::MemorySource in(data, size);
  marbex::MemorySink out;
  try {
    o.result = marbex::decodeStream(in, out, options());
  } catch (const marbex::Error& e) {
    o.error = e.code();
  }
  o.bytes = out.bytes;
  return o;
}

Outcome pushed(const uint8_t* data, std::size_t size) {
  Outcome o;
  marbex::StreamDecoder decoder(options());
  Chunks chunks(size);
  uint8_t room[300];
  try {
    std::size_t at = 0;
    while (at < size && !decoder.ended()) {
      const marbex::StreamStep s = decoder.update(data + at, chunks.next(size - at), room, chunks.next(sizeof room));
      o.bytes.insert(o.bytes.end(), room, room + s.outputWritten);
      at += s.inputUsed;
    }
    std::size_t written = 0;
    while (!decoder.finish(room, chunks.next(sizeof room), written))
      o.bytes.insert(o.bytes.end(), room, room + written);
    o.bytes.insert(o.bytes.end(), room, room + written);
    o.result = decoder.result();
  } catch (const marbex::Error& e) {
    // By now every byte before the failure has been handed out, those up
    // to the output limit included.
    o.error = e.code();
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const Outcome a = oneShot(data, size);
  const Outcome b = pushed(data, size);
  if (a.error != b.error) std::abort();
  if (!a.error || *a.error == marbex::ErrorCode::OutputLimit) {
    if (a.bytes.size() != b.bytes.size() || a.bytes != b.bytes) std::abort();
  }
  if (!a.error) {
    if (a.result.inputBytes != b.result.inputBytes || a.result.outputBytes != b.result.outputBytes ||
        a.result.damaged != b.result.damaged)
      std::abort();
  }

  // The same bytes compressed both ways.
  const marbex::ModelConfig config =
      marbex::speedModeConfig(static_cast<int>(size / 4 % 4), static_cast<int>(size / 16 % 10));
  marbex::MemorySource in(data, size);
  marbex::MemorySink whole;
  marbex::encodeStream(in, whole, config, marbex::fuzz::fuzzOptions());
  marbex::StreamEncoder encoder(config, marbex::fuzz::fuzzOptions());
  Chunks chunks(size + 1);
  std::vector<uint8_t> out;
  uint8_t room[300];
  for (std::size_t at = 0; at < size;) {
    const marbex::StreamStep s = encoder.update(data + at, chunks.next(size - at), room, chunks.next(sizeof room));
    out.insert(out.end(), room, room + s.outputWritten);
    at += s.inputUsed;
  }
  std::size_t written = 0;
  while (!encoder.finish(room, chunks.next(sizeof room), written)) out.insert(out.end(), room, room + written);
  out.insert(out.end(), room, room + written);
  if (out != whole.bytes) std::abort();
  return 0;
}
