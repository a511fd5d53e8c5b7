/*
 * Reads a security setting, ignoring case and outer blanks; "ssl" and "tls" also mean implicit
 * TLS, unknown words give none.
 */
#include "mail/imap/imap_security.hpp"

#include <string>

#include "core/text.hpp"

namespace zx::mail {

std::optional<ImapSecurity> parse_imap_security(std::string_view text) {
  const std::string word = core::ascii_lower(core::trim(text));
  if (word == "implicit_tls" || word == "ssl" || word == "tls") return ImapSecurity::ImplicitTls;
  if (word == "starttls") return ImapSecurity::StartTls;
  return std::nullopt;
}

}  // namespace zx::mail
