// The public C++ interface: files it writes are the program's files byte for
// byte, whichever of streams, buffers or files carry them; failures arrive as
// marbex::Exception with the program's messages; damaged streams, callbacks
// and failing streams behave as documented in marbex/marbex.hpp.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <marbex/marbex.hpp>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "support.h"

namespace {

using marbex::ErrorCode;
using marbex::Exception;
using marbex::Options;
using marbex::test::Bytes;

Options settings(int speedMode, int memoryClass) {
  Options o;
  o.speedMode = speedMode;
  o.memoryClass = memoryClass;
  return o;
}

// A text of real prose with some binary bytes in it, kept small so that the
// slowest mode takes well under a second.
const Bytes& sample() {
  static const Bytes bytes = [] {
    Bytes text = marbex::test::realText();
    if (text.size() > 60000) text.resize(60000);
    const Bytes noise = marbex::test::randomBytes(3000, 7);
    text.insert(text.begin() + static_cast<std::ptrdiff_t>(text.size() / 2), noise.begin(), noise.end());
    return text;
  }();
  return bytes;
}

std::string toString(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes toBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

template <class F>
ErrorCode codeOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), marbex::errorMessage(e.code()));
    return e.code();
  }
  ADD_FAILURE() << "no exception";
  return ErrorCode{};
}

struct Setting {
  int speedMode, memoryClass;
};

class SameAsProgram : public ::testing::TestWithParam<Setting> {};

// The program writes the reference file; buffers, streams and files of the
// library must all reproduce it, and each decodes the program's file.
TEST_P(SameAsProgram, ByteForByte) {
  const auto [speedMode, memoryClass] = GetParam();
  const std::string dir = marbex::test::tempDir();
  marbex::test::writeFile(dir + "/in", sample());
  const auto run = marbex::test::runMarbex(
      {"-s" + std::to_string(speedMode), "-m" + std::to_string(memoryClass), "in", "cli.mbx"}, dir);
  ASSERT_EQ(run.status, 0) << run.out;
  const Bytes reference = marbex::test::readFile(dir + "/cli.mbx");
  const Options options = settings(speedMode, memoryClass);

  EXPECT_EQ(marbex::compress(sample(), options), reference) << "buffer";

  std::istringstream in(toString(sample()));
  std::ostringstream out;
  const marbex::Result r = marbex::compress(in, out, options);
  EXPECT_EQ(toBytes(out.str()), reference) << "stream";
  EXPECT_EQ(r.inputBytes, sample().size());
  EXPECT_EQ(r.outputBytes, reference.size());

  const marbex::Result f = marbex::compressFile(dir + "/in", dir + "/lib.mbx", options);
  EXPECT_EQ(marbex::test::readFile(dir + "/lib.mbx"), reference) << "file";
  EXPECT_EQ(f.outputBytes, reference.size());

  // Decompression ignores the options: the header decides.
  EXPECT_EQ(marbex::decompress(reference, settings(3 - speedMode, 9 - memoryClass)), sample());
  std::istringstream packed(toString(reference));
  std::ostringstream restored;
  const marbex::Result d = marbex::decompress(packed, restored);
  EXPECT_EQ(toBytes(restored.str()), sample());
  EXPECT_EQ(d.inputBytes, reference.size());
  EXPECT_EQ(d.outputBytes, sample().size());
  EXPECT_FALSE(d.damaged);
}

INSTANTIATE_TEST_SUITE_P(Settings, SameAsProgram,
                         ::testing::Values(Setting{0, 0}, Setting{1, 0}, Setting{2, 0}, Setting{3, 0}, Setting{2, 1},
                                           Setting{3, 1}),
                         [](const auto& info) {
                           return "s" + std::to_string(info.param.speedMode) + "m" +
                                  std::to_string(info.param.memoryClass);
                         });

TEST(Buffers, AppendToTheCallersVectorAndHandleEmptyInput) {
  Bytes out = {0xAA, 0xBB};
  const marbex::Result r = marbex::compress(Bytes{}, out);
  const Bytes empty = {0xAA, 0xBB, 0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0xFE};
  EXPECT_EQ(out, empty);
  EXPECT_EQ(r.inputBytes, 0u);
  EXPECT_EQ(r.outputBytes, 12u);

  Bytes back = {0x55};
  const marbex::Result d = marbex::decompress(std::span(out).subspan(2), back);
  EXPECT_EQ(back, Bytes{0x55});
  EXPECT_FALSE(d.damaged);
}

// The thread count reaches the coder through every call and never changes
// a byte: buffers and streams, the default (0), counts within and beyond
// what the stages use, and the modes that run on one thread.
TEST(Threads, EveryCountWritesTheBytesOfOne) {
  for (int speed = 0; speed < 4; ++speed) {
    Options one = settings(speed, 0);
    one.threads = 1;
    const Bytes expected = marbex::compress(sample(), one);
    for (int threads : {0, 2, 5, 9}) {
      SCOPED_TRACE(testing::Message() << "-s" << speed << ", threads " << threads);
      Options o = settings(speed, 0);
      o.threads = threads;
      EXPECT_EQ(marbex::compress(sample(), o), expected);
      std::istringstream in(toString(sample()));
      std::ostringstream out;
      marbex::compress(in, out, o);
      EXPECT_EQ(toBytes(out.str()), expected);
    }
  }
}

TEST(Failures, CodesAndMessagesOfTheProgram) {
  EXPECT_EQ(codeOf([] { marbex::compress(Bytes{1}, settings(4, 0)); }), ErrorCode::SpeedMode);
  EXPECT_EQ(codeOf([] { marbex::compress(Bytes{1}, settings(-1, 0)); }), ErrorCode::SpeedMode);
  EXPECT_EQ(codeOf([] { marbex::compress(Bytes{1}, settings(0, 10)); }), ErrorCode::MemoryClass);
  EXPECT_STREQ(marbex::errorMessage(ErrorCode::SpeedMode), "unknown speed mode switch.");
  EXPECT_STREQ(marbex::errorMessage(ErrorCode::MemoryClass), "unknown memory switch.");

  const Bytes header = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01};
  for (std::size_t cut = 0; cut < header.size(); ++cut)
    EXPECT_EQ(codeOf([&] { marbex::decompress(std::span(header).first(cut)); }), ErrorCode::Format) << cut;
  Bytes wrong = header;
  wrong[4] = 10;
  EXPECT_EQ(codeOf([&] { marbex::decompress(wrong); }), ErrorCode::Format);
  EXPECT_STREQ(marbex::errorMessage(ErrorCode::Format), "Unknown Input File Format.");

  EXPECT_EQ(marbex::memoryMegabytes(0), 64);
  EXPECT_EQ(marbex::memoryMegabytes(9), 900);
  EXPECT_EQ(codeOf([] { marbex::memoryMegabytes(10); }), ErrorCode::MemoryClass);
}

TEST(Damaged, ThrowsWithTheFiguresUnlessAccepted) {
  const Bytes packed = marbex::compress(sample(), settings(2, 0));
  const std::span<const uint8_t> cut = std::span(packed).first(packed.size() / 2);
  try {
    marbex::decompress(cut);
    FAIL() << "a cut stream must be reported";
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), ErrorCode::Damaged);
    EXPECT_STREQ(e.what(), "Decoded file seems to be damaged!");
    EXPECT_TRUE(e.result().damaged);
    EXPECT_GT(e.result().outputBytes, 0u);
    EXPECT_LT(e.result().outputBytes, sample().size());
  }

  Options accept;
  accept.acceptDamaged = true;
  Bytes partial;
  const marbex::Result r = marbex::decompress(cut, partial, accept);
  EXPECT_TRUE(r.damaged);
  EXPECT_EQ(partial.size(), r.outputBytes);
  // The cut costs at most the last few symbols before it.
  ASSERT_GT(partial.size(), 100u);
  EXPECT_TRUE(std::equal(partial.begin(), partial.end() - 100, sample().begin()));

  // The last symbol of an intact stream is the end symbol: replacing the
  // tail makes the stream end elsewhere.
  Bytes badTail = packed;
  badTail[badTail.size() - 3] ^= 0x40;
  EXPECT_EQ(codeOf([&] { marbex::decompress(badTail); }), ErrorCode::Damaged);
}

TEST(Files, RefusalsAndTheSystemsError) {
  const std::string dir = marbex::test::tempDir();
  marbex::test::writeFile(dir + "/in", sample());
  try {
    marbex::compressFile(dir + "/missing", dir + "/out");
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.code(), ErrorCode::InputFile);
    EXPECT_STREQ(e.what(), "file input error.");
    EXPECT_EQ(e.systemError(), ENOENT);
  }
  EXPECT_EQ(codeOf([&] { marbex::decompressFile(dir + "/missing", dir + "/out"); }), ErrorCode::InputFile);
  EXPECT_EQ(codeOf([&] { marbex::decompressFile(dir + "/in", dir + "/out"); }), ErrorCode::Format);

  // The same file twice, also through a link, is refused before truncation.
  ASSERT_EQ(symlink((dir + "/in").c_str(), (dir + "/link").c_str()), 0);
  EXPECT_EQ(codeOf([&] { marbex::compressFile(dir + "/in", dir + "/link"); }), ErrorCode::OutputFile);
  EXPECT_EQ(codeOf([&] { marbex::decompressFile(dir + "/link", dir + "/in"); }), ErrorCode::OutputFile);
  EXPECT_EQ(marbex::test::readFile(dir + "/in"), sample());

  if (access("/dev/full", W_OK) == 0) {
    EXPECT_EQ(codeOf([&] { marbex::compressFile(dir + "/in", "/dev/full"); }), ErrorCode::OutputFile);
  }
}

// Fails every read or write after `budget` bytes.
class FailingBuffer : public std::streambuf {
 public:
  FailingBuffer(std::string data, std::size_t budget) : data_(std::move(data)), budget_(budget) {}

 protected:
  std::streamsize xsgetn(char* s, std::streamsize n) override {
    if (pos_ >= budget_) throw std::ios_base::failure("read fails");
    const std::size_t k = std::min({static_cast<std::size_t>(n), data_.size() - pos_, budget_ - pos_});
    data_.copy(s, k, pos_);
    pos_ += k;
    return static_cast<std::streamsize>(k);
  }
  std::streamsize xsputn(const char*, std::streamsize n) override {
    const std::size_t k = std::min(static_cast<std::size_t>(n), budget_ - std::min(budget_, pos_));
    pos_ += k;
    return static_cast<std::streamsize>(k);
  }

 private:
  std::string data_;
  std::size_t budget_;
  std::size_t pos_ = 0;
};

TEST(Streams, FailingReadsAndWrites) {
  FailingBuffer reads(toString(sample()), 1000);
  std::istream in(&reads);
  std::ostringstream sink;
  EXPECT_EQ(codeOf([&] { marbex::compress(in, sink); }), ErrorCode::InputFile);

  std::istringstream source(toString(sample()));
  FailingBuffer writes("", 100);
  std::ostream out(&writes);
  EXPECT_EQ(codeOf([&] { marbex::compress(source, out, settings(2, 0)); }), ErrorCode::OutputFile);

  // A stream whose exception mask includes failbit still reads to its end.
  std::istringstream masked(toString(sample()));
  masked.exceptions(std::ios::failbit | std::ios::badbit);
  std::ostringstream packed;
  EXPECT_NO_THROW(marbex::compress(masked, packed));
  EXPECT_EQ(marbex::decompress(toBytes(packed.str())), sample());
}

// Progress counts uncompressed bytes in every mode: the hit cache of speed
// mode 3 codes far fewer symbols than bytes, and still gets a call per
// interval. Compressing, a call comes right after the byte that completes an
// interval; decompressing, at the end of the symbol that passes it, which
// the hit cache's runs (up to 255 bytes) can carry past the multiple.
TEST(Progress, EveryIntervalOfUncompressedBytes) {
  const Bytes text = marbex::test::realText();
  ASSERT_FALSE(text.empty());
  Bytes data;
  while (data.size() < 3 * 65536 + 500) data.insert(data.end(), text.begin(), text.end());
  data.resize(3 * 65536 + 500);
  for (int mode = 0; mode <= 3; ++mode) {
    Options options = settings(mode, 0);
    std::vector<uint64_t> in, out;
    int starts = 0;
    options.onStart = [&] { ++starts; };
    options.onProgress = [&](uint64_t i, uint64_t o) {
      in.push_back(i);
      out.push_back(o);
    };
    const Bytes packed = marbex::compress(data, options);
    EXPECT_EQ(in, (std::vector<uint64_t>{65536, 131072, 196608})) << mode;
    ASSERT_EQ(out.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_LT(out[k], packed.size()) << mode;

    in.clear();
    out.clear();
    EXPECT_EQ(marbex::decompress(packed, options), data);
    EXPECT_EQ(starts, 2) << mode;
    ASSERT_EQ(out.size(), 3u) << mode;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_GE(out[k], (k + 1) * 65536) << mode;
      EXPECT_LT(out[k], (k + 1) * 65536 + (mode == 3 ? 256 : 1)) << mode;
      EXPECT_LE(in[k], packed.size()) << mode;
    }
  }

  Options small = settings(2, 0);
  small.progressInterval = 1000;
  int calls = 0;
  small.onProgress = [&](uint64_t, uint64_t) { ++calls; };
  marbex::compress(std::span(data).first(10500), small);
  EXPECT_EQ(calls, 10);
}

// The program's console cadence, kept on request: every 65536 symbols, none
// for the encoder's end symbol.
TEST(Progress, InSymbolsAsTheConsoleCountsThem) {
  // Speed mode 2 codes one symbol per byte: 2 * 65536 + 10 bytes give two
  // progress calls when compressing and, with the end symbol, two when
  // decompressing (the second one a byte behind: each symbol is released
  // after the next one is decoded).
  const Bytes data = marbex::test::randomBytes(2 * 65536 + 10, 11);
  std::vector<std::string> events;
  Options options = settings(2, 0);
  options.progressInSymbols = true;
  options.onStart = [&] { events.push_back("start"); };
  options.onProgress = [&](uint64_t in, uint64_t out) {
    events.push_back(std::to_string(in) + "/" + std::to_string(out > 12 ? 1 : 0));
  };
  const Bytes packed = marbex::compress(data, options);
  EXPECT_EQ(events, (std::vector<std::string>{"start", "65536/1", "131072/1"}));

  events.clear();
  std::vector<uint64_t> written;
  Options decoding;
  decoding.progressInSymbols = true;
  decoding.onStart = [&] { events.push_back("start"); };
  decoding.onProgress = [&](uint64_t in, uint64_t out) {
    EXPECT_LE(in, packed.size());
    written.push_back(out);
  };
  EXPECT_EQ(marbex::decompress(packed, decoding), data);
  EXPECT_EQ(events, std::vector<std::string>{"start"});
  EXPECT_EQ(written, (std::vector<uint64_t>{65535, 131071}));

  // The hit cache: symbols, not bytes. A run of one byte value travels as
  // two symbols per 255 bytes, so 300000 equal bytes never reach 65536.
  Options s3 = settings(3, 0);
  s3.progressInSymbols = true;
  int calls = 0;
  s3.onProgress = [&](uint64_t, uint64_t) { ++calls; };
  marbex::compress(Bytes(300000, 'x'), s3);
  EXPECT_EQ(calls, 0);

  // No start for a stream that is refused at its header.
  events.clear();
  EXPECT_EQ(codeOf([&] { marbex::decompress(Bytes{1, 2, 3}, decoding); }), ErrorCode::Format);
  EXPECT_TRUE(events.empty());
}

TEST(Progress, ReturningFalseCancelsWithItsOwnCode) {
  const Bytes data = marbex::test::randomBytes(5 * 65536, 5);
  for (bool decoding : {false, true}) {
    const Bytes packed = decoding ? marbex::compress(data, settings(2, 0)) : Bytes{};
    Options options = settings(2, 0);
    int calls = 0;
    options.onProgress = [&](uint64_t, uint64_t) { return ++calls < 2; };
    Bytes out;
    EXPECT_EQ(codeOf([&] {
                if (decoding)
                  marbex::decompress(packed, out, options);
                else
                  marbex::compress(data, out, options);
              }),
              ErrorCode::Cancelled)
        << decoding;
    EXPECT_EQ(calls, 2) << "no call after the one that cancelled";
    EXPECT_STREQ(marbex::errorMessage(ErrorCode::Cancelled), "cancelled.");
  }
}

TEST(Progress, ACallbacksExceptionLeavesTheCall) {
  struct Stop {};
  Options options = settings(2, 0);
  options.onProgress = [](uint64_t, uint64_t) { throw Stop{}; };
  EXPECT_THROW(marbex::compress(marbex::test::randomBytes(70000, 5), options), Stop);
}

}  // namespace
