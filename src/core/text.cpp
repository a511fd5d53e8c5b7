/*
 * Decodes, measures, trims, truncates and escapes UTF-8 text. sequence_length judges the bytes at
 * one position; is_valid_utf8 stops at its first refusal, while next_code_point turns a refusal
 * into U+FFFD and a one-byte step. The trimming, counting, code point truncation and debug quoting
 * loops are built on next_code_point, so malformed input passes through them without an error.
 * Trimmed and truncated views point into the caller's buffer and must not outlive it.
 */
#include "core/text.hpp"

#include <fmt/format.h>

namespace zx::core {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// Length of a well-formed sequence starting at `pos`, or 0 when the bytes there are malformed.
std::size_t sequence_length(std::string_view text, std::size_t pos, char32_t& cp) {
  // Reads through unsigned char, because a signed char would make bytes from 0x80 up negative and
  // let them pass the `lead < 0x80` test. `pos` must be below text.size(), since the lead byte is
  // read before the length is checked.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
  const unsigned char lead = byte(0);
  std::size_t len = 0;
  char32_t min = 0;
  if (lead < 0x80) {
    cp = lead;
    return 1;
  } else if ((lead & 0xE0) == 0xC0) {
    // `min` is the smallest code point that needs this many bytes; it is compared once the payload
    // bits are joined.
    len = 2, cp = lead & 0x1F, min = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    len = 3, cp = lead & 0x0F, min = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    len = 4, cp = lead & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // Tested before the loop, so a sequence cut off by the end of the text is refused without
  // reading past it.
  if (pos + len > text.size()) return 0;
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(byte(i))) return 0;
    // Each continuation byte adds six bits: E2 82 AC starts as 0x2, becomes 0x82, then 0x20AC.
    cp = (cp << 6) | (byte(i) & 0x3F);
  }
  // C0 80 decodes to 0, below its minimum of 0x80, and is refused as overlong; ED A0 80 decodes to
  // 0xD800 and is refused as a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

// An empty result means that `c` is written unchanged in this context. The ampersand is replaced
// in every context, since it would otherwise start a reference of its own.
std::string_view html_reference(char c, HtmlContext context) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return context == HtmlContext::QuotedAttribute ? "" : "&lt;";
    case '>':
      return context == HtmlContext::QuotedAttribute ? "" : "&gt;";
    case '"':
      return context == HtmlContext::Text ? "" : "&quot;";
    case '\'':
      return context == HtmlContext::Anywhere ? "&#39;" : "";
    default:
      return "";
  }
}

constexpr std::string_view kNoBreakSpace = "\u00A0";

// An empty result tells the caller to copy the source bytes as they are.
std::string debug_escape(char32_t cp) {
  switch (cp) {
    case U'"':
      return "\\\"";
    case U'\\':
      return "\\\\";
    case U'\0':
      return "\\0";
    case U'\t':
      return "\\t";
    case U'\r':
      return "\\r";
    case U'\n':
      return "\\n";
    default:
      if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
        return fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
      return {};
  }
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    char32_t cp = 0;
    const std::size_t len = sequence_length(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

// `pos` must be below text.size(). E2 82 followed by "A" gives U+FFFD twice and then "A", because
// each refused byte is stepped over singly.
char32_t next_code_point(std::string_view text, std::size_t& pos) {
  char32_t cp = 0;
  const std::size_t len = sequence_length(text, pos, cp);
  if (len == 0) {
    ++pos;
    return kReplacement;
  }
  pos += len;
  return cp;
}

// Expects a valid code point: surrogates and values above U+10FFFF are not filtered here. U+00E9
// takes the two-byte branch and becomes C3 A9.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_unicode_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t next = pos;
    // Decoding moves `next`, not `pos`, so on a break `pos` still marks the start of the first
    // character to keep.
    if (!is_unicode_white_space(next_code_point(text, next))) break;
    pos = next;
  }
  return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward (UTF-8 cannot be decoded backwards safely when malformed) and remember where the
  // last non-space character ended.
  std::size_t end = 0;
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t cp = next_code_point(text, pos);
    // For "a b" followed by two spaces, `end` becomes 1, then 3, and stays there. A malformed byte
    // decodes to U+FFFD, which is not white space, so it is kept.
    if (!is_unicode_white_space(cp)) end = pos;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) {
  return trim_end(trim_start(text));
}

bool is_blank(std::string_view text) {
  return trim_start(text).empty();
}

std::optional<std::string> non_blank(std::optional<std::string> text) {
  if (!text || is_blank(*text)) return std::nullopt;
  return text;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

std::string_view truncate_code_points(std::string_view text, std::size_t max_code_points) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < max_code_points && pos < text.size(); ++n) next_code_point(text, pos);
  return text.substr(0, pos);
}

std::string_view truncate_utf8_bytes(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // text[cut] is the first byte left out; if it is a continuation byte, the cut would split a
  // sequence. With bytes 61 E2 82 AC and a limit of 3, `cut` goes from 3 to 1 and "a" remains. The
  // early return above keeps this index in range.
  std::size_t cut = max_bytes;
  while (cut > 0 && is_continuation(static_cast<unsigned char>(text[cut]))) --cut;
  return text.substr(0, cut);
}

std::size_t count_code_points(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_code_point(text, pos);
  return n;
}

void append_html_escaped(std::string& out, std::string_view text, HtmlContext context) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (context == HtmlContext::QuotedAttribute && text.substr(i).starts_with(kNoBreakSpace)) {
      out += "&nbsp;";
      // The loop's own ++i steps over the last byte of the no-break space.
      i += kNoBreakSpace.size() - 1;
    } else if (const std::string_view reference = html_reference(text[i], context); !reference.empty()) {
      out += reference;
    } else {
      out += text[i];
    }
  }
}

std::string html_escaped(std::string_view text, HtmlContext context) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text, context);
  return out;
}

std::string html_from_plain_text(std::string_view text) {
  std::string html;
  html.reserve(text.size());
  for (std::size_t start = 0;;) {
    const std::size_t end = text.find('\n', start);
    // On the last line `end` is npos and substr clamps the oversized count to the rest of the
    // text. A trailing line feed gives one more, empty line, so "a\n" becomes "a<br>".
    append_html_escaped(html, text.substr(start, end - start), HtmlContext::Text);
    if (end == std::string_view::npos) return html;
    html += "<br>";
    start = end + 1;
  }
}

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const std::string escape = debug_escape(next_code_point(text, pos));
    if (escape.empty())
      out.append(text.substr(start, pos - start));
    else
      out += escape;
  }
  return out + '"';
}

}  // namespace zx::core
