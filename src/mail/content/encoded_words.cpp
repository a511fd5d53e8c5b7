/*
 * Decodes the encoded words of header values and holds the charset conversion they rely on. A
 * value is unfolded, then scanned for "=?"; each well-formed word and each plain stretch goes to a
 * collector, which joins the bytes of neighbouring words and converts them to UTF-8 pieces in
 * their order. One public function concatenates the pieces as readable text, the other writes the
 * encoded ones back as UTF-8 words. Conversion tries the declared charset first and falls back to
 * UTF-8 or Windows-1252, so bad labels still give text.
 */
#include "mail/content/encoded_words.hpp"

#include <gmime/gmime.h>

#include <array>
#include <optional>
#include <vector>

#include "core/text.hpp"
#include "mail/content/lenient_base64.hpp"
#include "mail/content/mime_message.hpp"

namespace zx::mail {

namespace {

// Code points of the bytes 0x80 to 0x9F; 0 where Windows-1252 leaves the byte undefined.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The table starts at 0x80: byte 0x85 is index 5 and gives U+2026, while 0x81 finds a 0 and stays
// U+0081.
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
  gchar* out = g_convert(bytes.data(), static_cast<gssize>(bytes.size()), "UTF-8", iconv_name, nullptr,
                         &written, nullptr);
  if (out == nullptr) return std::nullopt;
  // The length comes from the converter, not from a terminator, so NUL characters in the text
  // survive. The copy is needed because GLib's buffer is freed next.
  std::string text(out, written);
  g_free(out);
  return text;
}

}  // namespace

std::string windows_1252_to_utf8(std::string_view bytes) {
  std::string out;
  // Only an estimate: a byte from 0x80 up takes two or three bytes in UTF-8, and the string grows
  // when there are many.
  out.reserve(bytes.size() + bytes.size() / 4);
  for (char c : bytes) core::append_utf8(out, windows_1252_code_point(static_cast<unsigned char>(c)));
  return out;
}

std::string undeclared_text_to_utf8(std::string_view bytes) {
  // The order matters, as Windows-1252 accepts any bytes and would turn valid UTF-8 into wrong
  // characters.
  if (core::is_valid_utf8(bytes)) return std::string(bytes);
  return windows_1252_to_utf8(bytes);
}

std::string charset_text_to_utf8(std::string_view bytes, std::string_view charset) {
  charset = core::trim(charset);
  // ASCII counts as no label because bytes from 0x80 up contradict it, and pure ASCII passes the
  // UTF-8 test unchanged.
  if (charset.empty() || is_label(charset, {"us-ascii", "ascii", "us_ascii", "ansi_x3.4-1968"})) {
    return undeclared_text_to_utf8(bytes);
  }
  if (is_label(charset, {"utf-8", "utf8"})) return with_replacement_characters(bytes);
  if (auto text = converted(bytes, charset)) return std::move(*text);
  return undeclared_text_to_utf8(bytes);
}

namespace {

// A stretch of the value: plain text as written, or the decoded text of adjacent encoded words.
struct HeaderPiece {
  bool encoded = false;
  std::string text;  // UTF-8
};

// `end` is the offset just behind the closing "?=" in the unfolded text, where the scan goes on.
struct EncodedWord {
  std::string charset;
  std::string bytes;  // payload decoded, still in `charset`
  std::size_t end = 0;
};

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// "_" stands for a blank and "=E9" for the byte 14 * 16 + 9 = 233. A "=" without two hex digits
// behind it is kept as written instead of failing the word.
std::string decode_q_word(std::string_view payload) {
  std::string out;
  for (std::size_t i = 0; i < payload.size(); ++i) {
    const char c = payload[i];
    if (c == '_') {
      out.push_back(' ');
    } else if (c == '=' && i + 2 < payload.size() && hex_value(payload[i + 1]) >= 0 &&
               hex_value(payload[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(payload[i + 1]) * 16 + hex_value(payload[i + 2])));
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t';
}

bool is_all_blank(std::string_view text) {
  for (char c : text) {
    if (!is_blank_byte(c)) return false;
  }
  return true;
}

// The end of a token that may not hold blanks: the next "?" or blank. Every scan stops at the
// next "?", so a value full of false starts is still read in linear time.
std::size_t token_end(std::string_view text, std::size_t from) {
  while (from < text.size() && text[from] != '?' && !is_blank_byte(text[from])) ++from;
  return from;
}

// "=?charset?B|Q?payload?=" at `start`; the RFC 2231 language suffix of the charset is dropped.
std::optional<EncodedWord> read_encoded_word(std::string_view text, std::size_t start) {
  const std::size_t charset_end = token_end(text, start + 2);
  // An empty charset is refused, and the size test covers the reads of the encoding letter and the
  // "?" after it. In "=?UTF-8?Q?caf=C3=A9?=" the charset ends at 7, the letter is at 8, the
  // payload runs from 10 to 19 and the word ends at 21.
  if (charset_end == start + 2 || charset_end + 2 >= text.size() || text[charset_end] != '?' ||
      text[charset_end + 2] != '?') {
    return std::nullopt;
  }
  const char encoding = text[charset_end + 1];
  const std::size_t payload_start = charset_end + 3;
  const std::size_t payload_end = token_end(text, payload_start);
  // A blank inside the payload stops the token before its "?", so such a word is refused and stays
  // plain text. An empty payload is accepted.
  if (payload_end + 1 >= text.size() || text[payload_end] != '?' || text[payload_end + 1] != '=')
    return std::nullopt;
  const std::string_view charset = text.substr(start + 2, charset_end - start - 2);
  const std::string_view payload = text.substr(payload_start, payload_end - payload_start);
  // "utf-8*en" becomes "utf-8"; without a "*" find gives npos and the whole charset is taken.
  EncodedWord word{std::string(charset.substr(0, charset.find('*'))), {}, payload_end + 2};
  if (encoding == 'B' || encoding == 'b') {
    word.bytes = decode_base64_leniently(payload);
  } else if (encoding == 'Q' || encoding == 'q') {
    word.bytes = decode_q_word(payload);
  } else {
    return std::nullopt;
  }
  return word;
}

// Gathers pieces in the order of the header value. Bytes of adjacent words wait in a run and are
// converted only when plain text, another charset or the end closes it; so C3 in one word and A9
// in the next still make one character. `take` closes the last run and moves the pieces out, so it
// is called once, at the end.
class PieceCollector {
 public:
  void plain(std::string_view text) {
    // Empty text must not close the run, or two words that touch would be converted apart.
    if (text.empty()) return;
    flush_run();
    pieces_.push_back({false, undeclared_text_to_utf8(text)});
  }

  void word(EncodedWord word) {
    if (in_run_ && !core::ascii_iequals(run_charset_, word.charset)) flush_run();
    in_run_ = true;
    run_charset_ = std::move(word.charset);
    run_bytes_ += word.bytes;
  }

  std::vector<HeaderPiece> take() {
    flush_run();
    return std::move(pieces_);
  }

 private:
  void flush_run() {
    if (!in_run_) return;
    std::string text = charset_text_to_utf8(run_bytes_, run_charset_);
    // Runs that differ in charset but have no plain text between them become one piece, and so one
    // word when the value is written again.
    if (!pieces_.empty() && pieces_.back().encoded) {
      pieces_.back().text += text;
    } else {
      pieces_.push_back({true, std::move(text)});
    }
    in_run_ = false;
    run_bytes_.clear();
  }

  std::vector<HeaderPiece> pieces_;
  bool in_run_ = false;
  std::string run_charset_;
  std::string run_bytes_;
};

// Only CR and LF go; the blank that begins a continuation line stays and keeps the words apart:
// "a\r\n b" gives "a b".
std::string unfolded(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    if (c != '\r' && c != '\n') out.push_back(c);
  }
  return out;
}

std::vector<HeaderPiece> split_header_value(std::string_view raw) {
  const std::string text = unfolded(raw);
  PieceCollector collector;
  std::size_t plain_start = 0;
  bool after_word = false;
  std::size_t pos = text.find("=?");
  while (pos != std::string::npos) {
    std::optional<EncodedWord> word = read_encoded_word(text, pos);
    if (!word) {
      // `plain_start` stays where it is, so the false start becomes part of the next plain
      // stretch.
      pos = text.find("=?", pos + 2);
      continue;
    }
    const std::string_view between = std::string_view(text).substr(plain_start, pos - plain_start);
    // Blanks vanish only between two words. Those before the first word, after the last one or
    // beside plain text are kept.
    if (!after_word || !is_all_blank(between)) collector.plain(between);
    plain_start = word->end;
    after_word = true;
    collector.word(std::move(*word));
    pos = text.find("=?", plain_start);
  }
  collector.plain(std::string_view(text).substr(plain_start));
  return collector.take();
}

// Everything but ASCII letters and digits is written in hex, so no "?", "=" or blank can end the
// word early, and a comma, as "=2C", cannot be taken for an address separator.
void append_q_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z')) {
      out.push_back(c);
    } else {
      out.push_back('=');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
}

}  // namespace

std::string decode_header_text(std::string_view raw) {
  std::string out;
  for (const HeaderPiece& piece : split_header_value(raw)) out += piece.text;
  return out;
}

// Plain pieces keep their structure characters, which the address parser needs; only decoded text
// is wrapped. "=?ISO-8859-1?Q?=E9t=E9?=" becomes "=?UTF-8?Q?=C3=A9t=C3=A9?=".
std::string reencode_header_words(std::string_view raw) {
  std::string out;
  for (const HeaderPiece& piece : split_header_value(raw)) {
    if (!piece.encoded) {
      out += piece.text;
      continue;
    }
    out += "=?UTF-8?Q?";
    append_q_encoded(out, piece.text);
    out += "?=";
  }
  return out;
}

}  // namespace zx::mail
