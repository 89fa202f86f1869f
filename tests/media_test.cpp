// Media detection and the audio delta filter, driven symbol by symbol through
// a model's own delta filter and byte update, as the coding loops call them.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "codec/model.h"
#include "support.h"

namespace marbex::test {
namespace {

Bytes filler(std::size_t n, uint8_t v = 'x') { return Bytes(n, v); }

// Feeds raw bytes through a model as the compressor does: delta filter, then
// the byte update with the coded value.
struct Feeder {
  Model model;
  uint32_t a = 0;  // symbol number of the last symbol fed
  Bytes coded;
  std::vector<MediaDetector> after;  // detector state after each symbol's byte update

  explicit Feeder(int speedMode = 2, int32_t historyLength = 1 << 16)
      : model(speedModeConfig(speedMode),
              smallPlanner(historyLength, 1 << 16)(0, speedModeConfig(speedMode).modelLevel)) {}

  void feed(const Bytes& raw) {
    for (uint8_t x : raw) {
      const int v = model.deltaEncode(x);
      model.byteUpdate(++a, v);
      coded.push_back(static_cast<uint8_t>(v));
      after.push_back(model.inspect().media);
    }
  }
  const MediaDetector& media() const { return model.inspect().media; }
};

// The decompressor's side: inverse filter, byte update with the coded value.
Bytes unfilter(const Bytes& coded) {
  Model model(speedModeConfig(2), smallPlanner(1 << 16, 1 << 16)(0, 2));
  Bytes raw;
  uint32_t a = 0;
  for (uint8_t v : coded) {
    raw.push_back(static_cast<uint8_t>(model.deltaDecode(v)));
    model.byteUpdate(++a, v);
  }
  return raw;
}

// ---------------------------------------------------------------- WAV

struct WavCase {
  const char* name;
  uint32_t fmtSize, tag, channels, bits;
  bool detected;
  int lag;  // distance back to the byte of the previous sample of the same channel
};

TEST(Wav, HeadersAreRecognisedAndTheFilterCoversExactlyTheRegion) {
  const WavCase cases[] = {
      {"16-bit mono, 44-byte header", 16, 1, 1, 16, true, 2},
      {"16-bit stereo", 16, 1, 2, 16, true, 4},
      {"8-bit mono", 16, 1, 1, 8, true, 1},
      {"8-bit stereo", 16, 1, 2, 8, true, 2},
      {"46-byte header, format chunk 18", 18, 1, 2, 16, true, 4},
      {"46-byte header, 8-bit mono", 18, 1, 1, 8, true, 1},
      {"format chunk 20", 20, 1, 1, 16, false, 0},
      {"extensible tag, chunk 16", 16, 0xFFFE, 1, 16, false, 0},
      {"extensible tag, chunk 18", 18, 0xFFFE, 2, 16, false, 0},
      {"24 bits", 16, 1, 1, 24, false, 0},
      {"three channels", 16, 1, 3, 16, false, 0},
  };
  for (const WavCase& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t dataSize = 400;
    const uint32_t riffSize = 20 + c.fmtSize + dataSize;  // file length - 8
    const Bytes wav =
        wavHeader({.channels = c.channels, .bits = c.bits, .formatChunk = c.fmtSize, .tag = c.tag}, dataSize, riffSize);
    const Bytes samples = randomBytes(dataSize, 7);
    const std::size_t prefix = 100;
    const Bytes raw = cat({filler(prefix), wav, samples, filler(20)});

    // "data" is followed only by the 4-byte data size.
    const std::size_t lastA = prefix + wav.size() - 5;  // index of the final "a"
    Feeder f;
    f.feed(Bytes(raw.begin(), raw.begin() + lastA + 1));
    const uint32_t a = static_cast<uint32_t>(lastA + 1);
    if (!c.detected) {
      f.feed(Bytes(raw.begin() + lastA + 1, raw.end()));
      EXPECT_EQ(f.media().audioBits(), 0);
      EXPECT_EQ(f.coded, raw);
      continue;
    }
    EXPECT_EQ(f.media().audioBits(), static_cast<int32_t>(c.bits));
    EXPECT_EQ(f.media().audioChannels(), static_cast<int32_t>(c.channels));
    const uint32_t mediaEnd = riffSize + a - (c.fmtSize == 16 ? 40 : 42);
    EXPECT_EQ(f.media().mediaEnd(), mediaEnd);
    // For a well-formed file the region ends 7 bytes before its end.
    EXPECT_EQ(mediaEnd + 1 + 7, prefix + riffSize + 8);
    f.feed(Bytes(raw.begin() + lastA + 1, raw.end()));

    // Symbol numbers a+1 .. mediaEnd+1 are filtered against the same byte
    // of the previous sample (zero before the first); the rest pass as they are.
    const std::size_t first = a;  // index of symbol a + 1
    const std::size_t last = mediaEnd;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      if (i < first || i > last) {
        ASSERT_EQ(f.coded[i], raw[i]) << "index " << i;
      } else {
        const int ref = i >= first + c.lag ? raw[i - c.lag] : 0;
        ASSERT_EQ(f.coded[i], (raw[i] - ref + 128 + 256) % 256) << "index " << i;
      }
    }
    EXPECT_NE(f.coded[first], raw[first]);  // the data chunk's size field is already filtered
    EXPECT_EQ(f.media().audioBits(), 0);
    EXPECT_EQ(unfilter(f.coded), raw);
  }
}

TEST(Wav, RegionEndWrapsModulo2To32) {
  // riffSize + a - 40 with riffSize near 2^32 wraps to a small end, so the
  // region closes on the very next symbol (which is still filtered).
  const Bytes wav = wavHeader({.channels = 1, .bits = 16}, 100, 0xFFFFFFF0u);
  const Bytes raw = cat({filler(100), wav, randomBytes(50, 3)});
  Feeder f;
  f.feed(Bytes(raw.begin(), raw.begin() + 140));
  EXPECT_EQ(f.media().audioBits(), 16);
  EXPECT_EQ(f.media().mediaEnd(), 84u);
  f.feed(Bytes(raw.begin() + 140, raw.end()));
  EXPECT_EQ(f.media().audioBits(), 0);
  EXPECT_EQ(f.coded[140], (raw[140] + 128) % 256);
  EXPECT_EQ(Bytes(f.coded.begin() + 141, f.coded.end()), Bytes(raw.begin() + 141, raw.end()));
}

TEST(DeltaFilter, WrapsIntoAByteBothWays) {
  struct Case {
    int raw, reference, coded;
  };
  for (const Case c : {Case{10, 250, 144}, Case{250, 10, 112}, Case{0, 0, 128}, Case{127, 255, 0}, Case{128, 0, 0},
                       Case{255, 0, 127}}) {
    SCOPED_TRACE(c.raw);
    MediaDetector enc;
    Peer::audioBits(enc) = 8;
    Peer::audioChannels(enc) = 1;
    Peer::filterHistory(enc)[0] = c.reference;
    MediaDetector dec = enc;
    EXPECT_EQ(enc.deltaEncode(c.raw), c.coded);
    EXPECT_EQ(dec.deltaDecode(c.coded), c.raw);
    EXPECT_EQ(Peer::filterHistory(enc)[0], c.raw);
    EXPECT_EQ(Peer::filterHistory(dec)[0], c.raw);
    EXPECT_EQ(Peer::filterHistory(enc)[1], c.reference);
  }
  MediaDetector off;
  Peer::filterHistory(off)[0] = 99;
  for (int x : {0, 63, 255}) {
    EXPECT_EQ(off.deltaEncode(x), x);
    EXPECT_EQ(off.deltaDecode(x), x);
  }
  EXPECT_EQ(Peer::filterHistory(off)[0], 99);  // the history moves only while the filter is active
}

TEST(DeltaFilter, NewRegionStartsFromThePreviousRegionsLastValues) {
  const Bytes first = cat({wavHeader({.channels = 1, .bits = 8}, 10), text("ABCDEFGHIJ")});
  const Bytes second = wavHeader({.channels = 1, .bits = 8}, 10);
  const Bytes raw = cat({first, filler(30), second, text("KLMNOPQRST")});
  Feeder f;
  f.feed(raw);
  // The first region filters the data size field and "ABC", ending at offset
  // riffSize = 46; the second region's first byte is coded against that 'C'.
  const std::size_t firstOfSecond = first.size() + 30 + 40;
  EXPECT_EQ(f.coded[firstOfSecond], (raw[firstOfSecond] - 'C' + 128 + 256) % 256);
  EXPECT_EQ(unfilter(f.coded), raw);
}

// ---------------------------------------------------------------- BMP

TEST(Bmp, HeadersAreRecognisedAndTheRegionEndsAtItsComputedEnd) {
  struct Case {
    const char* name;
    uint32_t bits, width, planes, reserved;
    int32_t kind;
    uint32_t width_after;
  };
  const uint32_t untouched = 777;
  const Case cases[] = {
      {"8 bits", 8, 640, 1, 0, 8, 640},
      {"24 bits", 24, 256, 1, 0, 24, 256},
      {"width 19999", 24, 19999, 1, 0, 24, 19999},
      {"width 0", 8, 0, 1, 0, 8, 0},
      {"width 20000 refused, width kept", 24, 20000, 1, 0, 0, 20000},
      {"width 2^32 - 1 refused, width kept", 8, 0xFFFFFFFFu, 1, 0, 0, 0xFFFFFFFFu},
      {"32 bits", 32, 640, 1, 0, 0, untouched},
      {"1 bit", 1, 640, 1, 0, 0, untouched},
      {"two planes", 24, 640, 2, 0, 0, untouched},
      {"reserved field set", 24, 640, 1, 1 << 16, 0, untouched},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t fileSize = 54 + 300;
    const Bytes header = bmpHeader(c.bits, c.width, 2, fileSize, c.planes, c.reserved);
    const std::size_t prefix = 64;
    const Bytes raw = cat({filler(prefix), header, randomBytes(300, 11), filler(40)});
    Feeder f;
    Peer::imageWidth(Peer::media(f.model)) = untouched;
    const uint32_t a = prefix + 31;  // the first byte of the compression field
    f.feed(Bytes(raw.begin(), raw.begin() + a));
    EXPECT_EQ(f.media().imageKind(), c.kind);
    EXPECT_EQ(f.media().imageWidth(), c.width_after);
    if (c.kind == 0) continue;
    const uint32_t mediaEnd = fileSize + a - 40;
    EXPECT_EQ(f.media().mediaEnd(), mediaEnd);
    f.feed(Bytes(raw.begin() + a, raw.end()));
    // Symbols a+1 .. mediaEnd+1 are image data: the kind holds after the
    // byte update of mediaEnd and is cleared by that of mediaEnd + 1.
    EXPECT_EQ(f.after[mediaEnd - 1].imageKind(), c.kind);
    EXPECT_EQ(f.after[mediaEnd].imageKind(), 0);
    EXPECT_EQ(f.coded, raw);  // images are not filtered
  }
}

// ---------------------------------------------------------------- PGM / PPM

TEST(Pnm, WidthAndCompletionRules) {
  struct Case {
    const char* name;
    const char* header;  // ends with the "255" that completes it, then a line feed
    int32_t kind;
    uint32_t width;
    uint32_t pixels;  // mediaEnd - a for a recognised header
    bool pgmPending, ppmPending;
  };
  const uint32_t untouched = 777;
  const Case cases[] = {
      {"640 x 480 grey", "P5\n640 480\n255\n", 8, 640, 307200, false, false},
      {"640 x 480 colour", "P6\n640 480\n255\n", 24, 640, 921600, false, false},
      {"width 0 accepted", "P5\n0 480\n255\n", 8, 0, 0, false, false},
      {"width 19999, height 19999", "P5\n19999 19999\n255\n", 8, 19999, 19999u * 19999u, false, false},
      {"seven-digit width 19999", "P6\n0019999 2\n255\n", 24, 19999, 19999 * 2 * 3, false, false},
      {"eight-digit width refused, partial kept", "P5\n00000640 480\n255\n", 0, 640, 0, false, false},
      {"width 20000 refused", "P5\n20000 480\n255\n", 0, 20000, 0, false, false},
      {"height 20000 clears the pending flag", "P5\n640 20000\n255\n", 0, 640, 0, false, false},
      {"eight-digit height leaves the flag", "P6\n640 00000480\n255\n", 0, 640, 0, false, true},
      {"maxval 254 does not complete", "P5\n640 480\n254\n", 0, 640, 0, true, false},
      {"P7 is not a candidate", "P7\n640 480\n255\n", 0, untouched, 0, false, false},
      {"no line feed after the magic", "P5 640 480\n255\n", 0, untouched, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes header = text(c.header);
    const Bytes raw = cat({filler(50), header, randomBytes(100, 5)});
    Feeder f;
    Peer::imageWidth(Peer::media(f.model)) = untouched;
    const uint32_t a = 50 + header.size() - 1;  // the final "5" of "255" (or the "4")
    f.feed(Bytes(raw.begin(), raw.begin() + a));
    EXPECT_EQ(f.media().imageKind(), c.kind);
    EXPECT_EQ(f.media().imageWidth(), c.width);
    EXPECT_EQ(f.media().pgmPending(), c.pgmPending);
    EXPECT_EQ(f.media().ppmPending(), c.ppmPending);
    if (c.kind != 0) {
      EXPECT_EQ(f.media().mediaEnd(), a + c.pixels);
    }
  }
}

TEST(Pnm, MagicFartherThan255BackIsNotFound) {
  const Bytes raw = cat({text("P5\n"), filler(300, '#'), text("\n640 480\n255\n")});
  Feeder f;
  Peer::imageWidth(Peer::media(f.model)) = 777;
  f.feed(raw);
  EXPECT_EQ(f.media().imageKind(), 0);
  EXPECT_EQ(f.media().imageWidth(), 777u);
  EXPECT_FALSE(f.media().pgmPending());
}

TEST(Pnm, CommentSpacesAbortTheWidthRuleUntilTheWidthLine) {
  Feeder f;
  f.feed(text("P5\n# width 12 "));
  // The space after "12": digits not preceded by a line feed leave the partial value.
  EXPECT_EQ(f.media().imageWidth(), 12u);
  EXPECT_FALSE(f.media().pgmPending());
  f.feed(text("\n640 480\n255"));
  EXPECT_EQ(f.media().imageKind(), 8);
  EXPECT_EQ(f.media().imageWidth(), 640u);
  EXPECT_EQ(f.media().mediaEnd(), f.a + 307200);
}

TEST(Pnm, PendingHeaderCompletesWithTheWidthLeftByAnotherRegion) {
  // The width line of a P6 header, then a whole BMP region (which sets
  // imageWidth to its own width), then the height line: the completion uses
  // whatever imageWidth holds.
  const Bytes raw = cat({text("P6\n64 "), filler(300), bmpHeader(8, 10, 10, 54 + 100), randomBytes(100, 9), filler(300),
                         text(" 48\n255")});
  Feeder f;
  f.feed(raw);
  EXPECT_EQ(f.after[6].imageWidth(), 64u);
  EXPECT_TRUE(f.after[6].ppmPending());
  EXPECT_EQ(f.after[306 + 31 - 1].imageKind(), 8);
  EXPECT_EQ(f.media().imageKind(), 24);
  EXPECT_EQ(f.media().imageWidth(), 10u);
  EXPECT_EQ(f.media().mediaEnd(), f.a + 10 * 48 * 3);
  EXPECT_FALSE(f.media().ppmPending());
}

// ---------------------------------------------------------------- interplay

TEST(Detection, WavCompletedRightAfterAnImageKeepsTheImageKind) {
  // The BMP region ends at M; a WAV header whose "data" ends on symbol M + 1
  // raises mediaEnd before the image test, so imageKind survives.
  const uint32_t fileSize = 200;
  const Bytes bmp = bmpHeader(24, 10, 2, fileSize);
  const uint32_t a = 31;
  const uint32_t m = fileSize + a - 40;
  const Bytes wav = wavHeader({.channels = 1, .bits = 16}, 900, 1000);
  const std::size_t fill = (m + 1) - 40 - bmp.size();  // symbols between the BMP header and the WAV header
  const Bytes raw = cat({bmp, filler(fill), wav, randomBytes(100, 2)});
  Feeder f;
  f.feed(Bytes(raw.begin(), raw.begin() + m + 1));
  EXPECT_EQ(f.after[a - 1].imageKind(), 24);
  EXPECT_EQ(f.after[m - 1].imageKind(), 24);
  EXPECT_EQ(f.media().audioBits(), 16);
  EXPECT_EQ(f.media().imageKind(), 24);
  EXPECT_EQ(f.media().mediaEnd(), 1000 + (m + 1) - 40);
}

TEST(Detection, SwitchedOffInSpeedMode3) {
  const Bytes raw = cat({filler(10), wavHeader({.channels = 2, .bits = 16}, 900, 1000), randomBytes(200, 1),
                         bmpHeader(8, 64, 2, 500), text("P5\n640 480\n255\n"), randomBytes(200, 2)});
  Feeder f(3);
  f.feed(raw);
  for (const MediaDetector& m : f.after) {
    ASSERT_EQ(m.audioBits(), 0);
    ASSERT_EQ(m.imageKind(), 0);
    ASSERT_EQ(m.imageWidth(), 0u);
    ASSERT_FALSE(m.pgmPending());
  }
  EXPECT_EQ(f.coded, raw);
  EXPECT_EQ(f.model.inspect().history.pos(), History::kPrefix);  // the ring does not move either
}

TEST(Detection, RoundTripsWithHeadersInsideOtherData) {
  // Every kind of header inside ordinary data, each region followed by more.
  Bytes prose = realText();
  prose.resize(prose.size() < 2000 ? prose.size() : 2000);
  const Bytes raw =
      cat({prose, wavHeader({.channels = 2, .bits = 16}, 800), randomBytes(800, 21), text("between"),
           wavHeader({.channels = 1, .bits = 8, .formatChunk = 18}, 300), randomBytes(300, 22), text("tail "),
           bmpHeader(24, 16, 8, 54 + 16 * 8 * 3), randomBytes(16 * 8 * 3, 23), text("and "),
           bmpHeader(8, 32, 8, 54 + 1024 + 256), randomBytes(1024 + 256, 24), text("P5\n32 8\n255\n"),
           randomBytes(256, 25), text("P6\n16 8\n255\n"), randomBytes(384, 26), text("end")});
  for (int speed : {1, 2, 3}) {
    SCOPED_TRACE(speed);
    const Bytes packed = compress(raw, speedModeConfig(speed));
    const Decoded back = decompress(packed);
    EXPECT_FALSE(back.damaged);
    EXPECT_EQ(back.bytes, raw);
  }
}

}  // namespace
}  // namespace marbex::test
