#include "mail/outbox/outgoing_mailbox.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "mail/content/char_filters.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kAtextSymbols = "!#$%&'*+-/=?^_`{|}~";

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Non-ASCII bytes are let through whole: the text came from JSON, so it is valid UTF-8.
bool is_atext(char c) {
  return is_ascii_alnum(c) || kAtextSymbols.find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_domain_char(char c) {
  return is_ascii_alnum(c) || c == '-' || static_cast<unsigned char>(c) >= 0x80;
}

// Atoms of `allowed` characters joined by single dots, none empty.
template <class Allowed>
bool is_dot_atom(std::string_view text, Allowed allowed) {
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  char previous = '\0';
  for (const char c : text) {
    if (c == '.' ? previous == '.' : !allowed(c)) return false;
    previous = c;
  }
  return true;
}

// "[" dtext "]": printable ASCII except "[", "]" and "\".
bool is_domain_literal(std::string_view text) {
  if (text.size() < 3 || text.front() != '[' || text.back() != ']') return false;
  for (const char c : text.substr(1, text.size() - 2)) {
    if (c < 33 || c > 126 || c == '[' || c == ']' || c == '\\') return false;
  }
  return true;
}

// A leading, trailing or doubled dot, or a label starting or ending with "-", is not a host name.
bool is_domain(std::string_view domain) {
  if (domain.starts_with('[')) return is_domain_literal(domain);
  if (!is_dot_atom(domain, is_domain_char)) return false;
  std::size_t start = 0;
  while (start <= domain.size()) {
    const std::size_t end = std::min(domain.find('.', start), domain.size());
    const std::string_view label = domain.substr(start, end - start);
    if (label.front() == '-' || label.back() == '-') return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

bool is_plain_addr_spec(std::string_view address) {
  const std::size_t at = address.find('@');
  if (at == std::string_view::npos || address.find('@', at + 1) != std::string_view::npos) return false;
  return is_dot_atom(address.substr(0, at), is_atext) && is_domain(address.substr(at + 1));
}

std::expected<Mailbox, std::string> build_mailbox(const AddressEntry& entry) {
  const std::string_view address = core::trim(entry.email);
  if (!is_plain_addr_spec(address))
    return std::unexpected(fmt::format("Adresse e-mail invalide : {}", address));
  const std::string name(core::trim(strip_header_breaks(entry.name)));
  return Mailbox{name.empty() ? std::nullopt : std::optional<std::string>(name), std::string(address)};
}

}  // namespace zx::mail
