/*
 * Builds the quoted text one code point at a time, escaping what would break the quoting or be
 * invisible and copying the rest.
 */
#include "mail/auth/debug_text.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace zx::mail {

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    // Advances pos past the character, so start to pos spans its bytes.
    const char32_t cp = core::next_code_point(text, pos);
    switch (cp) {
      case U'"':
        out += "\\\"";
        break;
      case U'\\':
        out += "\\\\";
        break;
      case U'\0':
        out += "\\0";
        break;
      case U'\t':
        out += "\\t";
        break;
      case U'\r':
        out += "\\r";
        break;
      case U'\n':
        out += "\\n";
        break;
      default:
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(cp));
        } else {
          // Copies the source bytes instead of encoding the code point again.
          out.append(text.substr(start, pos - start));
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace zx::mail
