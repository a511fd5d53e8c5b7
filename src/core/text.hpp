#pragma once
// UTF-8 text helpers. Every function takes and gives UTF-8; none of them depends on the C locale.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx::core {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// Decodes the code point that starts at `pos` and advances `pos` past it. Malformed input yields
// U+FFFD and advances by one byte, so iteration always ends.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// Unicode White_Space (the property, not `isspace`): tabs and line breaks, space, NEL, no-break
// space, the typographic spaces, the line and paragraph separators and the ideographic space.
bool is_unicode_white_space(char32_t cp);

// Removes leading and trailing Unicode White_Space.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text holds nothing but Unicode White_Space (or nothing at all).
bool is_blank(std::string_view text);

// Keeps the text unchanged when it holds at least one character that is not white space.
std::optional<std::string> non_blank(std::optional<std::string> text);

// Lower-cases A-Z only; every other byte is kept, so UTF-8 sequences pass through untouched.
std::string ascii_lower(std::string_view text);
bool ascii_iequals(std::string_view a, std::string_view b);

// The first `max_code_points` code points of `text` (the whole text when it is shorter).
std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points);

// The longest prefix of `text` of at most `max_bytes` bytes that does not cut a UTF-8 sequence.
std::string_view truncate_utf8_bytes(std::string_view text, std::size_t max_bytes);

std::size_t count_code_points(std::string_view text);

// Where escaped text goes in HTML; it decides which characters are written as character references.
enum class HtmlContext {
  Text,             // element content: "&", "<" and ">"
  QuotedAttribute,  // a value between double quotes, as the HTML serialisation writes it: "&", '"' and
                    // U+00A0 (as "&nbsp;")
  Anywhere,         // "&", "<", ">", '"' and "'": safe as content and between either kind of quote
};
void append_html_escaped(std::string& out, std::string_view text, HtmlContext context);
std::string html_escaped(std::string_view text, HtmlContext context);

// Plain text as HTML content: escaped for `HtmlContext::Text`, each line feed as "<br>", every other
// character (carriage returns included) kept.
std::string html_from_plain_text(std::string_view text);

// The text between double quotes in the debug notation that error texts quote values in: a backslash
// before every double quote and backslash, control characters (C0, DEL and C1) as escapes (\0, \t,
// \r, \n, the others as \u{hex}), everything else as it is, malformed UTF-8 bytes included. Keeps
// a value's control characters from breaking the error line.
std::string debug_quoted(std::string_view text);

}  // namespace zx::core
