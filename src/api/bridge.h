// What the C++ and the C front ends share: the translation of the public
// options into the coding loops' and of the loops' failures into
// marbex::Exception.
#pragma once

#include <new>

#include "codec/coder.h"
#include "codec/error.h"
#include "marbex/marbex.hpp"

namespace marbex::api {

// Passes the loops' calls on to the options' callbacks.
class Listener final : public ProgressListener {
 public:
  explicit Listener(const Options& options) : options_(options) {}
  void onStart(Direction) override {
    if (options_.onStart) options_.onStart();
  }
  bool onProgress(Direction, uint64_t in, uint64_t out) override {
    return !options_.onProgress || options_.onProgress(in, out);
  }

 private:
  const Options& options_;
};

// The configuration of a compression; throws Exception(SpeedMode or MemoryClass).
ModelConfig configFor(const Options& options);
// Checks what both directions use; throws Error(Argument).
CodingOptions codingOptions(const Options& options, Listener& listener);

// Runs a coding call: its failures become Exception, and a damaged stream
// (unless accepted) or trailing data throws with the figures of the call.
template <class Call>
Result run(const Options& options, Call&& call) {
  CodingResult r;
  try {
    r = call();
  } catch (const Error& e) {
    throw Exception(e.code(), e.systemError());
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::Memory);
  }
  const Result result{r.inputBytes, r.outputBytes, r.damaged};
  if (r.damaged && !options.acceptDamaged) throw Exception(ErrorCode::Damaged, 0, result);
  if (r.trailingData) throw Exception(ErrorCode::TrailingData, 0, result);
  return result;
}

// The buffer calls into a writer of the caller's choice (the C interface
// hands out one growing block), to be run inside run().
CodingResult encodeInto(const uint8_t* input, std::size_t size, Writer& output, const Options& options);
CodingResult decodeInto(const uint8_t* input, std::size_t size, Writer& output, const Options& options);

}  // namespace marbex::api
