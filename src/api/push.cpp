// The push coders of the C++ interface over the streaming coders of
// codec/stream.h: options and callbacks as for the other calls, failures as
// marbex::Exception, a damaged stream as Damaged unless it is accepted.
#include <new>
#include <optional>

#include "api/bridge.h"
#include "codec/stream.h"
#include "marbex/marbex.hpp"

namespace marbex {
namespace {

Result toResult(const CodingResult& r) { return {r.inputBytes, r.outputBytes, r.damaged}; }

// Runs a call of a coder: its failures become Exception.
template <class Call>
auto translated(Call&& call) {
  try {
    return call();
  } catch (const Error& e) {
    throw Exception(e.code(), e.systemError());
  } catch (const std::bad_alloc&) {
    throw Exception(ErrorCode::Memory);
  }
}

// A coder's finish into a vector: chunk by chunk until it says it is done.
template <class Coder>
void finishInto(Coder& coder, std::vector<uint8_t>& output) {
  uint8_t chunk[4096];
  std::size_t written;
  bool done;
  do {
    done = coder.finish(chunk, sizeof chunk, written);
    output.insert(output.end(), chunk, chunk + written);
  } while (!done);
}

}  // namespace

struct Encoder::Impl {
  Options options;
  api::Listener listener{options};
  StreamEncoder coder;
  explicit Impl(const Options& o)
      : options(o), coder(api::configFor(options), translated([&] { return api::codingOptions(options, listener); })) {}
};

Encoder::Encoder(const Options& options) : impl_(translated([&] { return std::make_unique<Impl>(options); })) {}
Encoder::~Encoder() = default;
Encoder::Encoder(Encoder&&) noexcept = default;
Encoder& Encoder::operator=(Encoder&&) noexcept = default;

Step Encoder::update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize) {
  if (!impl_ || (!input && inputSize) || (!output && outputSize)) throw Exception(ErrorCode::Argument);
  const StreamStep s = translated([&] { return impl_->coder.update(input, inputSize, output, outputSize); });
  return {s.inputUsed, s.outputWritten};
}

bool Encoder::finish(uint8_t* output, std::size_t outputSize, std::size_t& written) {
  written = 0;
  if (!impl_ || (!output && outputSize)) throw Exception(ErrorCode::Argument);
  return translated([&] { return impl_->coder.finish(output, outputSize, written); });
}

void Encoder::update(const uint8_t* input, std::size_t inputSize, std::vector<uint8_t>& output) {
  uint8_t chunk[4096];
  do {
    const Step s = update(input, inputSize, chunk, sizeof chunk);
    output.insert(output.end(), chunk, chunk + s.outputWritten);
    input += s.inputUsed;
    inputSize -= s.inputUsed;
    if (s.outputWritten < sizeof chunk && !inputSize) break;
  } while (true);
}

void Encoder::finish(std::vector<uint8_t>& output) { finishInto(*this, output); }

Result Encoder::result() const {
  if (!impl_) throw Exception(ErrorCode::Argument);
  return toResult(impl_->coder.result());
}

struct Decoder::Impl {
  Options options;
  api::Listener listener{options};
  StreamDecoder coder;
  std::optional<Exception> damaged;  // thrown by every call once it is known
  explicit Impl(const Options& o)
      : options(o), coder(translated([&] { return api::codingOptions(options, listener); })) {}
  // Runs a call that copies `written` bytes out. A damaged stream is a
  // failure once its last decoded bytes are out: the call that hands them
  // out returns them, and the next one throws.
  template <class Call>
  auto call(Call&& c, const std::size_t& written) {
    if (damaged) throw *damaged;
    auto r = translated(c);
    if (coder.ended() && !options.acceptDamaged && coder.result().damaged) {
      damaged.emplace(ErrorCode::Damaged, 0, toResult(coder.result()));
      if (written == 0) throw *damaged;
    }
    return r;
  }
  bool ended() const { return coder.ended() && !damaged; }
};

Decoder::Decoder(const Options& options) : impl_(translated([&] { return std::make_unique<Impl>(options); })) {}
Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&&) noexcept = default;
Decoder& Decoder::operator=(Decoder&&) noexcept = default;

Step Decoder::update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize) {
  if (!impl_ || (!input && inputSize) || (!output && outputSize)) throw Exception(ErrorCode::Argument);
  StreamStep s;
  impl_->call([&] { return s = impl_->coder.update(input, inputSize, output, outputSize); }, s.outputWritten);
  return {s.inputUsed, s.outputWritten};
}

bool Decoder::finish(uint8_t* output, std::size_t outputSize, std::size_t& written) {
  written = 0;
  if (!impl_ || (!output && outputSize)) throw Exception(ErrorCode::Argument);
  const bool done = impl_->call([&] { return impl_->coder.finish(output, outputSize, written); }, written);
  return done && !impl_->damaged;
}

std::size_t Decoder::update(const uint8_t* input, std::size_t inputSize, std::vector<uint8_t>& output) {
  uint8_t chunk[4096];
  std::size_t used = 0;
  while (true) {
    const Step s = update(input + used, inputSize - used, chunk, sizeof chunk);
    output.insert(output.end(), chunk, chunk + s.outputWritten);
    used += s.inputUsed;
    // A full chunk may leave decoded bytes behind.
    if (s.outputWritten < sizeof chunk && (used == inputSize || ended())) return used;
  }
}

void Decoder::finish(std::vector<uint8_t>& output) { finishInto(*this, output); }

bool Decoder::ended() const noexcept { return impl_ && impl_->ended(); }

Result Decoder::result() const {
  if (!impl_) throw Exception(ErrorCode::Argument);
  return toResult(impl_->coder.result());
}

}  // namespace marbex
