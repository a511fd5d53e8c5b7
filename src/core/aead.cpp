/*
 * Seals and opens byte strings with ChaCha20-Poly1305 through OpenSSL's EVP calls. Both directions
 * go through start(), which loads key, nonce and associated data; the text then runs through the
 * cipher, and the tag is appended or checked. Opening needs the same key, nonce and associated
 * data as sealing. The caller supplies the nonce and must not reuse it under one key for another
 * message.
 */
#include "core/aead.hpp"

#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "core/crypto.hpp"

namespace zx::core {
namespace {

struct CipherContextFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

// EVP takes lengths as int, so sizes are checked before the casts.
bool fits_int(std::size_t n) {
  return n <= static_cast<std::size_t>(INT_MAX);
}

// Starts the cipher in the given direction with key, nonce and associated data.
CipherContext start(AeadKey key, AeadNonce nonce, std::span<const unsigned char> associated_data,
                    int encrypt) {
  CipherContext ctx(EVP_CIPHER_CTX_new());
  if (!ctx || !fits_int(associated_data.size())) return nullptr;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce read.
  if (EVP_CipherInit_ex(ctx.get(), EVP_chacha20_poly1305(), nullptr, nullptr, nullptr, encrypt) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_IVLEN, static_cast<int>(kAeadNonceSize), nullptr) !=
          1 ||
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data(), encrypt) != 1) {
    return nullptr;
  }
  int ignored = 0;
  // A null output buffer tells EVP that these bytes are associated data, authenticated but not
  // encrypted.
  if (!associated_data.empty() && EVP_CipherUpdate(ctx.get(), nullptr, &ignored, associated_data.data(),
                                                   static_cast<int>(associated_data.size())) != 1) {
    return nullptr;
  }
  return ctx;
}

}  // namespace

std::optional<std::vector<unsigned char>> chacha20_poly1305_seal(
    AeadKey key, AeadNonce nonce, std::span<const unsigned char> associated_data,
    std::span<const unsigned char> plaintext) {
  if (!fits_int(plaintext.size() + kAeadTagSize)) return std::nullopt;
  CipherContext ctx = start(key, nonce, associated_data, 1);
  if (!ctx) return std::nullopt;
  std::vector<unsigned char> out(plaintext.size() + kAeadTagSize);
  int written = 0;
  int final_written = 0;
  // The tag exists only after the final call. For 10 bytes of plaintext the output is 26 bytes,
  // with the tag from offset 10.
  if (EVP_CipherUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                       static_cast<int>(plaintext.size())) != 1 ||
      EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final_written) != 1 ||
      static_cast<std::size_t>(written + final_written) != plaintext.size() ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_GET_TAG, static_cast<int>(kAeadTagSize),
                          out.data() + plaintext.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<std::vector<unsigned char>> chacha20_poly1305_open(
    AeadKey key, AeadNonce nonce, std::span<const unsigned char> associated_data,
    std::span<const unsigned char> sealed) {
  if (sealed.size() < kAeadTagSize || !fits_int(sealed.size())) return std::nullopt;
  const std::size_t text_size = sealed.size() - kAeadTagSize;
  CipherContext ctx = start(key, nonce, associated_data, 0);
  if (!ctx) return std::nullopt;
  // The tag is copied: OpenSSL's control call takes a non-const pointer.
  std::array<unsigned char, kAeadTagSize> tag{};
  std::copy(sealed.begin() + static_cast<std::ptrdiff_t>(text_size), sealed.end(), tag.begin());
  std::vector<unsigned char> plain(text_size);
  int written = 0;
  int final_written = 0;
  // The tag is set before the final call, which is the step that compares it and fails on a
  // mismatch.
  const bool ok =
      EVP_CipherUpdate(ctx.get(), plain.data(), &written, sealed.data(), static_cast<int>(text_size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_AEAD_SET_TAG, static_cast<int>(kAeadTagSize), tag.data()) ==
          1 &&
      EVP_CipherFinal_ex(ctx.get(), plain.data() + written, &final_written) == 1;
  if (!ok) {
    // The update has already written decrypted bytes by the time the tag is checked, so they are
    // wiped rather than left in freed memory.
    wipe(plain);
    return std::nullopt;
  }
  return plain;
}

}  // namespace zx::core
