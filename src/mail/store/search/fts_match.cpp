#include "mail/store/search/fts_match.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/text.hpp"

namespace zx::mail {
namespace {

bool is_ascii_alnum(char32_t cp) {
  return (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') || (cp >= U'A' && cp <= U'Z');
}

// Ranges of non-ASCII punctuation, symbols and separators that the tokenizer splits on. Other
// non-ASCII code points are taken as letters or digits: a word wrongly kept costs one empty phrase,
// a word wrongly dropped would hide a real search word, so the list only names the clear cases.
bool is_non_ascii_separator(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kRanges[] = {
      {0x0080, 0x00A9}, {0x00AB, 0x00B1}, {0x00B4, 0x00B4}, {0x00B6, 0x00B8}, {0x00BB, 0x00BB},
      {0x00BF, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7}, {0x2000, 0x206F}, {0x20A0, 0x20CF},
      {0x2190, 0x2BFF}, {0x3000, 0x3003}, {0x3008, 0x3020}, {0xFE10, 0xFE1F}, {0xFE30, 0xFE6F},
      {0xFF01, 0xFF0F}, {0xFF1A, 0xFF20}, {0xFF3B, 0xFF40}, {0xFF5B, 0xFF65}, {0x1F000, 0x1FAFF},
  };
  for (const Range& range : kRanges) {
    if (cp >= range.first && cp <= range.last) return true;
  }
  return false;
}

bool is_token_character(char32_t cp) {
  if (cp < 0x80) return is_ascii_alnum(cp) || cp == U'-' || cp == U'_' || cp == U'@' || cp == U'.';
  return !is_non_ascii_separator(cp);
}

}  // namespace

bool has_token_character(std::string_view word) {
  std::size_t pos = 0;
  while (pos < word.size()) {
    if (is_token_character(core::next_code_point(word, pos))) return true;
  }
  return false;
}

std::optional<std::string> quote_fts_term(std::string_view word) {
  std::string unquoted;
  for (char c : word) {
    if (c != '"') unquoted.push_back(c);
  }
  const std::string_view trimmed = core::trim(unquoted);
  if (!has_token_character(trimmed)) return std::nullopt;
  std::string phrase;
  phrase.reserve(trimmed.size() + 3);
  phrase.append("\"").append(trimmed).append("\"*");
  return phrase;
}

std::vector<std::string> fts_phrases(const std::vector<std::string>& words) {
  std::vector<std::string> phrases;
  for (const std::string& word : words) {
    if (auto phrase = quote_fts_term(word)) phrases.push_back(std::move(*phrase));
  }
  return phrases;
}

std::optional<std::string> build_fts_match(const std::vector<std::string>& words) {
  const std::vector<std::string> phrases = fts_phrases(words);
  if (phrases.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(phrases, " AND "));
}

}  // namespace zx::mail
