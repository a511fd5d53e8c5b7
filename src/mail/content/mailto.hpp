#pragma once
// mailto: links (RFC 6068) to compose requests. Strict: bounded size, exact percent escapes that
// decode to UTF-8, and no control characters in the address and subject fields.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "mail/records/mailto_request.hpp"

namespace zx::mail {

struct MailtoError {
  enum class Kind : std::uint8_t { InvalidScheme, TooLarge, InvalidEncoding, ControlCharacters };
  Kind kind;
  std::string field;  // for ControlCharacters: "to", "cc", "bcc", "subject" or "body"

  bool operator==(const MailtoError&) const = default;
};

// The French text shown to the user.
std::string mailto_error_text(const MailtoError& error);

inline constexpr std::size_t kMaxMailtoBytes = 16384;

// The compose request of a link; a field the link does not set is empty.
std::expected<MailtoRequestDto, MailtoError> parse_mailto(std::string_view link);

}  // namespace zx::mail
