// SHA-256 fingerprints of compressed outputs, computed by OpenSSL's libcrypto.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace marbex::test {

// Lower-case hex digest of `bytes`.
std::string sha256Hex(const uint8_t* data, std::size_t n);
std::string sha256Hex(const std::vector<uint8_t>& bytes);

}  // namespace marbex::test
