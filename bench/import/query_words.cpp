/*
 * Picks search words whose hit counts can be compared between two indexers. Each message's texts
 * are folded, cut into tokens and noted in one shared Vocabulary, which keeps message lists for
 * words standing alone and a record of what disqualifies a word. The filter runs only after the
 * last message, because a later message can still rule out a word found in an earlier one. The
 * survivors are sorted by count, and the ones nearest to a few target counts are taken, then a
 * pair.
 */
#include "query_words.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string_view>

namespace zx::bench {
namespace {

constexpr char kOtherLetter = '\x01';  // a letter folding cannot name: part of a token, never a query
constexpr std::size_t kMinLength = 5;

// Latin-1 letters and œ, lower-cased without their accents.
std::string_view folded_latin(char32_t cp) {
  if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) cp += 0x20;
  if (cp >= 0xE0 && cp <= 0xE5) return "a";
  if (cp >= 0xE8 && cp <= 0xEB) return "e";
  if (cp >= 0xEC && cp <= 0xEF) return "i";
  if ((cp >= 0xF2 && cp <= 0xF6) || cp == 0xF8) return "o";
  if (cp >= 0xF9 && cp <= 0xFC) return "u";
  switch (cp) {
    case 0xE6:
      return "ae";
    case 0xE7:
      return "c";
    case 0xF1:
      return "n";
    case 0xFD:
    case 0xFF:
      return "y";
    case 0x152:
    case 0x153:
      return "oe";
    default:
      return {};
  }
}

// Lower case, accents folded; any other code point of two bytes or more becomes kOtherLetter.
std::string folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      out += static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte - 'A' + 'a' : byte);
      ++i;
      continue;
    }
    std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is shortened, so the loop below never reads past
    // it.
    length = std::min(length, text.size() - i);
    // The mask strips the length bits of the lead byte: for é (C3 A9) the length is 2, 0xC3 & 0x1F
    // gives 3, and (3 << 6) | 0x29 gives 0xE9.
    char32_t cp = length == 1 ? byte : byte & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const std::string_view latin = folded_latin(cp);
    out += latin.empty() ? std::string_view(&kOtherLetter, 1) : latin;
    i += length;
  }
  return out;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || c == kOtherLetter;
}
bool is_joiner(char c) {
  return c == '-' || c == '_' || c == '@' || c == '.';
}
bool in_token(char c) {
  return is_letter(c) || (c >= '0' && c <= '9') || is_joiner(c);
}

template <class Visit>
void for_each_token(const std::string& text, Visit visit) {
  for (std::size_t at = 0; at < text.size();) {
    if (!in_token(text[at])) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && in_token(text[end])) ++end;
    visit(std::string_view(text).substr(at, end - at));
    at = end;
  }
}

// Empty parts are dropped: "a--b." gives "a" and "b", and a token of joiners alone gives none. The
// views point into the caller's text.
std::vector<std::string_view> parts_of(std::string_view token) {
  std::vector<std::string_view> parts;
  for (std::size_t at = 0; at <= token.size();) {
    std::size_t end = at;
    while (end < token.size() && !is_joiner(token[end])) ++end;
    if (end > at) parts.push_back(token.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

bool plain_ascii_word(std::string_view word) {
  return word.size() >= kMinLength &&
         std::all_of(word.begin(), word.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

struct Vocabulary {
  std::map<std::string, std::vector<std::uint32_t>, std::less<>> messages_of;  // words standing alone
  std::set<std::string, std::less<>> unsafe;        // seen in a compound or another field
  std::set<std::string, std::less<>> token_starts;  // first parts of every token
};

// "mot." counts as the word "mot"; "-mot" has one part too but differs from it, so "mot" becomes
// unsafe, as do both parts of "abc.mot".
void note_token(std::string_view token, std::uint32_t message, bool looked_up, Vocabulary& v) {
  const auto parts = parts_of(token);
  if (parts.empty()) return;
  // Noted for compounds and other fields too, since a prefix search can match the start of those
  // tokens.
  v.token_starts.emplace(parts.front());
  std::string_view bare = token;
  while (!bare.empty() && bare.back() == '.') bare.remove_suffix(1);
  if (looked_up && parts.size() == 1 && bare == parts.front()) {
    auto& list = v.messages_of[std::string(bare)];
    // Messages arrive in ascending order, so checking the last entry is enough to keep each number
    // once; overlap relies on this order.
    if (list.empty() || list.back() != message) list.push_back(message);
    return;
  }
  for (std::string_view part : parts) v.unsafe.emplace(part);
}

Vocabulary vocabulary_of(const std::vector<IndexedText>& messages) {
  Vocabulary v;
  for (std::uint32_t m = 0; m < messages.size(); ++m) {
    for_each_token(folded(messages[m].subject_and_body),
                   [&](std::string_view t) { note_token(t, m, true, v); });
    for_each_token(folded(messages[m].other_fields), [&](std::string_view t) { note_token(t, m, false, v); });
  }
  return v;
}

bool safe_query_word(const std::string& word, const Vocabulary& v) {
  if (!plain_ascii_word(word) || v.unsafe.contains(word)) return false;
  // In the sorted set the strings beginning with `word` are neighbours, starting at lower_bound:
  // for "motif", a following "motifs" ends the search with a refusal.
  for (auto it = v.token_starts.lower_bound(word); it != v.token_starts.end() && it->starts_with(word);
       ++it) {
    if (*it != word) return false;  // a longer word: our prefix search would find it, mu's word would not
  }
  return true;
}

// Walks two ascending lists side by side: {1,4,7} and {4,7,9} skip 1, then match 4 and 7, giving
// 2.
std::size_t overlap(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b) {
  std::size_t n = 0;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i] == b[j]) ++n;
    const bool advance_a = a[i] <= b[j], advance_b = b[j] <= a[i];
    i += advance_a;
    j += advance_b;
  }
  return n;
}

std::optional<ChosenQuery> two_word_query(
    const std::vector<std::pair<std::string, const std::vector<std::uint32_t>*>>& safe,
    std::size_t max_hits) {
  // The commonest safe words overlap most; a few dozen of them are enough to find a pair.
  std::optional<ChosenQuery> best;
  const std::size_t tried = std::min<std::size_t>(safe.size(), 40);
  for (std::size_t i = 0; i < tried; ++i) {
    for (std::size_t j = i + 1; j < tried; ++j) {
      const std::size_t both = overlap(*safe[i].second, *safe[j].second);
      if (both == 0 || both > max_hits || (best && both <= best->hits)) continue;
      best = ChosenQuery{safe[i].first + ' ' + safe[j].first, both};
    }
  }
  return best;
}

}  // namespace

std::vector<ChosenQuery> choose_queries(const std::vector<IndexedText>& messages, std::size_t max_hits) {
  const Vocabulary v = vocabulary_of(messages);
  std::vector<std::pair<std::string, const std::vector<std::uint32_t>*>> safe;
  // The pointers in `safe` refer to lists inside `v`, which must stay alive and unchanged until
  // the end.
  for (const auto& [word, list] : v.messages_of) {
    if (list.size() <= max_hits && safe_query_word(word, v)) safe.emplace_back(word, &list);
  }
  std::stable_sort(safe.begin(), safe.end(),
                   [](const auto& a, const auto& b) { return a.second->size() > b.second->size(); });
  std::vector<ChosenQuery> chosen;
  // With max_hits 300 the targets are 300, 100, 25, 3 and 1. `safe` runs from common to rare, so
  // of two words equally near, min_element returns the commoner.
  for (const std::size_t target : {max_hits, max_hits / 3, max_hits / 12, std::size_t{3}, std::size_t{1}}) {
    const auto closest = std::min_element(safe.begin(), safe.end(), [&](const auto& a, const auto& b) {
      const auto distance = [&](std::size_t n) { return n > target ? n - target : target - n; };
      return distance(a.second->size()) < distance(b.second->size());
    });
    if (closest == safe.end()) break;
    // In a small corpus several targets can land on the same word, which leaves fewer than five
    // single words.
    const bool taken = std::any_of(chosen.begin(), chosen.end(),
                                   [&](const ChosenQuery& q) { return q.text == closest->first; });
    if (!taken) chosen.push_back({closest->first, closest->second->size()});
  }
  if (auto pair = two_word_query(safe, max_hits)) chosen.push_back(std::move(*pair));
  return chosen;
}

}  // namespace zx::bench
