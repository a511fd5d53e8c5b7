#pragma once
// The login data of one IMAP or SMTP login: a password, or an OAuth2 access token (XOAUTH2). Made by
// credential resolution for stored accounts, or by the connection test from its form. The secret
// texts wipe themselves when released.
#include <string>
#include <variant>

#include "core/crypto.hpp"

namespace zx::mail {

struct ImapPasswordLogin {
  std::string username;
  core::SecretString password;
};

struct ImapOAuth2Login {
  std::string username;
  core::SecretString access_token;
};

using ImapCredential = std::variant<ImapPasswordLogin, ImapOAuth2Login>;

}  // namespace zx::mail
