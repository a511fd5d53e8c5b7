#pragma once
// Base64 (RFC 4648): the standard alphabet with padding for key texts, and the URL-safe alphabet
// without padding for OAuth2 values and ID-token payloads. Decoding is strict: a text that is not the
// one canonical encoding of some bytes is refused, so two texts never stand for the same key.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zx::core {

std::string base64_encode(std::span<const unsigned char> bytes);

// Standard alphabet; canonical "=" padding required; unused bits of the last character must be zero.
// The caller owns (and wipes, when it held a secret) the result.
std::optional<std::vector<unsigned char>> base64_decode(std::string_view text);

// URL-safe alphabet, never padded: n bytes give (4n + 2) / 3 characters.
std::string base64url_no_pad(std::span<const unsigned char> bytes);
std::string base64url_no_pad(std::string_view bytes);

// URL-safe alphabet without padding; unused bits of the last character must be zero.
std::optional<std::vector<unsigned char>> base64url_decode_no_pad(std::string_view text);

}  // namespace zx::core
