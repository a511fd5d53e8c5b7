/*
 * Decides whether a host name or e-mail address taken from outside is well formed, and reads small
 * decimal numbers strictly. The address check cuts at the "@", lower-cases the domain and hands it
 * to the host check, so both share one set of rules. Refusal is reported as false or as an empty
 * optional.
 */
#include "mail/auth/domain_check.hpp"

#include "core/ip_address.hpp"
#include "core/text.hpp"

namespace zx::mail {

namespace {

bool is_label_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool is_control(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

// Works on decoded code points because single bytes would mislead: "À" is C3 80 in UTF-8, and its
// second byte alone would look like a control character.
bool has_blank_or_control(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = core::next_code_point(text, pos);
    if (core::is_unicode_white_space(cp) || is_control(cp)) return true;
  }
  return false;
}

}  // namespace

bool is_valid_domain(std::string_view host) {
  std::string_view name = core::trim(host);
  while (!name.empty() && name.back() == '.') name.remove_suffix(1);
  if (name.empty() || name.size() > 253) return false;
  // Refusing a leading dot and ".." here, with trailing dots already gone, leaves no label empty,
  // which the front() and back() calls below rely on. A single label such as "localhost" is
  // refused too.
  if (name.find('.') == std::string_view::npos || name.front() == '.' ||
      name.find("..") != std::string_view::npos)
    return false;
  for (char c : name)
    if (!is_label_byte(c)) return false;
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    const std::string_view label = name.substr(start, dot - start);
    if (label.front() == '-' || label.back() == '-') return false;
    start = dot + 1;
  }
  // Resolvers read "127.1" and "0x7f.0.0.1" as addresses, so every IPv4 form is refused, not only
  // the dotted quad.
  return !(core::host_ends_in_number(name) && core::parse_ipv4_host(name));
}

std::optional<std::string> parse_email_domain(std::string_view address) {
  const std::string_view trimmed = core::trim(address);
  if (trimmed.empty() || trimmed.size() > 254) return std::nullopt;
  const std::size_t at = trimmed.find('@');
  // A second "@" refuses the address, even inside a quoted local part.
  if (at == std::string_view::npos || trimmed.find('@', at + 1) != std::string_view::npos)
    return std::nullopt;
  const std::string_view local = trimmed.substr(0, at);
  const std::string_view domain = trimmed.substr(at + 1);
  if (local.empty() || domain.empty() || has_blank_or_control(local)) return std::nullopt;
  std::string lower = core::ascii_lower(domain);
  if (!is_valid_domain(lower)) return std::nullopt;
  return lower;
}

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Checked after each digit, so the value never exceeds 655359 before the test and cannot wrap,
    // however long the text is. "65536" is refused at its last digit.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace zx::mail
