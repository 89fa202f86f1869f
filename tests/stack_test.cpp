// The library needs little stack: a thread with 64 KiB of it compresses and
// decompresses in every speed mode, through buffers, streams, files and the
// push coders.
#include <gtest/gtest.h>
#include <marbex/marbex.h>
#include <pthread.h>

#include <filesystem>
#include <functional>
#include <marbex/marbex.hpp>
#include <sstream>

#include "support.h"

namespace {

using marbex::test::Bytes;

// The sanitizers' instrumentation makes every frame several times larger;
// the figure that matters is the one of the plain build.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kStack = std::size_t{1} << 20;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr std::size_t kStack = std::size_t{1} << 20;
#else
constexpr std::size_t kStack = std::size_t{64} << 10;
#endif
#else
constexpr std::size_t kStack = std::size_t{64} << 10;
#endif

// Runs `body` on a thread with a stack of kStack bytes.
void onSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, kStack), 0);
  pthread_t thread;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// Text with a run and some noise, so every path of the model is taken (the
// hit cache's runs, the match model, the counters).
Bytes input() {
  Bytes b = marbex::test::realText();
  b.resize(std::min<std::size_t>(b.size(), 40000));
  const Bytes noise = marbex::test::randomBytes(2000, 9);
  b.insert(b.end(), noise.begin(), noise.end());
  b.insert(b.end(), 3000, 'a');
  return b;
}

TEST(SmallStack, EveryModeInA64KiBThread) {
  const Bytes data = input();
  const std::string dir = marbex::test::tempDir();
  for (int mode = 0; mode <= 3; ++mode) {
    marbex::Options options;
    options.speedMode = mode;
    Bytes packed, restored, fromStream, pushed, unpushed;
    std::string packedStream;
    bool failed = false;
    onSmallStack([&] {
      try {
        packed = marbex::compress(data, options);
        restored = marbex::decompress(packed);
        std::istringstream in(std::string(data.begin(), data.end()));
        std::ostringstream out;
        marbex::compress(in, out, options);
        packedStream = out.str();
        std::istringstream back(packedStream);
        std::ostringstream plain;
        marbex::decompress(back, plain);
        const std::string text = plain.str();
        fromStream.assign(text.begin(), text.end());
        marbex::Encoder encoder(options);
        encoder.update(data.data(), data.size(), pushed);
        encoder.finish(pushed);
        marbex::Decoder decoder;
        decoder.update(pushed.data(), pushed.size(), unpushed);
        decoder.finish(unpushed);
        marbex::test::writeFile(dir + "/in", data);
        marbex_options c;
        marbex_default_options(&c);
        c.speed_mode = mode;
        failed |= marbex_compress_file((dir + "/in").c_str(), (dir + "/packed").c_str(), &c, nullptr) != MARBEX_OK;
        failed |=
            marbex_decompress_file((dir + "/packed").c_str(), (dir + "/back").c_str(), nullptr, nullptr) != MARBEX_OK;
      } catch (...) {
        failed = true;
      }
    });
    ASSERT_FALSE(failed) << mode;
    EXPECT_EQ(restored, data) << mode;
    EXPECT_EQ(Bytes(packedStream.begin(), packedStream.end()), packed) << mode;
    EXPECT_EQ(fromStream, data) << mode;
    EXPECT_EQ(pushed, packed) << mode;
    EXPECT_EQ(unpushed, data) << mode;
    EXPECT_EQ(marbex::test::readFile(dir + "/back"), data) << mode;
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
