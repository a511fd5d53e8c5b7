/*
 * Maps a security word to its enum value after trimming and lowering it, so " SSL " gives
 * ImplicitTls and "none" gives nothing.
 */
#include "core/net/connection_security.hpp"

#include <string>

#include "core/text.hpp"

namespace zx::core {

std::optional<ConnectionSecurity> parse_security_setting(std::string_view text) {
  const std::string word = ascii_lower(trim(text));
  if (word == "implicit_tls" || word == "ssl" || word == "tls") return ConnectionSecurity::ImplicitTls;
  if (word == "starttls") return ConnectionSecurity::StartTls;
  return std::nullopt;
}

}  // namespace zx::core
