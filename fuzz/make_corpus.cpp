// Writes the seed corpora: for every speed mode a few small inputs (text,
// repetitive and random bytes, and the headers of a WAV, a BMP and a PGM
// followed by a little data), compressed with the fuzz plans for the decoder
// target, and prefixed with their selector byte for the round-trip target.
//   make_corpus <fuzz/corpus directory>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "codec/coder.h"
#include "codec/io.h"
#include "fuzz_plan.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Appends whole words until at least n bytes are there, then cuts to n, so the last word may be
// partial. The start value is fixed, so a given n yields the same bytes on each run. The word is
// picked from bits 16 up, because the low bits of such a generator repeat after short periods.
Bytes text(std::size_t n) {
  static const char* words[] = {"the ", "model ", "of ", "bits ", "and ", "counts, ", "then\n", "a ", "stream "};
  Bytes b;
  uint32_t x = 12345;
  while (b.size() < n) {
    x = x * 1103515245u + 12345u;
    for (const char* p = words[(x >> 16) % 9]; *p; ++p) b.push_back(static_cast<uint8_t>(*p));
  }
  b.resize(n);
  return b;
}

// Uses the top byte of each generator state; the uint32_t arithmetic wraps by definition, so n and
// x fully determine the bytes.
Bytes noise(std::size_t n, uint32_t x) {
  Bytes b(n);
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<uint8_t>(x >> 24);
  }
  return b;
}

// Appends the low n bytes of v, least significant first: le(b, 400, 4) adds 0x90 0x01 0x00 0x00. n
// must not exceed 4, since a shift by 32 is undefined.
void le(Bytes& b, uint32_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

Bytes wav() {
  const std::string head = "RIFF";
  Bytes b(head.begin(), head.end());
  // The RIFF size counts what follows this field: 36 header bytes plus the 400 data bytes.
  le(b, 36 + 400, 4);
  for (char c : std::string("WAVEfmt ")) b.push_back(static_cast<uint8_t>(c));
  le(b, 16, 4);
  le(b, 1, 2);  // PCM
  le(b, 2, 2);  // stereo
  le(b, 8000, 4);
  le(b, 32000, 4);
  le(b, 4, 2);
  le(b, 16, 2);
  for (char c : std::string("data")) b.push_back(static_cast<uint8_t>(c));
  le(b, 400, 4);
  for (int i = 0; i < 100; ++i) {
    // Negative samples wrap in the cast, and their low two bytes are the 16-bit two's complement
    // value. The 100 frames of 4 bytes make up the 400 declared above.
    le(b, static_cast<uint32_t>(i * 300 - 15000), 2);
    le(b, static_cast<uint32_t>(15000 - i * 280), 2);
  }
  return b;
}

Bytes bmp() {
  const int width = 12, height = 6;
  Bytes b = {'B', 'M'};
  le(b, 54 + 256 * 4 + width * height, 4);
  le(b, 0, 4);
  // Pixels start after 54 header bytes and a 1024-byte palette, at 1078.
  le(b, 54 + 256 * 4, 4);
  le(b, 40, 4);
  le(b, width, 4);
  le(b, height, 4);
  le(b, 1, 2);
  le(b, 8, 2);
  le(b, 0, 4);
  le(b, width * height, 4);
  le(b, 2835, 4);
  le(b, 2835, 4);
  le(b, 256, 4);
  le(b, 0, 4);
  for (int i = 0; i < 256; ++i) le(b, static_cast<uint32_t>(i * 0x010101), 4);
  // Width 12 is a multiple of 4, so rows need no padding; the largest value is 11 * 20 + 5 = 225.
  for (int i = 0; i < width * height; ++i) b.push_back(static_cast<uint8_t>((i % width) * 20 + i / width));
  return b;
}

Bytes pgm() {
  const std::string head = "P5\n16 8\n255\n";
  Bytes b(head.begin(), head.end());
  for (int i = 0; i < 16 * 8; ++i) b.push_back(static_cast<uint8_t>(i * 2));
  return b;
}

void save(const std::string& path, const Bytes& b) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  // fclose is checked too, because buffered bytes may fail to reach the file only there. The
  // target directories must already exist.
  if (!f || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_corpus <corpus directory>\n");
    return 1;
  }
  const std::string dir = argv[1];
  struct Input {
    const char* name;
    Bytes bytes;
  };
  Bytes runs(600, 'x');
  for (int i = 0; i < 200; ++i) runs.push_back(static_cast<uint8_t>("abcab"[i % 5]));
  const std::vector<Input> inputs = {{"empty", {}},  {"text", text(1500)}, {"runs", runs}, {"noise", noise(300, 7)},
                                     {"wav", wav()}, {"bmp", bmp()},       {"pgm", pgm()}};
  for (int mode = 0; mode < 4; ++mode) {
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      // Spread the classes, hence ring lengths and pools, over the seeds.
      const int memoryClass = static_cast<int>((mode * 3 + i) % 10);
      // Mode 1 with input 4 gives class 7; over the four modes all ten classes occur.
      const marbex::ModelConfig config = marbex::speedModeConfig(mode, memoryClass);
      marbex::MemorySource in(inputs[i].bytes);
      marbex::MemorySink out;
      marbex::encodeStream(in, out, config, marbex::fuzz::fuzzOptions());
      const std::string stem = "s" + std::to_string(mode) + "-" + inputs[i].name;
      save(dir + "/decode_fuzzer/" + stem, out.bytes);
      // Mode 2 and class 7 give 2 | 28 = 30, which the round-trip target splits back into 30 & 3 =
      // 2 and 30 >> 2 = 7.
      Bytes selected = {static_cast<uint8_t>(mode | memoryClass << 2)};
      selected.insert(selected.end(), inputs[i].bytes.begin(), inputs[i].bytes.end());
      save(dir + "/roundtrip_fuzzer/" + stem, selected);
    }
  }
  return 0;
}
