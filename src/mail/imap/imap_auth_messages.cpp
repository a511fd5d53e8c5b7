/*
 * Builds the login payloads as raw bytes, without base64, and hands them over as secret strings;
 * also recognises a greeting that only announces a wait.
 */
#include "mail/imap/imap_auth_messages.hpp"

#include "core/text.hpp"

namespace zx::mail {

core::SecretString sasl_plain_message(std::string_view username, std::string_view password) {
  std::string message;
  // Reserving the exact length, two NULs included, keeps the appends from reallocating and leaving
  // password bytes in freed memory.
  message.reserve(username.size() + password.size() + 2);
  message.push_back('\0');
  message.append(username);
  message.push_back('\0');
  message.append(password);
  return core::SecretString(std::move(message));
}

core::SecretString xoauth2_initial_response(std::string_view username, std::string_view access_token) {
  std::string message;
  message.reserve(username.size() + access_token.size() + 20);
  // "\x01" stays a separate literal because the hex escape would otherwise swallow the "a" of
  // "auth". The fixed pieces add up to the 20 bytes reserved: 5 + 1 + 12 + 2.
  message.append("user=")
      .append(username)
      .append("\x01")
      .append("auth=Bearer ")
      .append(access_token)
      .append("\x01\x01");
  return core::SecretString(std::move(message));
}

bool greeting_is_auth_notice(std::string_view text) {
  // "waiting for authentication process" contains this too.
  return core::ascii_lower(text).find("waiting for auth") != std::string::npos;
}

}  // namespace zx::mail
