/*
 * Turns the bytes of a message text into UTF-8, trusting the charset label first and guessing only
 * when it is of no use. UTF-8 is decoded here with replacement characters and other labels go to
 * GLib's converter. A missing, ASCII or failing label leads to a validity test for UTF-8, with
 * Windows-1252 as the last resort; that one has a code point for each byte value, so there is a
 * result for any input.
 */
#include "mail/content/charset_text.hpp"

#include <gmime/gmime.h>

#include <array>

#include "core/text.hpp"
#include "mail/content/mime_message.hpp"

namespace zx::mail {
namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where Windows-1252 leaves the byte undefined.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// 0x80 is index 0 and gives U+20AC; 0x81 has a 0 in the table and stays U+0081. Bytes outside the
// table equal their code points, so 0xE9 is U+00E9.
char32_t windows_1252_code_point(unsigned char byte) {
  if (byte < 0x80 || byte > 0x9F) return byte;
  const char16_t mapped = kWindows1252High[byte - 0x80];
  return mapped == 0 ? byte : mapped;
}

bool is_label(std::string_view charset, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    if (core::ascii_iequals(charset, name)) return true;
  }
  return false;
}

std::string with_replacement_characters(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) core::append_utf8(out, core::next_code_point(bytes, pos));
  return out;
}

// None when GLib's iconv knows no such charset or the bytes are not text in it.
std::optional<std::string> converted(std::string_view bytes, std::string_view charset) {
  ensure_gmime();  // the charset name table is GMime's
  const std::string label(charset);
  const char* iconv_name = g_mime_charset_iconv_name(label.c_str());
  gsize written = 0;
  // With no place given for the count of bytes read, g_convert also fails on a character cut off
  // at the end.
  gchar* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", iconv_name, nullptr,
                         &written, nullptr);
  if (out == nullptr) return std::nullopt;
  std::string text(out, written);
  g_free(out);
  return text;
}

}  // namespace

std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) core::append_utf8(out, windows_1252_code_point(static_cast<unsigned char>(c)));
  return out;
}

std::string undeclared_text_to_utf8(std::string_view bytes) {
  // UTF-8 has to be tried first, since Windows-1252 accepts any bytes: C3 A9 passes as one
  // character, a lone E9 fails and becomes U+00E9.
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return windows_1252_to_utf8(bytes);
}

std::string charset_text_to_utf8(std::string_view bytes, std::string_view charset) {
  charset = core::trim(charset);
  if (charset.empty() || is_label(charset, {"us-ascii", "ascii", "us_ascii", "ansi_x3.4-1968"})) {
    return undeclared_text_to_utf8(bytes);
  }
  if (is_label(charset, {"utf-8", "utf8"})) return with_replacement_characters(bytes);
  if (auto text = converted(bytes, charset)) return std::move(*text);
  return undeclared_text_to_utf8(bytes);
}

}  // namespace zx::mail
