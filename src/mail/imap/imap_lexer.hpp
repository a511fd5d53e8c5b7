#pragma once
// Reads the tokens of one whole IMAP response (as the framer cut it): atoms, numbers, quoted strings,
// literals, NIL and parenthesised lists. Failures are texts that say what was expected where.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

class ImapLexer {
 public:
  explicit ImapLexer(std::string_view input) : input_(input) {}

  bool at_end_of_line() const;
  bool peek(char c) const { return pos_ < input_.size() && input_[pos_] == c; }
  bool accept(char c);
  std::expected<void, std::string> expect(char c);
  // One or more blanks; servers are seen to put two where one belongs.
  std::expected<void, std::string> spaces();
  bool accept_spaces();

  // Atom characters (no space, parentheses, braces, quotes, "%", "*" or controls); `allow_bracket`
  // also takes "]" as in an astring.
  std::expected<std::string, std::string> atom(bool allow_bracket = false);
  std::expected<std::uint64_t, std::string> number(std::uint64_t max);
  std::expected<std::string, std::string> quoted();
  std::expected<std::string, std::string> literal();
  // A string: quoted or literal.
  std::expected<std::string, std::string> string();
  // NIL or a string.
  std::expected<std::optional<std::string>, std::string> nstring();
  // An atom (with "]") or a string.
  std::expected<std::string, std::string> astring();
  // The rest of the line, without its CRLF.
  std::string rest_of_line();
  // Skips one value of any shape: atom (with bracketed sections), string, literal, NIL or list. Lists
  // nested deeper than `kMaxListNesting` are refused: a hostile line could otherwise exhaust the stack.
  static constexpr int kMaxListNesting = 100;
  std::expected<void, std::string> skip_value(int depth = 0);
  // Everything up to (not including) `c` on this line.
  std::expected<std::string, std::string> until(char c);
  std::string_view input() const { return input_; }

 private:
  std::string error(std::string_view expected) const;
  std::expected<void, std::string> skip_bracketed();

  std::string_view input_;
  std::size_t pos_ = 0;
};

}  // namespace zx::mail
