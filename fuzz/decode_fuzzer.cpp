// Arbitrary bytes decoded as a compressed file. Every header configuration is
// reachable (the seeds hold valid files of every speed mode, and the memory
// class byte selects a small ring); a refused header must end in the format
// error, anything else in a completed or damaged decode, never a crash, a
// sanitizer report or a hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "codec/coder.h"
#include "codec/error.h"
#include "codec/io.h"
#include "fuzz_plan.h"

namespace {

// Counts the decoded bytes without keeping them. A crafted file may expand a
// lot for real (a few hundred zero bytes decode to hundreds of KiB at the
// highest ratios the model reaches), so the run is stopped past a cap to keep
// an execution short; everything up to there has been checked.
struct OutputCap {};
class CountingSink final : public marbex::Sink {
 public:
  static constexpr uint64_t kCap = 1 << 17;
  void write(const uint8_t*, std::size_t n) override {
    bytes += n;
    if (bytes > kCap) throw OutputCap{};
  }
  uint64_t bytes = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  marbex::MemorySource in(data, size);
  CountingSink out;
  try {
    const marbex::CodingResult r = marbex::decodeStream(in, out, marbex::fuzz::fuzzOptions());
    // The figures the console prints must agree with what was consumed and written.
    if (r.outputBytes != out.bytes) std::abort();
    if (r.inputBytes > size + 40) std::abort();  // at most a few bytes past the end were consumed
  } catch (const marbex::Error& e) {
    if (e.code() != marbex::ErrorCode::Format) std::abort();
    if (out.bytes != 0) std::abort();  // a refused header writes nothing
  } catch (const OutputCap&) {
  }
  return 0;
}
