#pragma once
// The JSON answer of an OAuth2 token endpoint (code exchange or refresh). Only read, never written.
// Every key is optional: what a missing token means is the caller's decision.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/json/reader.hpp"

namespace zx::mail {

struct OAuthTokenHttpResponse {
  std::optional<core::SecretString> access_token;
  std::optional<core::SecretString> refresh_token;
  std::optional<core::SecretString> id_token;  // the OpenID Connect identity token (a JWT)
  std::optional<std::uint64_t> expires_in;     // seconds
  std::optional<std::string> error;            // as "invalid_grant"
  std::optional<std::string> error_description;
};

// An object, or an array of exactly six values; null counts as absent. Errors name fields, never the
// texts found, since those may be tokens.
core::json::Read<OAuthTokenHttpResponse> parse_oauth_token_response(std::string_view body);

}  // namespace zx::mail
