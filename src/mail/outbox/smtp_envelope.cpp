/*
 * Turns a sender and three recipient lists into one checked SMTP envelope, or into an error text
 * that names the first address refused. Every address, the sender's included, goes through
 * parse_address, which trims it, checks its encoding and then has is_smtp_address judge its
 * syntax. That check splits the text at its last '@' and tests each side by character class. No
 * state outlives a call.
 */
#include "mail/outbox/smtp_envelope.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "core/text.hpp"

namespace zx::mail {
namespace {

// Both limits count bytes, not characters: an "é" in UTF-8 uses up two of the 64.
constexpr std::size_t kMaxLocalPartBytes = 64;
constexpr std::size_t kMaxDomainBytes = 255;

bool is_ascii_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// RFC 5322 atext, plus the UTF-8 bytes that internationalised addresses (RFC 6531) allow.
bool is_atext(unsigned char c) {
  if (is_ascii_alnum(c) || c >= 0x80) return true;
  return std::string_view("!#$%&'*+-/=?^_`{|}~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_label_char(unsigned char c) {
  return is_ascii_alnum(c) || c == '-' || c == '_' || c >= 0x80;
}

// Parts separated by single dots, none empty, each made of characters `allowed` accepts.
template <class Allowed>
bool is_dotted(std::string_view text, Allowed allowed) {
  // The empty test must come first, as front() and back() are undefined on an empty view.
  if (text.empty() || text.front() == '.' || text.back() == '.') return false;
  if (text.find("..") != std::string_view::npos) return false;
  return std::all_of(text.begin(), text.end(),
                     [&](char c) { return c == '.' || allowed(static_cast<unsigned char>(c)); });
}

// "[192.0.2.1]" or "[IPv6:...]": printable ASCII without blanks, brackets or backslash inside.
bool is_address_literal(std::string_view domain) {
  if (domain.size() < 3 || domain.front() != '[' || domain.back() != ']') return false;
  const std::string_view inner = domain.substr(1, domain.size() - 2);
  // Bytes from 0x80 up fail whether char is signed or not: as negative values they are below ' ',
  // as positive ones above 0x7e.
  return std::all_of(inner.begin(), inner.end(),
                     [](char c) { return c > ' ' && c < 0x7f && c != '[' && c != ']' && c != '\\'; });
}

std::optional<std::string> parse_address(std::string_view text) {
  const std::string_view address = core::trim(text);
  // The character tests accept any byte from 0x80 up, so broken UTF-8 is caught only here.
  if (!core::is_valid_utf8(address) || !is_smtp_address(address)) return std::nullopt;
  return std::string(address);
}

}  // namespace

bool is_smtp_address(std::string_view address) {
  // With "a@b@c" the local part is "a@b", which is_atext then refuses for its '@'. With "a@" the
  // domain is empty and fails both domain forms.
  const std::size_t at = address.rfind('@');
  if (at == std::string_view::npos) return false;
  const std::string_view local = address.substr(0, at);
  const std::string_view domain = address.substr(at + 1);
  if (local.size() > kMaxLocalPartBytes || domain.size() > kMaxDomainBytes) return false;
  if (!is_dotted(local, is_atext)) return false;
  return is_address_literal(domain) || is_dotted(domain, is_label_char);
}

std::expected<SmtpEnvelope, std::string> build_smtp_envelope(std::string_view sender,
                                                             const std::vector<AddressEntry>& to,
                                                             const std::vector<AddressEntry>& cc,
                                                             const std::vector<AddressEntry>& bcc) {
  auto from = parse_address(sender);
  if (!from) return std::unexpected(fmt::format("Adresse expediteur invalide : {}", sender));

  SmtpEnvelope envelope{std::move(*from), {}};
  for (const auto* list : {&to, &cc, &bcc}) {
    for (const AddressEntry& entry : *list) {
      auto address = parse_address(entry.email);
      if (!address) return std::unexpected(fmt::format("Adresse destinataire invalide : {}", entry.email));
      if (std::find(envelope.recipients.begin(), envelope.recipients.end(), *address) ==
          envelope.recipients.end())
        envelope.recipients.push_back(std::move(*address));
    }
  }
  if (envelope.recipients.empty())
    return std::unexpected(std::string("Enveloppe SMTP invalide : aucun destinataire"));
  return envelope;
}

}  // namespace zx::mail
