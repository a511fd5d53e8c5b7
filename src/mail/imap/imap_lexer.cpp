/*
 * Reads the pieces of an IMAP response from left to right over one cursor, pos_, that the methods
 * share. A reader starts at the cursor, moves it past what it took, and returns the value or a
 * French message with the byte offset reached. A failed read may leave the cursor part way, so the
 * code here chooses between forms by peeking at the first character, not by reading and going
 * back. Values of no interest are walked over by the skip methods, which recurse into lists.
 */
#include "mail/imap/imap_lexer.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "mail/imap/imap_framer.hpp"

namespace zx::mail {
namespace {

// Lenient on purpose: flags (\Seen, \*) and list wildcards come as atoms too.
bool is_atom_char(char c, bool allow_bracket) {
  // Unsigned, so that bytes from 0x80 up count as atom characters instead of comparing as negative
  // and being taken for controls.
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u == 0x7f) return false;
  if (c == '(' || c == ')' || c == '{' || c == '"') return false;
  return c != ']' || allow_bracket;
}

}  // namespace

std::string ImapLexer::error(std::string_view expected) const {
  return fmt::format("attendu {} a l'octet {}", expected, pos_);
}

bool ImapLexer::at_end_of_line() const {
  return input_.substr(pos_).starts_with("\r\n") || pos_ >= input_.size();
}

bool ImapLexer::accept(char c) {
  if (!peek(c)) return false;
  ++pos_;
  return true;
}

std::expected<void, std::string> ImapLexer::expect(char c) {
  if (accept(c)) return {};
  return std::unexpected(error(fmt::format("'{}'", c)));
}

bool ImapLexer::accept_spaces() {
  const std::size_t start = pos_;
  while (peek(' ')) ++pos_;
  return pos_ > start;
}

std::expected<void, std::string> ImapLexer::spaces() {
  if (accept_spaces()) return {};
  return std::unexpected(error("une espace"));
}

std::expected<std::string, std::string> ImapLexer::atom(bool allow_bracket) {
  const std::size_t start = pos_;
  while (pos_ < input_.size() && is_atom_char(input_[pos_], allow_bracket)) ++pos_;
  if (pos_ == start) return std::unexpected(error("un atome"));
  return std::string(input_.substr(start, pos_ - start));
}

std::expected<std::uint64_t, std::string> ImapLexer::number(std::uint64_t max) {
  const std::size_t start = pos_;
  std::uint64_t value = 0;
  while (pos_ < input_.size() && input_[pos_] >= '0' && input_[pos_] <= '9') {
    const auto digit = static_cast<std::uint64_t>(input_[pos_] - '0');
    // Tested before multiplying, so that value cannot wrap: with max 25 and value 2, digit 5 gives
    // (25 - 5) / 10 = 2 and passes, digit 6 gives 1 and fails. max must be at least 9, or the
    // subtraction itself could wrap.
    if (value > (max - digit) / 10) return std::unexpected(error("un nombre dans les limites"));
    value = value * 10 + digit;
    ++pos_;
  }
  if (pos_ == start) return std::unexpected(error("un nombre"));
  return value;
}

std::expected<std::string, std::string> ImapLexer::quoted() {
  if (!accept('"')) return std::unexpected(error("une chaine entre guillemets"));
  std::string out;
  while (pos_ < input_.size()) {
    char c = input_[pos_++];
    if (c == '"') return out;
    if (c == '\r' || c == '\n') break;
    if (c == '\\') {
      if (pos_ >= input_.size()) break;
      c = input_[pos_++];
    }
    out += c;
  }
  return std::unexpected(error("la fin d'une chaine entre guillemets"));
}

std::expected<std::string, std::string> ImapLexer::literal() {
  if (!accept('{')) return std::unexpected(error("un litteral"));
  auto size = number(kImapMaxLiteral);
  if (!size) return std::unexpected(size.error());
  accept('+');
  if (!accept('}') || !input_.substr(pos_).starts_with("\r\n"))
    return std::unexpected(error("'}' puis CRLF"));
  pos_ += 2;
  if (input_.size() - pos_ < *size) return std::unexpected(error("les octets du litteral"));
  std::string out(input_.substr(pos_, *size));
  pos_ += *size;
  return out;
}

std::expected<std::string, std::string> ImapLexer::string() {
  if (peek('"')) return quoted();
  if (peek('{')) return literal();
  return std::unexpected(error("une chaine"));
}

std::expected<std::optional<std::string>, std::string> ImapLexer::nstring() {
  if (peek('"') || peek('{')) return string();
  auto word = atom();
  // An unquoted NIL, in any letter case, means no value, which differs from the empty string that
  // "" gives; a quoted "NIL" is ordinary text.
  if (word && core::ascii_iequals(*word, "NIL")) return std::optional<std::string>();
  return std::unexpected(error("NIL ou une chaine"));
}

std::expected<std::string, std::string> ImapLexer::astring() {
  if (peek('"') || peek('{')) return string();
  return atom(true);
}

std::string ImapLexer::rest_of_line() {
  std::size_t end = input_.find("\r\n", pos_);
  if (end == std::string_view::npos) end = input_.size();
  std::string out(input_.substr(pos_, end - pos_));
  pos_ = end;
  return out;
}

std::expected<std::string, std::string> ImapLexer::until(char c) {
  const std::size_t end = input_.find(c, pos_);
  const std::size_t line_end = input_.find("\r\n", pos_);
  // Without a CRLF, line_end is npos, the largest value, so the character may then stand anywhere
  // in the rest. The cursor has not moved when this fails.
  if (end == std::string_view::npos || end > line_end) return std::unexpected(error(fmt::format("'{}'", c)));
  std::string out(input_.substr(pos_, end - pos_));
  pos_ = end;
  return out;
}

std::expected<void, std::string> ImapLexer::skip_bracketed() {
  // Sections hold spaces and lists: "BODY[HEADER.FIELDS (DATE FROM)]".
  int depth = 0;
  while (pos_ < input_.size() && !at_end_of_line()) {
    const char c = input_[pos_++];
    if (c == '[') ++depth;
    // The caller stands on '[', so depth is 1 after the first step. In "[a[b]]" the inner ']'
    // brings it from 2 back to 1, and only the last one ends the section.
    if (c == ']' && --depth == 0) return {};
  }
  return std::unexpected(error("']'"));
}

std::expected<void, std::string> ImapLexer::skip_value(int depth) {
  if (peek('"') || peek('{')) {
    auto skipped = string();
    if (!skipped) return std::unexpected(skipped.error());
    return {};
  }
  if (accept('(')) {
    // The input decides how deep this recurses, so the limit is what bounds the stack.
    if (depth >= kMaxListNesting) return std::unexpected(error("une liste moins imbriquee"));
    accept_spaces();
    while (!accept(')')) {
      if (at_end_of_line()) return std::unexpected(error("')'"));
      if (auto inner = skip_value(depth + 1); !inner) return inner;
      // Spaces between elements are optional, so "((a)(b))" is skipped like "((a) (b))".
      accept_spaces();
    }
    return {};
  }
  const std::size_t start = pos_;
  while (pos_ < input_.size() && !at_end_of_line()) {
    // '[' is itself an atom character, so it must be caught first; otherwise a space inside the
    // section would end the value early. This way BODY[HEADER.FIELDS (DATE FROM)]<0> is skipped as
    // one value.
    if (peek('[')) {
      if (auto section = skip_bracketed(); !section) return section;
      continue;
    }
    if (!is_atom_char(input_[pos_], true)) break;
    ++pos_;
  }
  if (pos_ == start) return std::unexpected(error("une valeur"));
  return {};
}

}  // namespace zx::mail
