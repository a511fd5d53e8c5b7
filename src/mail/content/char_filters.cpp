/*
 * Drops fixed sets of code points from UTF-8 text. Each strip function passes its own test to one
 * shared loop, which decodes the text a code point at a time and copies the bytes of those the
 * test lets through. The header value cleaner sends a list of values through trimming and then
 * that loop.
 */
#include "mail/content/char_filters.hpp"

#include "core/text.hpp"

namespace zx::mail {
namespace {

template <class Drop>
std::string keep_code_points(std::string_view text, Drop drop) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t cp = core::next_code_point(text, pos);
    // Bytes are copied as they came so that malformed input is kept, not replaced.
    if (!drop(cp)) out.append(text.substr(start, pos - start));
  }
  return out;
}

}  // namespace

// Tested on decoded code points, not bytes: the euro sign, E2 82 AC in UTF-8, stays although 0x82
// alone lies in the range.
bool is_control_char(char32_t cp) {
  return cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
}

std::string strip_control_chars(std::string_view text) {
  return keep_code_points(text, is_control_char);
}

std::string strip_header_breaks(std::string_view text) {
  return keep_code_points(text, [](char32_t cp) { return cp == 0 || cp == U'\n' || cp == U'\r'; });
}

std::string strip_quotes_and_controls(std::string_view text) {
  return keep_code_points(text, [](char32_t cp) { return cp == U'"' || is_control_char(cp); });
}

std::string strip_bidi_controls(std::string_view text) {
  return keep_code_points(text, [](char32_t cp) {
    return cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  });
}

std::vector<std::string> clean_header_values(const std::vector<std::string>& values) {
  std::vector<std::string> out;
  for (const std::string& value : values) {
    // A break inside a value goes without a blank in its place: "a\r\nb" becomes "ab".
    std::string cleaned = strip_header_breaks(core::trim(value));
    if (!cleaned.empty()) out.push_back(std::move(cleaned));
  }
  return out;
}

}  // namespace zx::mail
