// Helpers shared by the tests: in-memory round trips, small model plans,
// files that ship with the machine, and running the built program.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "codec/coder.h"
#include "common/config.h"
#include "peer.h"
#include "replay.h"

namespace marbex::test {

using Bytes = std::vector<uint8_t>;

Bytes compress(const Bytes& input, const ModelConfig& config, const Planner& planner = {});
struct Decoded {
  Bytes bytes;
  bool damaged = false;
};
Decoded decompress(const Bytes& compressed, const Planner& planner = {});

// Which media regions the detection alone opens over `input`: shows that a
// fixture really exercises the region it is meant to.
struct MediaSeen {
  bool audio8 = false, audio16 = false, image8 = false, image24 = false;
};
MediaSeen scanMedia(const Bytes& input);

// A plan with a ring of `historyLength` slots and pools of `poolBytes` bytes
// for every machine the level uses: makes ring wraps and full pools cheap.
Planner smallPlanner(int32_t historyLength, int32_t poolBytes = 1 << 20);

// Empty when `actual` equals `expected`; otherwise where they first differ
// (offset, expected byte, actual byte, both sizes), for a failure message.
std::string firstDifference(const Bytes& expected, const Bytes& actual);

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes randomBytes(std::size_t n, uint32_t seed);
// The first of `candidates` that exists and is not empty.
std::optional<std::string> firstExisting(const std::vector<std::string>& candidates);
// A real text (licence texts shipped with the system, concatenated) and a
// real executable; empty when the machine has none.
Bytes realText();
Bytes realExecutable();
// Real media made once per test program by scripts/make-media.sh (WAV
// sounds; photographs as PPM, PGM and 8- and 24-bit BMP), sorted by name;
// empty when the packages it needs are missing.
struct MediaFile {
  std::string name;
  Bytes bytes;
};
const std::vector<MediaFile>& realMedia();

// A fresh empty directory for the calling test.
std::string tempDir();

// A fresh directory removed when it goes out of scope (tempDir's folders
// last until the end of the test).
struct TempDir {
  std::string path = tempDir();
  ~TempDir();
};

struct RunResult {
  int status = -1;
  std::string out;  // standard output
};
// Runs the built marbex with `args` (no shell involved) in `workDir`.
RunResult runMarbex(const std::vector<std::string>& args, const std::string& workDir = ".");

// ---- Media fixtures: the little-endian fields and headers the media
// detector looks for, and whole files built from them.
void append(Bytes& out, const std::string& s);
void append(Bytes& out, const Bytes& b);
void appendLe(Bytes& out, uint32_t v, int bytes);
Bytes text(const std::string& s);
Bytes cat(std::initializer_list<Bytes> parts);

struct WavFormat {
  uint32_t channels = 1, bits = 16, rate = 8000;
  uint32_t formatChunk = 16;  // 18 or more: zero extension bytes after the bits per sample
  uint32_t tag = 1;           // PCM
};
// "RIFF" up to the data chunk's size field; the RIFF size defaults to that
// of a well-formed file with `dataBytes` of samples.
Bytes wavHeader(const WavFormat& format, uint32_t dataBytes, std::optional<uint32_t> riffSize = std::nullopt);
// A whole file: sample(frame, channel) is called frame by frame, channel by
// channel, and stored in its low bits/8 bytes.
using SampleFn = std::function<int32_t(uint32_t frame, uint32_t channel)>;
Bytes wavFile(const WavFormat& format, uint32_t frames, const SampleFn& sample);

// The 54 header bytes of a BMP with the pixels right after them and no
// image size: what the detector reads, whatever the rest says.
Bytes bmpHeader(uint32_t bits, uint32_t width, uint32_t height, uint32_t fileSize, uint32_t planes = 1,
                uint32_t reserved = 0);
// A well-formed BMP of 8 bits per pixel (grey palette) or 24, rows padded to
// 4 bytes with zeros. pixel(x, y, channel) is called in file order, once for
// every byte that is not padding; its low byte is stored.
using PixelFn = std::function<int32_t(uint32_t x, uint32_t y, uint32_t channel)>;
Bytes bmpFile(uint32_t width, uint32_t height, uint32_t bits, const PixelFn& pixel);
// A binary PGM (1 channel) or PPM (3 channels) with maxval 255.
Bytes pnmFile(uint32_t channels, uint32_t width, uint32_t height, const PixelFn& pixel);

}  // namespace marbex::test
