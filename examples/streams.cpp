// Compresses into and decompresses from C++ streams: two compressed streams
// written one after the other into one file, then read back one at a time
// (decompression stops at each stream's tail, so the next one follows), and
// the same file decoded in one go with Options::concatenated.
//
//   streams_example DIR    writes DIR/two.mbx
#include <fstream>
#include <iostream>
#include <marbex/marbex.hpp>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const std::string path = std::string(argc > 1 ? argv[1] : ".") + "/two.mbx";
  const std::string first = "the first part, a few words\n", second = std::string(5000, '-') + "\n";
  try {
    {
      std::ofstream file(path, std::ios::binary);
      std::istringstream a(first), b(second);
      marbex::Options fast;
      fast.speedMode = 3;
      marbex::compress(a, file, fast);
      marbex::compress(b, file);  // speed mode 3 is also the default
      if (!file.flush()) throw marbex::Exception(marbex::ErrorCode::OutputFile);
    }

    std::ifstream file(path, std::ios::binary);
    std::ostringstream a, b;
    const marbex::Result r = marbex::decompress(file, a);
    marbex::decompress(file, b);
    std::cout << "first stream: " << r.inputBytes << " bytes, second ends at byte " << file.tellg() << "\n";
    if (a.str() != first || b.str() != second) return std::cerr << "streams differ\n", 1;

    file.clear();
    file.seekg(0);
    std::ostringstream both;
    marbex::Options all;
    all.concatenated = true;
    marbex::decompress(file, both, all);
    if (both.str() != first + second) return std::cerr << "concatenated streams differ\n", 1;
  } catch (const marbex::Exception& e) {
    std::cerr << "marbex: " << e.what() << "\n";
    return 1;
  }
  std::remove(path.c_str());
  return 0;
}
