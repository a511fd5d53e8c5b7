/*
 * Converts between name/value pairs and form-encoded text. Encoding appends byte by byte to a
 * buffer reserved in advance; decoding first splits the raw text at its separators and only then
 * decodes each piece, so an encoded "&" or "=" inside a value does not split it.
 */
#include "core/form_urlencoded.hpp"

#include <algorithm>

#include "core/url.hpp"

namespace zx::core {
namespace {

bool is_kept(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
         c == '.' || c == '_';
}

std::string decode_component(std::string_view text) {
  std::string plus_as_space(text);
  // Must precede percent decoding: "a%2Bb" means "a+b", and in the opposite order its plus would
  // become a space.
  std::replace(plus_as_space.begin(), plus_as_space.end(), '+', ' ');
  return percent_decode(plus_as_space);
}

void append_encoded(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_kept(c)) {
      out += ch;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
}

}  // namespace

std::string form_urlencode(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 3);
  append_encoded(out, text);
  return out;
}

std::string encode_form(const FormPairs& pairs) {
  // One buffer reserved for the worst case: values may be secrets, and a reallocation would leave an
  // unwiped copy behind.
  std::size_t bound = 0;
  // Three characters per byte, plus "=" and "&": the pair "a", "b c" counts 3 * (1 + 3) + 2 = 14,
  // though "a=b+c" needs 5.
  for (const auto& [name, value] : pairs) bound += 3 * (name.size() + value.size()) + 2;
  std::string out;
  out.reserve(bound);
  for (const auto& [name, value] : pairs) {
    if (!out.empty()) out += '&';
    append_encoded(out, name);
    out += '=';
    append_encoded(out, value);
  }
  return out;
}

FormPairs parse_form(std::string_view query) {
  FormPairs pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view sequence = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (sequence.empty()) continue;
    // Splits at the first "=" alone: "x=1=2" gives the value "1=2".
    const auto eq = sequence.find('=');
    const std::string_view name = sequence.substr(0, eq);
    const std::string_view value =
        eq == std::string_view::npos ? std::string_view{} : sequence.substr(eq + 1);
    pairs.emplace_back(decode_component(name), decode_component(value));
  }
  return pairs;
}

}  // namespace zx::core
