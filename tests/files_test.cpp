// The file calls: every failure that is known before the first output byte
// leaves an existing output as it was, gives the same code from every entry
// point, and each file is opened once (named pipes on either side).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <marbex/marbex.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <marbex/marbex.hpp>
#include <string>
#include <thread>

#include "support.h"

namespace {

using marbex::ErrorCode;
using marbex::Exception;
using marbex::test::Bytes;
using marbex::test::TempDir;

template <class F>
int codeOf(F&& f) {
  try {
    f();
  } catch (const Exception& e) {
    return static_cast<int>(e.code());
  }
  return MARBEX_OK;
}

const Bytes& plain() {
  static const Bytes b = marbex::test::text("plain text for the file calls, long enough to be a file of its own.");
  return b;
}

struct Failure {
  const char* name;
  bool decompressing;
  std::string input, output;  // relative to the directory
  int code;
};

// Each failure through the C++ and the C call, with an existing output that
// must come out of it untouched (where the output is a file at all).
TEST(FileCalls, FailuresBeforeTheFirstByteLeaveTheOutputAlone) {
  const TempDir dir;
  const std::string d = dir.path + "/";
  marbex::test::writeFile(d + "plain", plain());
  marbex::test::writeFile(d + "packed", marbex::compress(plain()));
  ASSERT_EQ(mkdir((d + "sub").c_str(), 0700), 0);
  ASSERT_EQ(symlink("plain", (d + "link").c_str()), 0);
  const Failure failures[] = {
      {"missing input", false, "missing", "out", MARBEX_ERROR_INPUT},
      {"missing input", true, "missing", "out", MARBEX_ERROR_INPUT},
      {"directory as input", false, "sub", "out", MARBEX_ERROR_INPUT},
      {"directory as input", true, "sub", "out", MARBEX_ERROR_INPUT},
      {"not a compressed file", true, "plain", "out", MARBEX_ERROR_FORMAT},
      {"the input as output", false, "plain", "link", MARBEX_ERROR_OUTPUT},
      {"the input as output", true, "packed", "packed", MARBEX_ERROR_OUTPUT},
      {"output in a missing folder", false, "plain", "nodir/out", MARBEX_ERROR_OUTPUT},
      {"output in a missing folder", true, "packed", "nodir/out", MARBEX_ERROR_OUTPUT},
      {"output is a folder", true, "packed", "sub", MARBEX_ERROR_OUTPUT},
  };
  const Bytes precious = marbex::test::text("precious");
  for (const Failure& f : failures) {
    for (bool c : {false, true}) {
      const std::string in = d + f.input, out = d + f.output;
      const bool file = f.output == "out";
      if (file) marbex::test::writeFile(out, precious);
      const Bytes before = marbex::test::readFile(d + "plain");
      int code;
      if (c)
        code = f.decompressing ? marbex_decompress_file(in.c_str(), out.c_str(), nullptr, nullptr)
                               : marbex_compress_file(in.c_str(), out.c_str(), nullptr, nullptr);
      else
        code = codeOf([&] { f.decompressing ? marbex::decompressFile(in, out) : marbex::compressFile(in, out); });
      const std::string what =
          std::string(f.name) + (f.decompressing ? ", decompressing" : ", compressing") + (c ? ", C" : ", C++");
      EXPECT_EQ(code, f.code) << what;
      if (file) {
        EXPECT_EQ(marbex::test::readFile(out), precious) << what;
      }
      EXPECT_EQ(marbex::test::readFile(d + "plain"), before) << what;
      EXPECT_EQ(marbex::test::readFile(d + "packed"), marbex::compress(plain())) << what;
    }
  }
  // The system's reason comes along.
  try {
    marbex::decompressFile(d + "missing", d + "out");
  } catch (const Exception& e) {
    EXPECT_EQ(e.systemError(), ENOENT);
  }
  try {
    marbex::compressFile(d + "sub", d + "out");
  } catch (const Exception& e) {
    EXPECT_EQ(e.systemError(), EISDIR);
  }
}

// A successful run creates or truncates the output.
TEST(FileCalls, SuccessReplacesTheOutput) {
  const TempDir dir;
  const std::string d = dir.path + "/";
  marbex::test::writeFile(d + "plain", plain());
  marbex::test::writeFile(d + "packed", Bytes(100000, 'x'));
  marbex::compressFile(d + "plain", d + "packed");
  EXPECT_EQ(marbex::test::readFile(d + "packed"), marbex::compress(plain()));
  marbex::decompressFile(d + "packed", d + "back");
  EXPECT_EQ(marbex::test::readFile(d + "back"), plain());
}

// Opens the FIFO at `path` for the other end and runs `end` on its file
// descriptor on a thread of its own.
std::thread fifoEnd(const std::string& path, int flags, std::function<void(int)> end) {
  return std::thread([=] {
    const int fd = open(path.c_str(), flags);
    if (fd < 0) return;
    end(fd);
    close(fd);
  });
}

TEST(FileCalls, NamedPipesOnEitherSide) {
  const TempDir dir;
  const std::string d = dir.path + "/";
  const Bytes packed = marbex::compress(plain());
  for (bool decompressing : {false, true}) {
    const Bytes& source = decompressing ? packed : plain();
    const Bytes& expected = decompressing ? plain() : packed;

    // The input is a pipe fed by another thread.
    ASSERT_EQ(mkfifo((d + "in.fifo").c_str(), 0600), 0);
    std::thread writer = fifoEnd(d + "in.fifo", O_WRONLY, [&](int fd) {
      for (std::size_t done = 0; done < source.size();) {
        const ssize_t k = write(fd, source.data() + done, source.size() - done);
        if (k <= 0) return;
        done += static_cast<std::size_t>(k);
      }
    });
    if (decompressing)
      marbex::decompressFile(d + "in.fifo", d + "out");
    else
      marbex::compressFile(d + "in.fifo", d + "out");
    writer.join();
    EXPECT_EQ(marbex::test::readFile(d + "out"), expected) << decompressing;

    // The output is a pipe drained by another thread.
    marbex::test::writeFile(d + "in", source);
    ASSERT_EQ(mkfifo((d + "out.fifo").c_str(), 0600), 0);
    Bytes drained;
    std::thread reader = fifoEnd(d + "out.fifo", O_RDONLY, [&](int fd) {
      uint8_t buffer[4096];
      for (ssize_t k; (k = read(fd, buffer, sizeof buffer)) > 0;) drained.insert(drained.end(), buffer, buffer + k);
    });
    if (decompressing)
      marbex::decompressFile(d + "in", d + "out.fifo");
    else
      marbex::compressFile(d + "in", d + "out.fifo");
    reader.join();
    EXPECT_EQ(drained, expected) << decompressing;
    std::filesystem::remove(d + "in.fifo");
    std::filesystem::remove(d + "out.fifo");
  }
}

TEST(FileCalls, SameFile) {
  const TempDir dir;
  const std::string d = dir.path + "/";
  marbex::test::writeFile(d + "a", plain());
  marbex::test::writeFile(d + "b", plain());
  ASSERT_EQ(symlink("a", (d + "link").c_str()), 0);
  EXPECT_TRUE(marbex::sameFile(d + "a", d + "link"));
  EXPECT_TRUE(marbex::sameFile(d + "a", d + "./a"));
  EXPECT_FALSE(marbex::sameFile(d + "a", d + "b"));
  EXPECT_FALSE(marbex::sameFile(d + "a", d + "missing"));
  EXPECT_FALSE(marbex::sameFile(d + "missing", d + "missing"));
}

}  // namespace
