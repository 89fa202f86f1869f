// Coders driven by the caller a chunk at a time: input in chunks of any
// size, output handed out into buffers of any size. They run the same
// coding runs as the whole-stream loops (codec/runs.h), so their bytes are
// those of encodeStream and decodeStream whatever the chunks.
//
// A failure (an Error thrown by a call) leaves the coder unusable: the next
// call throws the same error again, and destruction is always safe. The
// output limit is the one failure that hands out its bytes first: the bytes
// up to the limit come out as for a sound run, and the first call that has
// none left to give throws Error(OutputLimit).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "codec/coder.h"
#include "codec/error.h"
#include "codec/format.h"
#include "codec/io.h"

namespace marbex {

class Model;
class EncodeRun;
template <class Input>
class DecodeRun;

// What one call did: bytes taken from the input chunk and bytes put into the
// output buffer.
struct StreamStep {
  std::size_t inputUsed = 0;
  std::size_t outputWritten = 0;
};

// The input chunks of a decoder: get() gives kNotYet when the chunk is used
// up and more may come, and the end of the data once the caller said so.
class ChunkInput {
 public:
  static constexpr bool kResumable = true;
  void give(const uint8_t* data, std::size_t size) {
    pos_ = data;
    end_ = data + size;
  }
  void endOfData() { ended_ = true; }
  int get();
  std::size_t left() const { return static_cast<std::size_t>(end_ - pos_); }
  uint64_t consumed() const { return consumed_; }

 private:
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
  uint64_t consumed_ = 0;
  bool ended_ = false;
};

// Compressed bytes are gathered in a block of the coder's own and copied out
// as the caller gives room.
class StreamEncoder {
 public:
  // Allocates the model and writes the header into the coder's block (the
  // caller collects it with the first call). Throws Error(Memory),
  // Error(MemoryLimit).
  StreamEncoder(const ModelConfig& config, const CodingOptions& options);
  ~StreamEncoder();
  StreamEncoder(const StreamEncoder&) = delete;
  StreamEncoder& operator=(const StreamEncoder&) = delete;

  // Codes bytes of [input, input + inputSize) as long as the coder's block
  // has room, and copies out what is coded as long as `output` has room.
  // It uses all of the input unless the output fills up.
  StreamStep update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize);
  // Ends the stream (end symbol and tail) and copies it out; true once every
  // byte is out, else call again with more room.
  bool finish(uint8_t* output, std::size_t outputSize, std::size_t& written);
  CodingResult result() const;

 private:
  std::size_t pending() const { return out_->written() - taken_; }
  std::size_t drain(uint8_t* output, std::size_t size);

  CodingOptions options_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<uint8_t[]> block_;
  std::optional<Writer> out_;
  std::unique_ptr<EncodeRun> run_;
  std::size_t taken_ = 0;  // bytes of the block already copied out
  bool finished_ = false;
  bool limited_ = false;  // the output limit was reached
  std::optional<Error> failure_;
};

class StreamDecoder {
 public:
  // Nothing is allocated before the header has come.
  explicit StreamDecoder(const CodingOptions& options);
  ~StreamDecoder();
  StreamDecoder(const StreamDecoder&) = delete;
  StreamDecoder& operator=(const StreamDecoder&) = delete;

  // Decodes from the chunk as far as it goes and copies out what is decoded
  // as long as `output` has room. It takes no byte after the stream's tail:
  // once ended() is true, the rest of the chunk is data after the stream.
  // Throws Error(Format) for an invalid header, Error(Memory),
  // Error(MemoryLimit), Error(Cancelled), Error(OutputLimit), and
  // Error(Argument) after finish.
  StreamStep update(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize);
  // The input is over: a stream still open is decoded to its end as a cut
  // stream is (the missing bytes read as 0xff), or Error(Format) when its
  // header is not complete. Returns true once every byte is out, else call
  // again with more room.
  bool finish(uint8_t* output, std::size_t outputSize, std::size_t& written);
  // The stream's tail has been read (or damage ended it) and every decoded
  // byte has been copied out.
  bool ended() const { return ended_ && pending() == 0; }
  // The figures so far (output: the bytes copied out); once the stream has
  // ended, damaged is set for a cut or damaged stream.
  CodingResult result() const;

 private:
  StreamStep run(const uint8_t* input, std::size_t inputSize, uint8_t* output, std::size_t outputSize);
  std::size_t pending() const { return out_ ? out_->written() - taken_ : 0; }
  std::size_t drain(uint8_t* output, std::size_t size);

  CodingOptions options_;
  ChunkInput in_;
  HeaderParser header_;
  std::unique_ptr<Model> model_;
  std::unique_ptr<uint8_t[]> block_;
  std::optional<Writer> out_;
  std::unique_ptr<DecodeRun<ChunkInput>> run_;
  std::size_t taken_ = 0;
  bool ended_ = false;
  bool finishing_ = false;
  bool limited_ = false;
  CodingResult result_;
  std::optional<Error> failure_;
};

}  // namespace marbex
