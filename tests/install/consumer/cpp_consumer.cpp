// Uses the installed C++ interface: a buffer round trip, a typed failure,
// and the compression of a file (argv[1] -> argv[2]) with -s0 -m1.
#include <cstdio>
#include <marbex/marbex.hpp>
#include <string>
#include <vector>

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string text = "a buffer compressed by an installed library, a buffer restored by it";
  const std::vector<uint8_t> input(text.begin(), text.end());
  if (marbex::decompress(marbex::compress(input)) != input) {
    std::fprintf(stderr, "round trip failed\n");
    return 1;
  }
  try {
    marbex::decompress(input);
    return 1;
  } catch (const marbex::Exception& e) {
    if (e.code() != marbex::ErrorCode::Format || std::string(e.what()) != "Unknown Input File Format.") return 1;
  }
  marbex::Options options;
  options.speedMode = 0;
  options.memoryClass = 1;
  const marbex::Result r = marbex::compressFile(argv[1], argv[2], options);
  std::printf("marbex %s: %llu bytes to %llu bytes\n", marbex::version(), static_cast<unsigned long long>(r.inputBytes),
              static_cast<unsigned long long>(r.outputBytes));
  return 0;
}
