/*
 * Turns a mailto: link into the fields of a message, or into one error for the whole link.
 * parse_mailto checks size and scheme, takes the part before the question mark as recipients and
 * hands the rest to apply_query, which splits it at each & and lets apply_query_piece handle one
 * piece at a time. Splitting comes before percent-decoding, so an escaped & or = stays part of its
 * value. The first error stops the parsing, and the fields filled so far are dropped.
 */
#include "mail/content/mailto.hpp"

#include <fmt/format.h>

#include <optional>
#include <vector>

#include "core/text.hpp"

namespace zx::mail {
namespace {

using Result = std::expected<MailtoRequestDto, MailtoError>;

std::optional<int> hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

// A plus sign stays a plus sign: mailto: links are not form-encoded.
std::expected<std::string, MailtoError> percent_decode(std::string_view text) {
  const MailtoError invalid{MailtoError::Kind::InvalidEncoding, {}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out.push_back(text[i]);
      continue;
    }
    // Two digits must follow: %4 at the end is refused, %41 gives 4 * 16 + 1 = 65, the letter A.
    if (i + 2 >= text.size()) return std::unexpected(invalid);
    const auto high = hex_value(text[i + 1]);
    const auto low = hex_value(text[i + 2]);
    if (!high || !low) return std::unexpected(invalid);
    out.push_back(static_cast<char>(*high * 16 + *low));
    i += 2;
  }
  // Checked on the whole result, as one character may be spread over several escapes: %C3%A9 is a
  // single letter.
  if (!core::is_valid_utf8(out)) return std::unexpected(invalid);
  return out;
}

bool is_forbidden_field_char(char32_t cp) {
  // Tab, 0x09, is the one control character let through; CR, LF, DEL and 0x80 to 0x9F are refused.
  return cp <= 0x08 || (cp >= 0x0A && cp <= 0x1F) || (cp >= 0x7F && cp <= 0x9F);
}

std::expected<std::string, MailtoError> check_field(std::string_view value, std::string_view field) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    // Goes by code points, not bytes: the bytes 0x80 to 0x9F also occur inside ordinary UTF-8
    // characters. The text has already passed the UTF-8 check of percent_decode.
    if (is_forbidden_field_char(core::next_code_point(value, pos))) {
      return std::unexpected(MailtoError{MailtoError::Kind::ControlCharacters, std::string(field)});
    }
  }
  return std::string(core::trim(value));
}

std::expected<std::string, MailtoError> normalise_body(std::string_view value) {
  // Unlike the address and subject fields, a body refuses only NUL; other control characters are
  // kept, apart from CR.
  if (value.find('\0') != std::string_view::npos) {
    return std::unexpected(MailtoError{MailtoError::Kind::ControlCharacters, "body"});
  }
  std::string out;
  out.reserve(value.size());
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\r') {
      out.push_back(value[i]);
      continue;
    }
    // CRLF and a lone CR each become one LF: a CRLF b CR c comes out as three lines.
    out.push_back('\n');
    if (i + 1 < value.size() && value[i + 1] == '\n') ++i;
  }
  return out;
}

void append_address(std::string& field, std::string_view value) {
  value = core::trim(value);
  if (value.empty()) return;
  // Joins rather than replaces: mailto:ann?to=bob gives "ann, bob".
  if (!field.empty()) field += ", ";
  field += value;
}

std::string* address_field(MailtoRequestDto& fields, std::string_view key) {
  if (key == "to") return &fields.to;
  if (key == "cc") return &fields.cc;
  if (key == "bcc") return &fields.bcc;
  return nullptr;
}

std::optional<MailtoError> apply_query_piece(MailtoRequestDto& fields, std::string_view piece) {
  const std::size_t eq = piece.find('=');
  const std::string_view raw_key = piece.substr(0, eq);
  const std::string_view raw_value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
  auto key = percent_decode(raw_key);
  if (!key) return key.error();
  const std::string name = core::ascii_lower(core::trim(*key));
  // Decoded even for a key not known below, so a broken escape in an ignored field still fails the
  // link.
  auto value = percent_decode(raw_value);
  if (!value) return value.error();

  if (std::string* field = address_field(fields, name)) {
    auto checked = check_field(*value, name);
    if (!checked) return checked.error();
    append_address(*field, *checked);
  } else if (name == "subject") {
    auto checked = check_field(*value, name);
    if (!checked) return checked.error();
    // A repeated subject or body replaces the earlier one, unlike the address fields.
    fields.subject = std::move(*checked);
  } else if (name == "body") {
    auto body = normalise_body(*value);
    if (!body) return body.error();
    fields.body = std::move(*body);
  }
  return std::nullopt;
}

std::optional<MailtoError> apply_query(MailtoRequestDto& fields, std::string_view query) {
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    // Empty pieces, as in a&&b or after a last &, are skipped.
    if (end > start) {
      if (auto error = apply_query_piece(fields, query.substr(start, end - start))) return error;
    }
    start = end + 1;
  }
  return std::nullopt;
}

}  // namespace

std::string mailto_error_text(const MailtoError& error) {
  switch (error.kind) {
    case MailtoError::Kind::InvalidScheme:
      return "Lien mailto invalide (schema attendu : mailto:).";
    case MailtoError::Kind::TooLarge:
      return "Lien mailto trop volumineux.";
    case MailtoError::Kind::InvalidEncoding:
      return "Encodage URL invalide dans le lien mailto.";
    case MailtoError::Kind::ControlCharacters:
      break;
  }
  return fmt::format("Caracteres de controle interdits detectes dans le champ {}.", error.field);
}

Result parse_mailto(std::string_view link) {
  constexpr std::string_view kScheme = "mailto:";
  const std::string_view text = core::trim(link);
  // The limit applies after trimming and before any decoding, so it counts escapes at full length.
  if (text.size() > kMaxMailtoBytes) return std::unexpected(MailtoError{MailtoError::Kind::TooLarge, {}});
  if (text.size() < kScheme.size() || !core::ascii_iequals(text.substr(0, kScheme.size()), kScheme)) {
    return std::unexpected(MailtoError{MailtoError::Kind::InvalidScheme, {}});
  }

  const std::string_view rest = text.substr(kScheme.size());
  const std::size_t question = rest.find('?');
  const std::string_view path = rest.substr(0, question);

  MailtoRequestDto fields;
  if (!path.empty()) {
    auto decoded = percent_decode(path);
    if (!decoded) return std::unexpected(decoded.error());
    auto checked = check_field(*decoded, "to");
    if (!checked) return std::unexpected(checked.error());
    append_address(fields.to, *checked);
  }
  if (question != std::string_view::npos) {
    if (auto error = apply_query(fields, rest.substr(question + 1))) return std::unexpected(*error);
  }
  return fields;
}

}  // namespace zx::mail
