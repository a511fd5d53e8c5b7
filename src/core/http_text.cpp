/*
 * Turns the body of a received HTTP answer into UTF-8 text. body_text asks charset_of for the
 * charset named in the Content-Type; UTF-8, US-ASCII or no name leads to a check and repair of the
 * bytes, and any other name goes through iconv. No state is kept between calls.
 */
#include "core/http_text.hpp"

#include <iconv.h>

#include <cerrno>

#include "core/text.hpp"

namespace zx::core::http {
namespace {

std::string replace_malformed_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  // A first estimate: U+FFFD takes three bytes in UTF-8, so replacing single bad bytes can make
  // the result longer than the input.
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) append_utf8(out, next_code_point(bytes, pos));
  return out;
}

std::expected<std::string, std::string> convert_to_utf8(std::string_view bytes, const std::string& charset) {
  iconv_t converter = iconv_open("UTF-8", charset.c_str());
  // Reached for a charset name iconv does not know; this is the one failure body_text can pass on.
  if (converter == reinterpret_cast<iconv_t>(-1)) return std::unexpected("unknown charset " + charset);
  std::string out;
  char* in = const_cast<char*>(bytes.data());
  std::size_t in_left = bytes.size();
  char chunk[4096];
  while (in_left > 0) {
    char* out_ptr = chunk;
    std::size_t out_left = sizeof chunk;
    const std::size_t rc = iconv(converter, &in, &in_left, &out_ptr, &out_left);
    out.append(chunk, sizeof chunk - out_left);
    // A two-byte character cut after its first byte ends here: it yields one U+FFFD, in_left drops
    // to 0 and the loop ends.
    if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
      // An invalid or cut sequence: one replacement character, then go on after the byte.
      append_utf8(out, U'\uFFFD');
      ++in;
      --in_left;
    }
  }
  iconv_close(converter);
  return out;
}

}  // namespace

std::string charset_of(std::string_view content_type) {
  std::size_t pos = content_type.find(';');
  while (pos != std::string_view::npos) {
    std::string_view param = content_type.substr(pos + 1);
    const std::size_t next = param.find(';');
    param = trim(param.substr(0, next));
    pos = next == std::string_view::npos ? next : pos + 1 + next;
    const std::size_t eq = param.find('=');
    if (eq == std::string_view::npos || !ascii_iequals(trim(param.substr(0, eq)), "charset")) continue;
    std::string_view value = trim(param.substr(eq + 1));
    // The size test keeps a lone quote, which is both front and back, from being cut to a negative
    // length.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
      value = value.substr(1, value.size() - 2);
    return ascii_lower(value);
  }
  return {};
}

std::expected<std::string, std::string> body_text(const Response& response) {
  // An answer without the header is handled as an empty Content-Type, which names no charset.
  const std::string charset = charset_of(response.header("content-type").value_or(""));
  if (charset.empty() || charset == "utf-8" || charset == "utf8" || charset == "us-ascii")
    return replace_malformed_utf8(response.body);
  return convert_to_utf8(response.body, charset);
}

}  // namespace zx::core::http
