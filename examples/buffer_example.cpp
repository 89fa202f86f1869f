// Compresses a buffer in memory and restores it through the C++ interface,
// showing the options, the progress callback and the error handling.
//
//   buffer_example            compresses a generated text
//   buffer_example FILE       compresses the contents of FILE
#include <cstdio>
#include <fstream>
#include <iterator>
#include <marbex/marbex.hpp>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  std::vector<uint8_t> input;
  if (argc > 1) {
    std::ifstream f(argv[1], std::ios::binary);
    if (!f) {
      std::fprintf(stderr, "cannot read %s\n", argv[1]);
      return 1;
    }
    input.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  } else {
    for (int i = 0; i < 2000; ++i) {
      const std::string line = "line " + std::to_string(i) + ": the quick brown fox jumps over the lazy dog\n";
      input.insert(input.end(), line.begin(), line.end());
    }
  }

  try {
    marbex::Options options;
    options.speedMode = 2;    // DMC alone: fast, and better than the hit cache on text
    options.memoryClass = 0;  // 64 MB of model memory
    options.onProgress = [](uint64_t in, uint64_t out) {
      std::printf("  ... %llu bytes in, %llu bytes out\n", static_cast<unsigned long long>(in),
                  static_cast<unsigned long long>(out));
    };

    const std::vector<uint8_t> packed = marbex::compress(input, options);
    std::printf("compressed %zu bytes to %zu bytes (%.3f bits per byte)\n", input.size(), packed.size(),
                input.empty() ? 0.0 : 8.0 * static_cast<double>(packed.size()) / static_cast<double>(input.size()));

    // The header carries the configuration: decompression needs no options.
    const std::vector<uint8_t> restored = marbex::decompress(packed);
    if (restored != input) {
      std::fprintf(stderr, "restored data differ from the input\n");
      return 1;
    }
    std::printf("restored %zu bytes\n", restored.size());

    // A cut stream is reported as damaged; by default that is an exception
    // that still carries the figures of what was decoded.
    const std::vector<uint8_t> cut(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(packed.size() / 2));
    try {
      marbex::decompress(cut);
      std::fprintf(stderr, "a cut stream was not reported\n");
      return 1;
    } catch (const marbex::Exception& e) {
      if (e.code() != marbex::ErrorCode::Damaged) throw;
      std::printf("cut stream: \"%s\" after %llu bytes\n", e.what(),
                  static_cast<unsigned long long>(e.result().outputBytes));
    }
  } catch (const marbex::Exception& e) {
    std::fprintf(stderr, "marbex: %s\n", e.what());
    return 1;
  }
  return 0;
}
