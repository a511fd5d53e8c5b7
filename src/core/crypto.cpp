/*
 * Wraps OpenSSL for hashing, random bytes and erasing memory. Hashing and random generation have
 * no error result: a failure prints a line and aborts, so callers never continue with an unusable
 * value. The string and vector forms of wipe go through the raw-memory one and leave the object
 * empty.
 */
#include "core/crypto.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdio>
#include <cstdlib>

namespace zx::core {

std::string to_hex(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    // High half first: 0x3F becomes "3f".
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::string sha256_hex(std::span<const unsigned char> data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &len, EVP_sha256(), nullptr) != 1) {
    std::fputs("SHA-256 unavailable\n", stderr);
    std::abort();
  }
  return to_hex({digest, len});
}

std::string sha256_hex(std::string_view data) {
  return sha256_hex(std::span(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
}

void random_fill(std::span<unsigned char> out) {
  if (out.empty()) return;
  if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    std::fputs("system random source unavailable\n", stderr);
    std::abort();
  }
}

void wipe(void* data, std::size_t size) {
  // A plain memset before a release could be optimised away; OPENSSL_cleanse is not.
  if (data != nullptr && size > 0) OPENSSL_cleanse(data, size);
}

void wipe(std::string& secret) {
  // The whole capacity: a shorter value may have left older bytes behind its end.
  wipe(secret.data(), secret.capacity());
  secret.clear();
}

void wipe(std::vector<unsigned char>& secret) {
  wipe(secret.data(), secret.capacity());
  secret.clear();
}

}  // namespace zx::core
