#include "sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace marbex::test {

std::string sha256Hex(const uint8_t* data, std::size_t n) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data, n, digest, &length, EVP_sha256(), nullptr) != 1 || length != 32)
    throw std::runtime_error("libcrypto could not compute a SHA-256 digest");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

std::string sha256Hex(const std::vector<uint8_t>& bytes) { return sha256Hex(bytes.data(), bytes.size()); }

}  // namespace marbex::test
