#pragma once
// mailto: links (RFC 6068) to compose requests. Strict: bounded size, exact percent escapes that
// decode to UTF-8, and no control characters in the address and subject fields.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace zx::mail {

// The compose request of one link; a field the link does not set is empty.
struct MailtoFields {
  std::string to;
  std::string cc;
  std::string bcc;
  std::string subject;
  std::string body;

  bool operator==(const MailtoFields&) const = default;
};

struct MailtoError {
  enum class Kind : std::uint8_t { InvalidScheme, TooLarge, InvalidEncoding, ControlCharacters };
  Kind kind;
  std::string field;  // for ControlCharacters: "to", "cc", "bcc", "subject" or "body"

  bool operator==(const MailtoError&) const = default;
};

// The French text shown to the user.
std::string mailto_error_text(const MailtoError& error);

inline constexpr std::size_t kMaxMailtoBytes = 16384;

std::expected<MailtoFields, MailtoError> parse_mailto(std::string_view link);

}  // namespace zx::mail
