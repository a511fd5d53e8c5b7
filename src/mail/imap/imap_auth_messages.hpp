#pragma once
// The pure pieces of the IMAP login: the SASL messages and the greeting notice test.
#include <string>
#include <string_view>

#include "core/crypto.hpp"

namespace zx::mail {

// PLAIN (RFC 4616) with an empty authorization identity: NUL, user name, NUL, password.
core::SecretString sasl_plain_message(std::string_view username, std::string_view password);

// XOAUTH2: "user=" name ^A "auth=Bearer " token ^A ^A.
core::SecretString xoauth2_initial_response(std::string_view username, std::string_view access_token);

// A greeting text saying that the server still waits for its authentication service ("waiting for
// auth", ASCII case ignored); the greeting wait reads on past it.
bool greeting_is_auth_notice(std::string_view text);

}  // namespace zx::mail
