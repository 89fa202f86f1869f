// The push coders, C++ and C: the bytes of the one-shot calls whatever the
// chunk sizes on either side, a decoder that stops at its stream's tail, cut
// streams, and the state after a cancel or an error.
#include <gtest/gtest.h>
#include <marbex/marbex.h>

#include <algorithm>
#include <marbex/marbex.hpp>
#include <random>
#include <vector>

#include "support.h"

namespace {

using marbex::ErrorCode;
using marbex::Exception;
using marbex::Options;
using marbex::test::Bytes;

Options mode(int speedMode) {
  Options o;
  o.speedMode = speedMode;
  return o;
}

// Chunk sizes: all 1, or random from 1 to `most` (0 included when
// `zeros`, a call that must change nothing).
class Chunks {
 public:
  Chunks(std::size_t most, uint32_t seed, bool zeros = false) : most_(most), zeros_(zeros), rng_(seed) {}
  std::size_t next() {
    if (most_ == 1) return 1;
    return std::uniform_int_distribution<std::size_t>(zeros_ ? 0 : 1, most_)(rng_);
  }

 private:
  std::size_t most_;
  bool zeros_;
  std::mt19937 rng_;
};

struct Pushed {
  Bytes out;
  std::size_t used = 0;  // input bytes the coder took
};

// Feeds `input` in chunks and takes the output in chunks, then finishes.
template <class Coder>
Pushed push(Coder& coder, const Bytes& input, Chunks in, Chunks out) {
  Pushed p;
  Bytes room(1 << 16);
  while (p.used < input.size()) {
    const std::size_t n = std::min(in.next(), input.size() - p.used);
    const std::size_t k = out.next();
    const marbex::Step s = coder.update(input.data() + p.used, n, room.data(), k);
    EXPECT_LE(s.inputUsed, n);
    EXPECT_LE(s.outputWritten, k);
    p.out.insert(p.out.end(), room.begin(), room.begin() + s.outputWritten);
    p.used += s.inputUsed;
    if constexpr (std::is_same_v<Coder, marbex::Decoder>) {
      if (coder.ended()) return p;
    }
  }
  std::size_t written = 0;
  bool done = false;
  while (!done) {
    const std::size_t k = out.next();
    done = coder.finish(room.data(), k, written);
    EXPECT_LE(written, k);
    p.out.insert(p.out.end(), room.begin(), room.begin() + written);
  }
  return p;
}

// A text with long repeats (the hit cache's runs of up to 255 bytes, more
// than a 1-byte output buffer takes at once) and some noise.
Bytes sample() {
  Bytes text = marbex::test::realText();
  text.resize(std::min<std::size_t>(text.size(), 24000));
  const Bytes noise = marbex::test::randomBytes(1500, 9);
  text.insert(text.end(), noise.begin(), noise.end());
  text.insert(text.end(), 3000, 'a');
  return text;
}

class Push : public ::testing::TestWithParam<int> {};

TEST_P(Push, AnyChunksGiveTheOneShotBytesBothWays) {
  const Bytes input = sample();
  const Options options = mode(GetParam());
  const Bytes expected = marbex::compress(input, options);
  struct Sizes {
    const char* name;
    std::size_t in, out;
    bool zeros;
  };
  for (const Sizes& sizes :
       {Sizes{"one byte", 1, 1, false}, Sizes{"random", 5000, 700, true}, Sizes{"large", 1 << 16, 1 << 16, false}}) {
    SCOPED_TRACE(sizes.name);
    marbex::Encoder encoder(options);
    const Pushed c = push(encoder, input, Chunks(sizes.in, 1, sizes.zeros), Chunks(sizes.out, 2, sizes.zeros));
    EXPECT_EQ(c.used, input.size());
    EXPECT_EQ(marbex::test::firstDifference(expected, c.out), "");
    EXPECT_EQ(encoder.result().inputBytes, input.size());
    EXPECT_EQ(encoder.result().outputBytes, expected.size());

    marbex::Decoder decoder;
    const Pushed d = push(decoder, expected, Chunks(sizes.in, 3, sizes.zeros), Chunks(sizes.out, 4, sizes.zeros));
    EXPECT_TRUE(decoder.ended());
    EXPECT_EQ(d.used, expected.size());
    EXPECT_EQ(marbex::test::firstDifference(input, d.out), "");
    EXPECT_EQ(decoder.result().inputBytes, expected.size());
    EXPECT_EQ(decoder.result().outputBytes, input.size());
    EXPECT_FALSE(decoder.result().damaged);
  }
}

// The progress calls are those of the one-shot calls, at the same figures.
TEST_P(Push, ProgressAsInTheOneShotCalls) {
  const Bytes input = sample();
  using Calls = std::vector<std::pair<uint64_t, uint64_t>>;
  auto recording = [](Calls& calls) {
    Options o;
    o.progressInterval = 4096;
    o.onProgress = [&calls](uint64_t in, uint64_t out) { calls.emplace_back(in, out); };
    return o;
  };
  Calls oneShot, pushed;
  Options e = recording(oneShot);
  e.speedMode = GetParam();
  const Bytes compressed = marbex::compress(input, e);
  Options p = recording(pushed);
  p.speedMode = GetParam();
  marbex::Encoder encoder(p);
  push(encoder, input, Chunks(3000, 5), Chunks(1 << 16, 6));
  EXPECT_FALSE(oneShot.empty());
  EXPECT_EQ(pushed, oneShot);

  oneShot.clear();
  pushed.clear();
  marbex::decompress(compressed, recording(oneShot));
  marbex::Decoder decoder(recording(pushed));
  push(decoder, compressed, Chunks(1 << 16, 7), Chunks(1 << 16, 8));
  EXPECT_FALSE(oneShot.empty());
  EXPECT_EQ(pushed, oneShot);
}

INSTANTIATE_TEST_SUITE_P(SpeedModes, Push, ::testing::Values(0, 1, 2, 3),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name = "s";
                           name += std::to_string(info.param);
                           return name;
                         });

// Two streams back to back and bytes after them: each decoder takes exactly
// its stream, wherever the chunks cut.
TEST(PushDecoder, StopsAtTheTailOfItsStream) {
  const Bytes first = marbex::test::text("the first stream, a few words of it");
  const Bytes second = Bytes(2000, 'q');
  const Bytes a = marbex::compress(first, mode(1));
  const Bytes b = marbex::compress(second, mode(3));
  const Bytes after = marbex::test::text("not a stream");
  const Bytes all = marbex::test::cat({a, b, after});
  for (std::size_t most : {std::size_t{1}, std::size_t{7}, all.size()}) {
    SCOPED_TRACE(most);
    Bytes rest = all;
    for (const auto& [stream, original] : {std::pair{&a, &first}, std::pair{&b, &second}}) {
      marbex::Decoder decoder;
      const Pushed d = push(decoder, rest, Chunks(most, 11), Chunks(most, 12));
      EXPECT_TRUE(decoder.ended());
      EXPECT_EQ(d.used, stream->size());
      EXPECT_EQ(d.out, *original);
      // More input once it has ended is not taken.
      Bytes room(16);
      EXPECT_EQ(decoder.update(after.data(), after.size(), room.data(), room.size()).inputUsed, 0u);
      rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(d.used));
    }
    EXPECT_EQ(rest, after);
  }
}

// A cut stream decodes to what the one-shot call decodes from it, then
// reports the damage; a cut inside the header is no stream.
TEST(PushDecoder, CutStreamIsDamaged) {
  const Bytes input = sample();
  const Bytes whole = marbex::compress(input, mode(2));
  Options accepting;
  accepting.acceptDamaged = true;
  for (std::size_t size : {whole.size() - 1, whole.size() / 2, std::size_t{20}}) {
    SCOPED_TRACE(size);
    const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(size));
    Bytes expected;
    const marbex::Result r = marbex::decompress(cut.data(), cut.size(), expected, accepting);
    ASSERT_TRUE(r.damaged);

    marbex::Decoder decoder;
    Bytes out;
    EXPECT_EQ(decoder.update(cut.data(), cut.size(), out), cut.size());
    EXPECT_FALSE(decoder.ended());
    try {
      decoder.finish(out);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), ErrorCode::Damaged);
      EXPECT_EQ(e.result().inputBytes, size);
      EXPECT_EQ(e.result().outputBytes, expected.size());
    }
    EXPECT_EQ(out, expected);

    marbex::Decoder tolerant(accepting);
    const Pushed d = push(tolerant, cut, Chunks(1, 0), Chunks(1, 0));
    EXPECT_EQ(d.out, expected);
    EXPECT_TRUE(tolerant.result().damaged);
    EXPECT_EQ(tolerant.result().inputBytes, size);
  }
  for (std::size_t size : {0, 1, 8}) {
    marbex::Decoder decoder;
    Bytes out;
    decoder.update(whole.data(), size, out);
    try {
      decoder.finish(out);
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), ErrorCode::Format) << size;
    }
  }
}

// After a failure every call throws it again; the coder is destroyed safely.
TEST(PushCoders, FailuresAreFinal) {
  const Bytes input = sample();
  const Bytes compressed = marbex::compress(input, mode(3));
  Options cancelling;
  cancelling.progressInterval = 1000;
  cancelling.speedMode = 3;
  int calls = 0;
  cancelling.onProgress = [&calls](uint64_t, uint64_t) { return ++calls < 2; };
  auto codeOf = [](auto&& f) {
    try {
      f();
    } catch (const Exception& e) {
      return e.code();
    }
    return ErrorCode::Argument;  // nothing thrown: no code of the library says that
  };

  marbex::Encoder encoder(cancelling);
  Bytes out;
  EXPECT_EQ(codeOf([&] { encoder.update(input.data(), input.size(), out); }), ErrorCode::Cancelled);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(codeOf([&] { encoder.update(input.data(), 1, out); }), ErrorCode::Cancelled);
  EXPECT_EQ(codeOf([&] { encoder.finish(out); }), ErrorCode::Cancelled);
  EXPECT_EQ(calls, 2);

  calls = 0;
  marbex::Decoder decoder(cancelling);
  EXPECT_EQ(codeOf([&] { decoder.update(compressed.data(), compressed.size(), out); }), ErrorCode::Cancelled);
  EXPECT_EQ(codeOf([&] { decoder.finish(out); }), ErrorCode::Cancelled);
  EXPECT_FALSE(decoder.ended());

  // An invalid header, and the output limit.
  Bytes bad = compressed;
  bad[3] = 7;
  marbex::Decoder refusing;
  EXPECT_EQ(codeOf([&] { refusing.update(bad.data(), bad.size(), out); }), ErrorCode::Format);
  EXPECT_EQ(codeOf([&] { refusing.update(compressed.data(), compressed.size(), out); }), ErrorCode::Format);
  // The output limit: the bytes up to it come out first, in either direction.
  Options limited;
  limited.outputLimit = 100;
  limited.speedMode = 3;
  marbex::Decoder bounded(limited);
  Bytes upTo;
  EXPECT_EQ(codeOf([&] { bounded.update(compressed.data(), compressed.size(), upTo); }), ErrorCode::OutputLimit);
  EXPECT_EQ(upTo, Bytes(input.begin(), input.begin() + 100));
  EXPECT_EQ(codeOf([&] { bounded.finish(upTo); }), ErrorCode::OutputLimit);
  marbex::Encoder tight(limited);
  upTo.clear();
  EXPECT_EQ(codeOf([&] { tight.update(input.data(), input.size(), upTo); }), ErrorCode::OutputLimit);
  EXPECT_EQ(upTo, Bytes(compressed.begin(), compressed.begin() + 100));
  EXPECT_EQ(codeOf([&] { tight.finish(upTo); }), ErrorCode::OutputLimit);
  // Input after finish is a misuse.
  marbex::Decoder finished;
  Bytes all;
  finished.update(compressed.data(), compressed.size(), all);
  finished.finish(all);
  EXPECT_EQ(all, input);
  EXPECT_EQ(codeOf([&] { finished.update(compressed.data(), 1, out); }), ErrorCode::Argument);

  // A callback that throws stops the coder too.
  Options throwing;
  throwing.progressInterval = 1000;
  throwing.onProgress = [](uint64_t, uint64_t) -> bool { throw std::runtime_error("stop"); };
  marbex::Encoder stopped(throwing);
  EXPECT_THROW(stopped.update(input.data(), input.size(), out), std::runtime_error);
  EXPECT_EQ(codeOf([&] { stopped.finish(out); }), ErrorCode::Other);
}

// The C coders: the same bytes in 1-byte chunks, a stream end with the
// bytes after it unused, and a cancel that stays.
struct CallsBeforeCancel {
  int left;
};
int cancelAfter(void* user, uint64_t, uint64_t) {
  auto* c = static_cast<CallsBeforeCancel*>(user);
  return c->left-- <= 0;
}

TEST(PushC, CodersInOneByteChunks) {
  const Bytes input = sample();
  for (int speed = 0; speed <= 3; ++speed) {
    SCOPED_TRACE(speed);
    marbex_options o;
    marbex_default_options(&o);
    o.speed_mode = speed;
    void* block = nullptr;
    size_t size = 0;
    ASSERT_EQ(marbex_compress_buffer(input.data(), input.size(), &block, &size, &o, nullptr), MARBEX_OK);
    const Bytes expected(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size);
    marbex_free(block);

    marbex_encoder* enc = nullptr;
    ASSERT_EQ(marbex_encoder_new(&o, &enc), MARBEX_OK);
    Bytes compressed;
    uint8_t byte;
    for (std::size_t i = 0; i < input.size();) {
      size_t used = 0, written = 0;
      ASSERT_EQ(marbex_encoder_update(enc, &input[i], 1, &used, &byte, 1, &written), MARBEX_OK);
      if (written) compressed.push_back(byte);
      i += used;
    }
    int status;
    do {
      size_t written = 0;
      status = marbex_encoder_finish(enc, &byte, 1, &written);
      if (written) compressed.push_back(byte);
    } while (status == MARBEX_OK);
    EXPECT_EQ(status, MARBEX_STREAM_END);
    marbex_result r;
    EXPECT_EQ(marbex_encoder_result(enc, &r), MARBEX_OK);
    EXPECT_EQ(r.output_bytes, expected.size());
    marbex_encoder_free(enc);
    EXPECT_EQ(compressed, expected);

    const Bytes trailing = marbex::test::cat({compressed, marbex::test::text("tail")});
    marbex_decoder* dec = nullptr;
    ASSERT_EQ(marbex_decoder_new(nullptr, &dec), MARBEX_OK);
    Bytes decoded;
    std::size_t i = 0;
    status = MARBEX_OK;
    while (status == MARBEX_OK && i < trailing.size()) {
      size_t used = 0, written = 0;
      status = marbex_decoder_update(dec, &trailing[i], 1, &used, &byte, 1, &written);
      if (written) decoded.push_back(byte);
      i += used;
    }
    EXPECT_EQ(status, MARBEX_STREAM_END);
    EXPECT_EQ(i, compressed.size());
    EXPECT_EQ(decoded, input);
    EXPECT_EQ(marbex_decoder_result(dec, &r), MARBEX_OK);
    EXPECT_EQ(r.input_bytes, compressed.size());
    marbex_decoder_free(dec);
  }
}

TEST(PushC, CancelStays) {
  const Bytes input = sample();
  CallsBeforeCancel calls{1};
  marbex_options o;
  marbex_default_options(&o);
  o.progress = cancelAfter;
  o.user = &calls;
  o.progress_interval = 1000;
  marbex_encoder* enc = nullptr;
  ASSERT_EQ(marbex_encoder_new(&o, &enc), MARBEX_OK);
  Bytes room(1 << 16);
  size_t used = 0, written = 0;
  EXPECT_EQ(marbex_encoder_update(enc, input.data(), input.size(), &used, room.data(), room.size(), &written),
            MARBEX_ERROR_CANCELLED);
  EXPECT_EQ(marbex_encoder_update(enc, input.data(), 1, &used, room.data(), room.size(), &written),
            MARBEX_ERROR_CANCELLED);
  EXPECT_EQ(marbex_encoder_finish(enc, room.data(), room.size(), &written), MARBEX_ERROR_CANCELLED);
  marbex_encoder_free(enc);
  marbex_decoder_free(nullptr);

  // Bad arguments are refused up front.
  EXPECT_EQ(marbex_encoder_new(&o, nullptr), MARBEX_ERROR_ARGUMENT);
  EXPECT_EQ(marbex_decoder_update(nullptr, input.data(), 1, &used, room.data(), 1, &written), MARBEX_ERROR_ARGUMENT);
  o.speed_mode = 4;
  EXPECT_EQ(marbex_encoder_new(&o, &enc), MARBEX_ERROR_SPEED_MODE);
  EXPECT_EQ(enc, nullptr);
}

}  // namespace
