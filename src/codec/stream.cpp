#include "codec/stream.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "codec/model.h"
#include "codec/runs.h"

namespace marbex {
namespace {

std::unique_ptr<uint8_t[]> outputBlock() {
  uint8_t* p = new (std::nothrow) uint8_t[kIoBlockBytes];
  if (!p) throw Error(ErrorCode::Memory);
  return std::unique_ptr<uint8_t[]>(p);
}

// Copies out of a coder's block what `size` has room for; once all is out,
// the block starts again from its beginning.
std::size_t copyOut(Writer& block, std::size_t& taken, uint8_t* output, std::size_t size) {
  const std::size_t n = std::min(size, block.written() - taken);
  if (n) std::memcpy(output, block.begin() + taken, n);
  taken += n;
  if (taken == block.written()) {
    block.rewind();
    taken = 0;
  }
  return n;
}

// Runs a step of a coder; its failure becomes the coder's for good.
template <class Step>
auto guarded(std::optional<Error>& failure, Step&& step) {
  if (failure) throw *failure;
  try {
    return step();
  } catch (const Error& e) {
    failure = e;
    throw;
  } catch (const std::bad_alloc&) {
    failure = Error(ErrorCode::Memory);
    throw *failure;
  } catch (...) {
    // A caller's progress callback threw: the run stopped somewhere inside
    // a symbol and cannot go on.
    failure = Error(ErrorCode::Other);
    throw;
  }
}

}  // namespace

int ChunkInput::get() {
  if (pos_ != end_) {
    ++consumed_;
    return *pos_++;
  }
  return ended_ ? kEndOfData : kNotYet;
}

StreamEncoder::StreamEncoder(const ModelConfig& config, const CodingOptions& options)
    : options_(options), model_(modelFor(config, options)), block_(outputBlock()) {
  out_.emplace(block_.get(), kIoBlockBytes);
  run_ = std::make_unique<EncodeRun>(*model_, *out_, options_);
}

StreamEncoder::~StreamEncoder() = default;

std::size_t StreamEncoder::drain(uint8_t* output, std::size_t size) { return copyOut(*out_, taken_, output, size); }

StreamStep StreamEncoder::update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize) {
  return guarded(failure_, [&] {
    if (finished_) throw Error(ErrorCode::Argument);
    StreamStep step;
    const uint8_t* p = input;
    const uint8_t* const end = input + inputSize;
    while (true) {
      step.outputWritten += drain(output + step.outputWritten, outputSize - step.outputWritten);
      if (limited_ && !pending() && !step.outputWritten) throw Error(ErrorCode::OutputLimit);
      // Bytes left in the block mean the output is full.
      if (limited_ || p == end || pending()) break;
      try {
        p = run_->encodeSome(p, end);
      } catch (const Error& e) {
        if (e.code() != ErrorCode::OutputLimit) throw;
        limited_ = true;
      }
    }
    step.inputUsed = static_cast<std::size_t>(p - input);
    return step;
  });
}

bool StreamEncoder::finish(uint8_t* output, std::size_t outputSize, std::size_t& written) {
  written = 0;
  return guarded(failure_, [&] {
    written = drain(output, outputSize);
    if (limited_) {
      if (pending() || written) return false;
      throw Error(ErrorCode::OutputLimit);
    }
    if (!finished_) {
      if (pending()) return false;
      try {
        run_->finish();  // into the emptied block, which holds the end many times over
      } catch (const Error& e) {
        if (e.code() != ErrorCode::OutputLimit) throw;
        limited_ = true;
        written += drain(output + written, outputSize - written);
        return false;
      }
      finished_ = true;
      written += drain(output + written, outputSize - written);
    }
    return pending() == 0;
  });
}

CodingResult StreamEncoder::result() const { return run_->result(); }

StreamDecoder::StreamDecoder(const CodingOptions& options) : options_(options) {}

StreamDecoder::~StreamDecoder() = default;

std::size_t StreamDecoder::drain(uint8_t* output, std::size_t size) {
  return out_ ? copyOut(*out_, taken_, output, size) : 0;
}

StreamStep StreamDecoder::update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize) {
  return guarded(failure_, [&] {
    if (finishing_) throw Error(ErrorCode::Argument);
    return run(input, inputSize, output, outputSize);
  });
}

bool StreamDecoder::finish(uint8_t* output, std::size_t outputSize, std::size_t& written) {
  written = 0;
  return guarded(failure_, [&] {
    finishing_ = true;
    in_.endOfData();
    written = run(nullptr, 0, output, outputSize).outputWritten;
    return ended();
  });
}

StreamStep StreamDecoder::run(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize) {
  StreamStep step;
  in_.give(input, inputSize);
  const uint64_t before = in_.consumed();
  while (true) {
    step.outputWritten += drain(output + step.outputWritten, outputSize - step.outputWritten);
    if (limited_ && !pending() && !step.outputWritten) throw Error(ErrorCode::OutputLimit);
    if (limited_ || ended_ || pending()) break;
    if (!run_) {
      int b = kNotYet;
      while (header_.state() == HeaderParser::Incomplete && (b = in_.get()) >= 0) header_.feed(static_cast<uint8_t>(b));
      if (header_.state() == HeaderParser::Invalid || b == kEndOfData) throw Error(ErrorCode::Format);
      if (header_.state() == HeaderParser::Incomplete) break;  // waits for more input
      model_ = modelFor(header_.config(), options_);
      block_ = outputBlock();
      out_.emplace(block_.get(), kIoBlockBytes);
      if (options_.outputLimit) out_->setLimit(options_.outputLimit);
      run_ = std::make_unique<DecodeRun<ChunkInput>>(*model_, in_, *out_, options_, 0, 0);
      continue;
    }
    DecodeRun<ChunkInput>::Stop stop;
    try {
      stop = run_->decodeSome();
    } catch (const Error& e) {
      if (e.code() != ErrorCode::OutputLimit) throw;
      limited_ = true;
      continue;
    }
    if (stop == DecodeRun<ChunkInput>::Stop::Ended) {
      ended_ = true;
      result_ = run_->result();
    } else if (stop == DecodeRun<ChunkInput>::Stop::NeedsInput) {
      step.outputWritten += drain(output + step.outputWritten, outputSize - step.outputWritten);
      break;
    }
  }
  step.inputUsed = static_cast<std::size_t>(in_.consumed() - before);
  return step;
}

CodingResult StreamDecoder::result() const {
  if (ended_) return result_;
  CodingResult r;
  r.inputBytes = in_.consumed();
  if (out_) r.outputBytes = out_->count() - pending();
  return r;
}

}  // namespace marbex
