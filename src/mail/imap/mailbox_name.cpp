/*
 * Converts mailbox names between UTF-8 and modified UTF-7. Encoding gathers consecutive characters
 * that cannot stand for themselves as UTF-16 units and writes them as one base64 run when a direct
 * character, an "&" or the end is reached. Decoding copies printable ASCII and unpacks each run,
 * giving up on the whole name at the first malformed part.
 */
#include "mail/imap/mailbox_name.hpp"

#include <vector>

#include "core/text.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

bool is_direct(char32_t cp) {
  return cp >= 0x20 && cp <= 0x7e && cp != '&';
}

void append_utf16(std::vector<char16_t>& units, char32_t cp) {
  // Above U+FFFF a surrogate pair is needed: U+1F600 less 0x10000 is 0xF600, giving 0xD83D then
  // 0xDE00.
  if (cp >= 0x10000) {
    cp -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
  } else {
    units.push_back(static_cast<char16_t>(cp));
  }
}

void append_shifted(std::string& out, const std::vector<char16_t>& units) {
  out += '&';
  std::uint32_t bits = 0;
  int count = 0;
  for (const char16_t unit : units) {
    // At most 4 bits are left over from the unit before, so 20 are pending at most; older bits
    // shifted off the top were already written.
    bits = (bits << 16) | unit;
    count += 16;
    while (count >= 6) {
      count -= 6;
      out += kAlphabet[(bits >> count) & 0x3F];
    }
  }
  // The last bits are padded with zeros on the right, with no "=": U+00E9 alone leaves 1001, sent
  // as 100100, so the run is "&AOk-".
  if (count > 0) out += kAlphabet[(bits << (6 - count)) & 0x3F];
  out += '-';
}

int sextet(char c) {
  const std::size_t at = kAlphabet.find(c);
  return at == std::string_view::npos ? -1 : static_cast<int>(at);
}

// Decodes one shifted run (the text between "&" and "-"), appending UTF-8 to `out`.
bool decode_shifted(std::string_view run, std::string& out) {
  std::uint32_t bits = 0;
  int count = 0;
  char16_t high = 0;
  for (const char c : run) {
    const int value = sextet(c);
    if (value < 0) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    count += 6;
    if (count < 16) continue;
    count -= 16;
    const auto unit = static_cast<char16_t>((bits >> count) & 0xFFFF);
    // After a high surrogate only a low one may follow; the pair becomes one code point, since
    // each half alone is not valid text.
    if (high != 0) {
      if (unit < 0xDC00 || unit > 0xDFFF) return false;
      core::append_utf8(out, 0x10000 + ((static_cast<char32_t>(high) - 0xD800) << 10) + (unit - 0xDC00));
      high = 0;
    } else if (unit >= 0xD800 && unit <= 0xDBFF) {
      high = unit;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return false;
    } else {
      // A shifted run that spells printable ASCII is not the canonical form, but readers accept it.
      core::append_utf8(out, unit);
    }
  }
  // Leftover bits are padding and must be zero; a lone high surrogate cannot end a run.
  return high == 0 && count < 6 && (bits & ((1u << count) - 1)) == 0;
}

}  // namespace

std::string encode_mailbox_name(std::string_view utf8_name) {
  std::string out;
  std::vector<char16_t> pending;
  std::size_t pos = 0;
  while (pos < utf8_name.size()) {
    const char32_t cp = core::next_code_point(utf8_name, pos);
    if (is_direct(cp)) {
      // The pending run goes out first, or the characters would change order.
      if (!pending.empty()) {
        append_shifted(out, pending);
        pending.clear();
      }
      out += static_cast<char>(cp);
    } else if (cp == '&') {
      if (!pending.empty()) {
        append_shifted(out, pending);
        pending.clear();
      }
      out += "&-";
    } else {
      append_utf16(pending, cp);
    }
  }
  if (!pending.empty()) append_shifted(out, pending);
  return out;
}

std::optional<std::string> decode_mailbox_name(std::string_view wire_name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < wire_name.size()) {
    const char c = wire_name[pos];
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) return std::nullopt;
    if (c != '&') {
      out += c;
      ++pos;
      continue;
    }
    // "-" is not in kAlphabet, so the first one found always closes the run.
    const std::size_t end = wire_name.find('-', pos + 1);
    if (end == std::string_view::npos) return std::nullopt;
    if (end == pos + 1) {
      out += '&';
    } else if (!decode_shifted(wire_name.substr(pos + 1, end - pos - 1), out)) {
      return std::nullopt;
    }
    pos = end + 1;
  }
  return out;
}

}  // namespace zx::mail
