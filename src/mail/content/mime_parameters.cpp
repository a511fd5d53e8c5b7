#include "mail/content/mime_parameters.hpp"

#include <charconv>
#include <map>
#include <vector>

#include "core/text.hpp"
#include "mail/content/encoded_words.hpp"

namespace zx::mail {
namespace {

struct RawParameter {
  std::string name;   // lower case, with its "*" marks
  std::string value;  // unquoted
};

bool is_blank_byte(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::size_t skip_blanks(std::string_view text, std::size_t pos) {
  while (pos < text.size() && is_blank_byte(text[pos])) ++pos;
  return pos;
}

// A quoted string from the opening quote at `pos`, backslash escapes undone; `pos` ends after it.
std::string read_quoted(std::string_view text, std::size_t& pos) {
  std::string out;
  for (++pos; pos < text.size() && text[pos] != '"'; ++pos) {
    if (text[pos] == '\\' && pos + 1 < text.size()) ++pos;
    out.push_back(text[pos]);
  }
  if (pos < text.size()) ++pos;
  return out;
}

// Every "name=value" after the first ";", in order. An unquoted value runs to the next ";", blanks
// and all: mailers write file names with spaces unquoted.
std::vector<RawParameter> split_parameters(std::string_view text) {
  std::vector<RawParameter> out;
  std::size_t pos = text.find(';');
  while (pos != std::string_view::npos && pos < text.size()) {
    pos = skip_blanks(text, pos + 1);
    const std::size_t eq = text.find_first_of("=;", pos);
    if (eq == std::string_view::npos) break;
    if (text[eq] == ';') {
      pos = eq;
      continue;
    }
    RawParameter parameter{core::ascii_lower(core::trim(text.substr(pos, eq - pos))), {}};
    pos = skip_blanks(text, eq + 1);
    if (pos < text.size() && text[pos] == '"') {
      parameter.value = read_quoted(text, pos);
      pos = text.find(';', pos);
    } else {
      const std::size_t end = text.find(';', pos);
      parameter.value =
          std::string(core::trim(text.substr(pos, end == std::string_view::npos ? end : end - pos)));
      pos = end;
    }
    out.push_back(std::move(parameter));
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// One section of an RFC 2231 value: its number (0 for the unnumbered `name*`) and whether it is
// percent-encoded.
struct Section {
  bool encoded = false;
  std::string value;
};

// `name*`, `name*N` and `name*N*` of the wanted name, by section number; first one of a number wins.
std::map<unsigned, Section> extended_sections(const std::vector<RawParameter>& parameters,
                                              std::string_view name) {
  std::map<unsigned, Section> sections;
  for (const RawParameter& parameter : parameters) {
    std::string_view key = parameter.name;
    if (!key.starts_with(name) || key.size() <= name.size() || key[name.size()] != '*') continue;
    key.remove_prefix(name.size() + 1);
    const bool encoded = key.empty() || key.ends_with('*');
    if (key.ends_with('*')) key.remove_suffix(1);
    unsigned number = 0;
    if (!key.empty()) {
      const auto [end, error] = std::from_chars(key.data(), key.data() + key.size(), number);
      if (error != std::errc() || end != key.data() + key.size()) continue;
    }
    sections.try_emplace(number, Section{encoded, parameter.value});
  }
  return sections;
}

// Sections joined in order; the charset named by the first encoded section decodes the whole.
std::string join_extended(const std::map<unsigned, Section>& sections) {
  std::string charset;
  std::string bytes;
  bool first = true;
  for (const auto& [number, section] : sections) {
    std::string_view value = section.value;
    if (section.encoded && first) {
      const std::size_t charset_end = value.find('\'');
      const std::size_t lang_end =
          charset_end == std::string_view::npos ? charset_end : value.find('\'', charset_end + 1);
      if (lang_end != std::string_view::npos) {
        charset = std::string(value.substr(0, charset_end));
        value.remove_prefix(lang_end + 1);
      }
    }
    bytes += section.encoded ? percent_decoded(value) : std::string(value);
    first = false;
  }
  return charset_text_to_utf8(bytes, charset);
}

}  // namespace

std::optional<std::string> read_mime_parameter(std::string_view header_value, std::string_view name) {
  const std::string wanted = core::ascii_lower(name);
  const std::vector<RawParameter> parameters = split_parameters(header_value);
  const std::map<unsigned, Section> sections = extended_sections(parameters, wanted);
  if (!sections.empty()) return join_extended(sections);
  for (const RawParameter& parameter : parameters) {
    if (parameter.name == wanted) return decode_header_text(parameter.value);
  }
  return std::nullopt;
}

}  // namespace zx::mail
