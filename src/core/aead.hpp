#pragma once
// ChaCha20-Poly1305 (RFC 8439) through OpenSSL: a 32-byte key, a 12-byte nonce, a 16-byte tag placed
// after the ciphertext. The functions only borrow the key; they keep no copy of it.
#include <array>
#include <optional>
#include <span>
#include <vector>

namespace zx::core {

inline constexpr std::size_t kAeadKeySize = 32;
inline constexpr std::size_t kAeadNonceSize = 12;
inline constexpr std::size_t kAeadTagSize = 16;

using AeadKey = std::span<const unsigned char, kAeadKeySize>;
using AeadNonce = std::span<const unsigned char, kAeadNonceSize>;

// Ciphertext followed by the tag; none when the cipher cannot run.
std::optional<std::vector<unsigned char>> chacha20_poly1305_seal(
    AeadKey key, AeadNonce nonce, std::span<const unsigned char> associated_data,
    std::span<const unsigned char> plaintext);

// The plaintext, or none when the tag does not authenticate the ciphertext and associated data (or
// the input is shorter than a tag). The caller wipes the plaintext after use.
std::optional<std::vector<unsigned char>> chacha20_poly1305_open(
    AeadKey key, AeadNonce nonce, std::span<const unsigned char> associated_data,
    std::span<const unsigned char> sealed);

}  // namespace zx::core
