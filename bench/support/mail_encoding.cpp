/*
 * Turns generated text and bytes into the forms a mail message carries: quoted-printable and
 * base64 bodies, encoded header words and dates. Each function is pure string building with no
 * shared state, and none of them adds a header line itself.
 */
#include "mail_encoding.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <ctime>
#include <span>

#include "core/base64.hpp"

namespace zx::bench {

std::string quoted_printable(const std::string& text) {
  std::string out;
  std::size_t column = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0) {
      out += "\r\n";
      column = 0;
      ++i;
      continue;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    const std::string piece =
        (byte >= 0x80 || byte == '=') ? fmt::format("={:02X}", byte) : std::string(1, text[i]);
    // The whole piece is tested, so an escape such as =C3 is not split. A line holds up to 75
    // characters, leaving the 76th for the "=" of a soft break.
    if (column + piece.size() > 75) {
      out += "=\r\n";
      column = 0;
    }
    out += piece;
    column += piece.size();
  }
  return out;
}

std::string base64_lines(std::string_view bytes) {
  const std::string encoded =
      core::base64_encode(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
  std::string out;
  out.reserve(encoded.size() + encoded.size() / 76 * 2 + 2);
  for (std::size_t k = 0; k < encoded.size(); k += 76) out.append(encoded, k, 76).append("\r\n");
  return out;
}

std::string encoded_words(const std::string& text) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return text;
  }
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // A cut that lands on a UTF-8 continuation byte moves forward: 30 bytes can grow to 33, which
    // is 44 base64 characters.
    std::size_t end = std::min(text.size(), at + 30);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) ++end;
    const std::string_view chunk(text.data() + at, end - at);
    const std::string encoded =
        core::base64_encode(std::span(reinterpret_cast<const unsigned char*>(chunk.data()), chunk.size()));
    // Decoders drop the white space between adjacent encoded words, so folding adds no space to
    // the text.
    out += fmt::format("{}=?UTF-8?B?{}?=", out.empty() ? "" : "\r\n ", encoded);
    at = end;
  }
  return out;
}

std::string rfc5322_date(std::int64_t seconds) {
  const std::time_t t = seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
  return buf;
}

}  // namespace zx::bench
