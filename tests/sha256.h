// SHA-256 (FIPS 180-4) for fingerprinting compressed outputs in tests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marbex::test {

class Sha256 {
 public:
  Sha256();
  void update(const uint8_t* data, std::size_t n);
  std::array<uint8_t, 32> finish();

 private:
  void block(const uint8_t* p);
  std::array<uint32_t, 8> h_;
  uint8_t buffer_[64];
  std::size_t used_ = 0;
  uint64_t totalBytes_ = 0;
};

// Lower-case hex digest of `bytes`.
std::string sha256Hex(const uint8_t* data, std::size_t n);
std::string sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace marbex::test
