/*
 * Fills a buffer from OpenSSL's private random generator, whose length parameter is an int, so a
 * larger size is refused before the cast.
 */
#include "core/secure_random.hpp"

#include <openssl/rand.h>

#include <climits>

namespace zx::core {

std::expected<void, VaultError> fill_random(std::span<unsigned char> out) {
  if (out.empty()) return {};
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(VaultError::crypto(kRandomUnavailable));
  }
  return {};
}

}  // namespace zx::core
