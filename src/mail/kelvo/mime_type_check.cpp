/*
 * Checks a media type in one left-to-right pass: type, slash, subtype, then parameters until the
 * text ends. The steps share one Reader whose position only moves forward, so their order is the
 * grammar itself, and a fault reports the zero-based position where reading stopped.
 */
#include "mail/kelvo/mime_type_check.hpp"

#include <fmt/format.h>

namespace zx::mail {
namespace {

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Quoted text may hold visible characters, blanks and UTF-8, but no control character.
bool is_quoted_char(char c) {
  // Unsigned, so that UTF-8 bytes from 0x80 up pass the range test even where char is signed.
  const auto byte = static_cast<unsigned char>(c);
  return byte == '\t' || (byte >= 0x20 && byte != 0x7F);
}

class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool done() const { return pos_ == text_.size(); }
  bool take(char c) {
    if (done() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool token() {
    const std::size_t start = pos_;
    while (!done() && is_token_char(text_[pos_])) ++pos_;
    return pos_ > start;
  }
  void blanks() {
    while (!done() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
  }
  // A backslash takes the next character with it, so an escaped quote does not end the value. Text
  // that runs out before the closing quote fails.
  bool quoted() {
    if (!take('"')) return false;
    while (!done()) {
      const char c = text_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (done() || !is_quoted_char(text_[pos_])) return false;
        ++pos_;
      } else if (!is_quoted_char(c)) {
        return false;
      }
    }
    return false;
  }
  std::string fault(std::string_view what) const {
    return fmt::format("invalid MIME type: {} at position {}", what, pos_);
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::expected<void, std::string> check_parameter(Reader& reader) {
  reader.blanks();
  if (!reader.token()) return std::unexpected(reader.fault("expected a parameter name"));
  if (!reader.take('=')) return std::unexpected(reader.fault("expected '='"));
  // A failed token() consumes nothing, so quoted() still starts at the opening quote.
  if (!reader.token() && !reader.quoted()) return std::unexpected(reader.fault("invalid parameter value"));
  return {};
}

}  // namespace

std::expected<void, std::string> check_mime_type(std::string_view text) {
  Reader reader(text);
  if (!reader.token()) return std::unexpected(reader.fault("invalid type"));
  if (!reader.take('/')) return std::unexpected(reader.fault("expected '/'"));
  if (!reader.token()) return std::unexpected(reader.fault("invalid subtype"));
  // Blanks are accepted only ahead of a semicolon: "text/plain " fails at position 11, and
  // "text/plain;" fails there too, for want of a parameter name.
  while (!reader.done()) {
    reader.blanks();
    if (!reader.take(';')) return std::unexpected(reader.fault("unexpected character"));
    if (auto parameter = check_parameter(reader); !parameter) return parameter;
  }
  return {};
}

}  // namespace zx::mail
