/*
 * Encodes an empty input in speed mode 3 and compares the result with a fixed twelve-byte stream.
 */
#include <gtest/gtest.h>

#include "codec/coder.h"
#include "support.h"

using namespace marbex;

TEST(Smoke, EmptyInputDefault) {
  MemorySource in(nullptr, 0);
  MemorySink out;
  encodeStream(in, out, speedModeConfig(3));
  const std::vector<uint8_t> expected = {0x01, 0x41, 0x10, 0x02, 0x00, 0x03, 0x00, 0x00, 0x01, 0x3F, 0xFF, 0xFE};
  EXPECT_EQ(out.bytes, expected);
}
