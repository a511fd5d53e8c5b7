#pragma once
// The secret with which one account logs in, as kept in the vault under "acct:{account_id}".
//
// Every text of it is a secret: the record wipes its texts when released, the JSON text made from it
// wipes itself too, and reader errors name fields but never quote a value.
#include <cstdint>
#include <string_view>
#include <variant>

#include "core/crypto.hpp"
#include "core/json/reader.hpp"

namespace zx::mail {

struct PasswordCredential {
  core::SecretString password;
};

struct OAuth2Credential {
  core::SecretString access_token;
  core::SecretString refresh_token;
  std::uint64_t expires_at_unix = 0;  // when the access token stops being valid
};

// Tagged in JSON by `kind`: "password" or "oauth2".
using StoredCredentialWire = std::variant<PasswordCredential, OAuth2Credential>;

// {"kind":"password","password":...} or {"kind":"oauth2","access_token":...,"refresh_token":...,
// "expires_at_unix":...}, compact.
core::SecretString serialize_stored_credential(const StoredCredentialWire& credential);

// One value: an object (members in any order) or an array led by the tag. The caller owns `node` and
// wipes it when it held secrets.
core::json::Read<StoredCredentialWire> parse_stored_credential(const core::json::Node& node);
// The text read from the vault: the value and nothing but white space after it.
core::json::Read<StoredCredentialWire> parse_stored_credential_json(std::string_view text);

}  // namespace zx::mail
