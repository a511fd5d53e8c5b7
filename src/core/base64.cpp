/*
 * Turns bytes into Base64 text and back through one encoder and one decoder that take the alphabet
 * as a parameter; the public functions choose the alphabet and deal with padding. Encoding walks
 * the input three bytes at a time and finishes one or two left-over bytes separately. Decoding
 * shifts six bits per character into an accumulator and takes a byte out as soon as eight are
 * ready. Refused input gives nullopt.
 */
#include "core/base64.hpp"

#include <array>
#include <cstdint>

#include "core/crypto.hpp"

namespace zx::core {
namespace {

constexpr std::string_view kStandard = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrlSafe = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string encode(std::span<const unsigned char> bytes, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters, of which the
  // unpadded form uses 6.
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n =
        (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    out += alphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 1) {
    // The single byte 0x4D yields the digits 19 and 16, so "TQ==" when padded.
    const std::uint32_t n = std::uint32_t{bytes[i]} << 16;
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
    out += alphabet[(n >> 18) & 63];
    out += alphabet[(n >> 12) & 63];
    out += alphabet[(n >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

int digit_value(char c, std::string_view alphabet) {
  const auto pos = alphabet.find(c);
  return pos == std::string_view::npos ? -1 : static_cast<int>(pos);
}

// Decodes unpadded characters; a lone trailing character or non-zero leftover bits are refused.
std::optional<std::vector<unsigned char>> decode_unpadded(std::string_view text, std::string_view alphabet) {
  if (text.size() % 4 == 1) return std::nullopt;
  std::vector<unsigned char> out;
  out.reserve(text.size() * 3 / 4);
  std::uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    const int v = digit_value(c, alphabet);
    if (v < 0) {
      wipe(out);
      acc = 0;
      return std::nullopt;
    }
    // Bits pushed out at the top were emitted long before: at most six unread bits remain ahead of
    // each shift.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<unsigned char>((acc >> bits) & 0xFF));
    }
  }
  // "TQ" leaves four zero bits after the byte 0x4D and passes; "TR" would give the same byte but
  // leaves 0001, so it is refused.
  const bool clean = (acc & ((1u << bits) - 1)) == 0;
  acc = 0;
  if (!clean) {
    wipe(out);
    return std::nullopt;
  }
  return out;
}

}  // namespace

std::string base64_encode(std::span<const unsigned char> bytes) {
  return encode(bytes, kStandard, true);
}

std::optional<std::vector<unsigned char>> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Strips two at most: "T===" becomes "T=", and the remaining "=" is refused as a character
  // outside the alphabet.
  std::size_t padding = 0;
  while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
  return decode_unpadded(text.substr(0, text.size() - padding), kStandard);
}

std::string base64url_no_pad(std::span<const unsigned char> bytes) {
  return encode(bytes, kUrlSafe, false);
}

std::string base64url_no_pad(std::string_view bytes) {
  return base64url_no_pad(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

std::optional<std::vector<unsigned char>> base64url_decode_no_pad(std::string_view text) {
  return decode_unpadded(text, kUrlSafe);
}

}  // namespace zx::core
