// Any input: no crash, and an accepted link never carries a forbidden control character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mail/content/mailto.hpp"

namespace {

bool has_line_break_or_nul(std::string_view text) {
  // The explicit length 3 keeps the NUL in the search set; a plain C string would end before it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view link(reinterpret_cast<const char*>(data), size);
  const auto parsed = zx::mail::parse_mailto(link);
  if (!parsed) {
    // A refused link must still come with an error text to show.
    if (zx::mail::mailto_error_text(parsed.error()).empty()) std::abort();
    return 0;
  }
  for (std::string_view field : {parsed->to, parsed->cc, parsed->bcc, parsed->subject}) {
    if (has_line_break_or_nul(field)) std::abort();
  }
  // The body may hold line feeds, unlike the header fields above, but no carriage return or NUL.
  if (parsed->body.find('\r') != std::string::npos || parsed->body.find('\0') != std::string::npos)
    std::abort();
  return 0;
}
