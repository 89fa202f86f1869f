// Where a compressed stream ends: the stream calls read exactly one stream
// and leave what follows, the buffer and file calls decode streams that
// follow one another and report bytes that are no stream; the output limit;
// streams in a failed state.
#include <gtest/gtest.h>
#include <marbex/marbex.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <marbex/marbex.hpp>
#include <sstream>
#include <string>

#include "exception_code.h"
#include "support.h"

namespace {

using marbex::ErrorCode;
using marbex::Exception;
using marbex::Options;
using marbex::test::Bytes;
using marbex::test::cat;
using marbex::test::codeOf;
using marbex::test::TempDir;

Options mode(int speedMode) {
  Options o;
  o.speedMode = speedMode;
  return o;
}

std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Two inputs compressed in different modes (the second with the hit cache,
// whose last symbol expands into a run), and bytes that are no stream.
struct Pair {
  Bytes first = marbex::test::text("first stream: some words, some words again, and a few more words.");
  Bytes second = cat({marbex::test::randomBytes(300, 3), Bytes(700, 'z')});
  Bytes a = marbex::compress(first, mode(2));
  Bytes b = marbex::compress(second, mode(3));
  Bytes after = marbex::test::text("not a stream");
};

// A C stream holding `data`, positioned at its start.
std::FILE* tempFileWith(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  if (!f) return nullptr;
  if (std::fwrite(data.data(), 1, data.size(), f) != data.size()) return nullptr;
  std::rewind(f);
  return f;
}

Bytes contents(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  Bytes out;
  for (int c; (c = std::getc(f)) != EOF;) out.push_back(static_cast<uint8_t>(c));
  return out;
}

TEST(ExactStreams, IstreamLeavesWhatFollowsUnread) {
  const Pair p;
  std::istringstream in(str(cat({p.a, p.b, p.after})));
  std::ostringstream first, second;
  const marbex::Result r = marbex::decompress(in, first);
  EXPECT_EQ(bytes(first.str()), p.first);
  EXPECT_EQ(r.inputBytes, p.a.size());
  EXPECT_EQ(static_cast<std::size_t>(in.tellg()), p.a.size());
  marbex::decompress(in, second);
  EXPECT_EQ(bytes(second.str()), p.second);
  std::string rest;
  std::getline(in, rest);
  EXPECT_EQ(rest, "not a stream");
}

TEST(ExactStreams, CStreamLeavesWhatFollowsUnread) {
  const Pair p;
  std::FILE* in = tempFileWith(cat({p.a, p.b, p.after}));
  std::FILE* out = std::tmpfile();
  ASSERT_TRUE(in && out);
  EXPECT_EQ(marbex::decompress(in, out).inputBytes, p.a.size());
  EXPECT_EQ(std::ftell(in), static_cast<long>(p.a.size()));
  EXPECT_EQ(contents(out), p.first);

  // The C call on the same stream goes on from there.
  std::FILE* out2 = std::tmpfile();
  ASSERT_TRUE(out2);
  marbex_result r;
  EXPECT_EQ(marbex_decompress_stdio(in, out2, nullptr, &r), MARBEX_OK);
  EXPECT_EQ(r.input_bytes, p.b.size());
  EXPECT_EQ(contents(out2), p.second);
  char rest[32] = {};
  EXPECT_EQ(std::fread(rest, 1, sizeof rest, in), p.after.size());
  EXPECT_EQ(std::string(rest), "not a stream");
  for (std::FILE* f : {in, out, out2}) std::fclose(f);
}

// The read callback is asked for one byte at a time and never beyond the
// stream's tail.
TEST(ExactStreams, ReadCallbackIsAskedOnlyForTheStream) {
  const Pair p;
  const Bytes data = cat({p.a, p.b, p.after});
  std::size_t pos = 0, calls = 0, largest = 0;
  const marbex::ReadFunction read = [&](uint8_t* buffer, std::size_t size) -> std::size_t {
    ++calls;
    largest = std::max(largest, size);
    const std::size_t k = std::min(size, data.size() - pos);
    std::copy_n(data.begin() + static_cast<std::ptrdiff_t>(pos), k, buffer);
    pos += k;
    return k;
  };
  Bytes out;
  const marbex::WriteFunction write = [&](const uint8_t* d, std::size_t n) { out.insert(out.end(), d, d + n); };
  marbex::decompress(read, write);
  EXPECT_EQ(out, p.first);
  EXPECT_EQ(pos, p.a.size());
  EXPECT_EQ(largest, 1u);
  out.clear();
  marbex::decompress(read, write);
  EXPECT_EQ(out, p.second);
  EXPECT_EQ(pos, p.a.size() + p.b.size());

  // Compression may read in blocks: it reads to the end anyway.
  pos = 0;
  largest = 0;
  Bytes packed;
  marbex::compress(read, [&](const uint8_t* d, std::size_t n) { packed.insert(packed.end(), d, d + n); });
  EXPECT_GT(largest, 1u);
  EXPECT_EQ(marbex::decompress(packed), data);
}

// C callbacks: a context pointer, a negative read and a failing write.
struct CSource {
  const Bytes* data;
  std::size_t pos;
  Bytes out;
  bool failRead, failWrite;
};
ptrdiff_t cRead(void* context, void* buffer, size_t size) {
  CSource* s = static_cast<CSource*>(context);
  if (s->failRead) return -1;
  const std::size_t k = std::min(size, s->data->size() - s->pos);
  std::memcpy(buffer, s->data->data() + s->pos, k);
  s->pos += k;
  return static_cast<ptrdiff_t>(k);
}
int cWrite(void* context, const void* data, size_t size) {
  CSource* s = static_cast<CSource*>(context);
  if (s->failWrite) return 1;
  const uint8_t* d = static_cast<const uint8_t*>(data);
  s->out.insert(s->out.end(), d, d + size);
  return 0;
}

TEST(ExactStreams, CCallbacks) {
  const Pair p;
  const Bytes data = cat({p.a, p.b});
  CSource s{&data, 0, {}, false, false};
  marbex_result r;
  EXPECT_EQ(marbex_decompress_callbacks(cRead, cWrite, &s, nullptr, &r), MARBEX_OK);
  EXPECT_EQ(s.out, p.first);
  EXPECT_EQ(s.pos, p.a.size());
  s.out.clear();
  EXPECT_EQ(marbex_decompress_callbacks(cRead, cWrite, &s, nullptr, &r), MARBEX_OK);
  EXPECT_EQ(s.out, p.second);

  CSource plain{&p.first, 0, {}, false, false};
  EXPECT_EQ(marbex_compress_callbacks(cRead, cWrite, &plain, nullptr, &r), MARBEX_OK);
  EXPECT_EQ(plain.out, marbex::compress(p.first));

  CSource failing{&p.first, 0, {}, true, false};
  EXPECT_EQ(marbex_compress_callbacks(cRead, cWrite, &failing, nullptr, &r), MARBEX_ERROR_INPUT);
  failing = {&p.a, 0, {}, false, true};
  EXPECT_EQ(marbex_decompress_callbacks(cRead, cWrite, &failing, nullptr, &r), MARBEX_ERROR_OUTPUT);
  EXPECT_EQ(marbex_decompress_callbacks(nullptr, cWrite, &failing, nullptr, &r), MARBEX_ERROR_ARGUMENT);
}

// The buffer and file calls go on after a stream's tail; a single stream
// decodes as it always did.
TEST(Concatenated, BuffersAndFilesDecodeEveryStream) {
  const Pair p;
  const TempDir dir;
  struct Case {
    const char* name;
    Bytes input;
    Bytes expected;
  };
  const Case cases[] = {
      {"one stream", p.a, p.first},
      {"two", cat({p.a, p.b}), cat({p.first, p.second})},
      {"three, one twice", cat({p.b, p.a, p.b}), cat({p.second, p.first, p.second})},
      {"an empty input's stream between", cat({p.a, marbex::compress(Bytes{}), p.b}), cat({p.first, p.second})},
  };
  for (const Case& c : cases) {
    Bytes out;
    const marbex::Result r = marbex::decompress(c.input, out);
    EXPECT_EQ(out, c.expected) << c.name;
    EXPECT_EQ(r.inputBytes, c.input.size()) << c.name;
    EXPECT_EQ(r.outputBytes, c.expected.size()) << c.name;

    marbex::test::writeFile(dir.path + "/in", c.input);
    EXPECT_EQ(marbex::decompressFile(dir.path + "/in", dir.path + "/out").outputBytes, c.expected.size()) << c.name;
    EXPECT_EQ(marbex::test::readFile(dir.path + "/out"), c.expected) << c.name;

    void* block = nullptr;
    size_t size = 0;
    EXPECT_EQ(marbex_decompress_buffer(c.input.data(), c.input.size(), &block, &size, nullptr, nullptr), MARBEX_OK);
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size), c.expected) << c.name;
    marbex_free(block);

    // The stream calls when asked to.
    Options all;
    all.concatenated = true;
    std::istringstream in(str(c.input));
    std::ostringstream decoded;
    EXPECT_EQ(marbex::decompress(in, decoded, all).inputBytes, c.input.size()) << c.name;
    EXPECT_EQ(bytes(decoded.str()), c.expected) << c.name;
    marbex_options co;
    marbex_default_options(&co);
    co.concatenated = 1;
    std::FILE* cin = tempFileWith(c.input);
    std::FILE* cout = std::tmpfile();
    ASSERT_TRUE(cin && cout);
    EXPECT_EQ(marbex_decompress_stdio(cin, cout, &co, nullptr), MARBEX_OK) << c.name;
    EXPECT_EQ(contents(cout), c.expected) << c.name;
    std::fclose(cin);
    std::fclose(cout);
  }
}

// Bytes after a stream that do not start a stream: their own error, what was
// decoded before them kept, and the figures say where they begin.
TEST(Concatenated, TrailingBytesAreReported) {
  const Pair p;
  const TempDir dir;
  const Bytes header = Bytes(p.b.begin(), p.b.begin() + 5);  // a valid header's first five bytes
  struct Case {
    const char* name;
    Bytes input;
    std::size_t streams;  // bytes of the streams before the trailing ones
    Bytes decoded;
  };
  const Case cases[] = {
      {"text", cat({p.a, p.after}), p.a.size(), p.first},
      {"after two streams", cat({p.a, p.b, p.after}), p.a.size() + p.b.size(), cat({p.first, p.second})},
      {"one zero byte", cat({p.a, Bytes{0}}), p.a.size(), p.first},
      {"a header cut short", cat({p.a, header}), p.a.size(), p.first},
  };
  for (const Case& c : cases) {
    Bytes out;
    try {
      marbex::decompress(c.input, out);
      ADD_FAILURE() << c.name;
    } catch (const Exception& e) {
      EXPECT_EQ(e.code(), ErrorCode::TrailingData) << c.name;
      EXPECT_STREQ(e.what(), "Unknown data after the compressed stream.");
      EXPECT_EQ(e.result().inputBytes, c.streams) << c.name;
      EXPECT_EQ(e.result().outputBytes, c.decoded.size()) << c.name;
    }
    EXPECT_EQ(out, c.decoded) << c.name;

    marbex::test::writeFile(dir.path + "/in", c.input);
    EXPECT_EQ(codeOf([&] { marbex::decompressFile(dir.path + "/in", dir.path + "/out"); }), ErrorCode::TrailingData);
    EXPECT_EQ(marbex::test::readFile(dir.path + "/out"), c.decoded) << c.name;

    void* block = nullptr;
    size_t size = 0;
    marbex_result r;
    EXPECT_EQ(marbex_decompress_buffer(c.input.data(), c.input.size(), &block, &size, nullptr, &r),
              MARBEX_ERROR_TRAILING_DATA);
    ASSERT_NE(block, nullptr) << c.name;
    EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size), c.decoded) << c.name;
    EXPECT_EQ(r.input_bytes, c.streams) << c.name;
    marbex_free(block);

    Options all;
    all.concatenated = true;
    std::istringstream in(str(c.input));
    std::ostringstream decoded;
    EXPECT_EQ(codeOf([&] { marbex::decompress(in, decoded, all); }), ErrorCode::TrailingData) << c.name;
    EXPECT_EQ(bytes(decoded.str()), c.decoded) << c.name;
  }

  // Garbage first is not a stream at all, and a damaged stream ends the
  // run where its damage is found.
  EXPECT_EQ(codeOf([&] { marbex::decompress(cat({p.after, p.a})); }), ErrorCode::Format);
  const Bytes cut(p.b.begin(), p.b.end() - 2);
  EXPECT_EQ(codeOf([&] { marbex::decompress(cat({p.a, cut})); }), ErrorCode::Damaged);
}

TEST(OutputLimit, StopsAtTheLimitWithWhatCameBefore) {
  const Pair p;
  const Bytes both = cat({p.a, p.b});
  const Bytes expected = cat({p.first, p.second});
  for (uint64_t limit : {uint64_t{1}, uint64_t{p.first.size()}, uint64_t{expected.size() - 1}}) {
    Options o;
    o.outputLimit = limit;
    Bytes out;
    EXPECT_EQ(codeOf([&] { marbex::decompress(both, out, o); }), ErrorCode::OutputLimit) << limit;
    EXPECT_EQ(out, Bytes(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(limit))) << limit;
  }
  Options exact;
  exact.outputLimit = expected.size();
  EXPECT_EQ(marbex::decompress(both, exact), expected);

  // Compression too: the limit counts compressed bytes.
  Options tight = mode(2);
  tight.outputLimit = p.a.size() - 1;
  EXPECT_EQ(codeOf([&] { marbex::compress(p.first, tight); }), ErrorCode::OutputLimit);

  // A small stream that expands a lot stops at the limit, in the C call
  // too, which hands out the bytes up to it.
  const Bytes bomb = marbex::compress(Bytes(4 << 20, 0), mode(3));
  ASSERT_LT(bomb.size(), 2000u);
  marbex_options c;
  marbex_default_options(&c);
  c.output_limit = 100000;
  void* block = nullptr;
  size_t size = 0;
  EXPECT_EQ(marbex_decompress_buffer(bomb.data(), bomb.size(), &block, &size, &c, nullptr), MARBEX_ERROR_OUTPUT_LIMIT);
  EXPECT_EQ(size, 100000u);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + size), Bytes(100000, 0));
  marbex_free(block);
  EXPECT_STREQ(marbex_error_message(MARBEX_ERROR_OUTPUT_LIMIT), "the output exceeds its limit.");
}

TEST(StreamStates, FailedStreamsAreInputAndOutputErrors) {
  const TempDir dir;
  std::ifstream missing(dir.path + "/missing", std::ios::binary);
  std::ostringstream sink;
  EXPECT_EQ(codeOf([&] { marbex::compress(missing, sink); }), ErrorCode::InputFile);
  EXPECT_TRUE(sink.str().empty()) << "nothing written for an input that is not there";
  EXPECT_EQ(codeOf([&] { marbex::decompress(missing, sink); }), ErrorCode::InputFile);

  std::istringstream in("data");
  std::ofstream nowhere(dir.path + "/no/such/dir", std::ios::binary);
  EXPECT_EQ(codeOf([&] { marbex::compress(in, nowhere); }), ErrorCode::OutputFile);

  // A stream that has reached its end is not failed: it compresses as empty.
  std::istringstream drained("");
  std::string ignored;
  drained >> ignored;
  drained.clear(std::ios::eofbit);
  std::ostringstream packed;
  marbex::compress(drained, packed);
  EXPECT_EQ(bytes(packed.str()), marbex::compress(Bytes{}));

  EXPECT_EQ(codeOf([&] { marbex::compress(static_cast<std::FILE*>(nullptr), stdout); }), ErrorCode::Argument);
}

}  // namespace
