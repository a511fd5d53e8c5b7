#pragma once
// The login data of one IMAP or SMTP login: a password, or an OAuth2 access token (XOAUTH2). Made by
// credential resolution for stored accounts, or by the connection test from its form. The secret
// texts wipe themselves when released.
#include <string>
#include <variant>

#include "core/crypto.hpp"

namespace zx::mail {

struct PasswordLogin {
  std::string username;
  core::SecretString password;
};

struct OAuth2Login {
  std::string username;
  core::SecretString access_token;
};

using LoginCredential = std::variant<PasswordLogin, OAuth2Login>;

}  // namespace zx::mail
