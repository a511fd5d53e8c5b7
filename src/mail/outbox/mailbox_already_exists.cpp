#include "mail/outbox/mailbox_already_exists.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "core/text.hpp"

namespace zx::mail {

namespace {

// A sentence's words between two stops (".", ",", ";", ":", "!", "?", brackets, a lone dash).
using Clause = std::vector<std::string>;

// The words that may stand beside the verb in a clause that says only that the mailbox is there.
constexpr std::array<std::string_view, 12> kPlainWords = {
    "a", "an", "the", "this", "that", "mailbox", "folder", "name", "with", "of", "by", "already"};
// Those among them that tell what exists: a bare "exists", or "That name exists", names nothing.
constexpr std::array<std::string_view, 3> kNamingWords = {"already", "mailbox", "folder"};

constexpr std::array<std::string_view, 9> kQuotes = {"\"", "'", "`", "«", "»", "“", "”", "‘", "’"};
constexpr std::string_view kClauseEnds = ".,;:!?)]";

bool is_exist_word(std::string_view word) {
  return word == "exist" || word == "exists" || word == "existed" || word == "existing";
}

bool contains(auto const& words, std::string_view word) {
  return std::ranges::find(words, word) != words.end();
}

// Quotes off both ends; answers whether a bracket opened the word or a stop ended it.
struct Bare {
  std::string_view word;
  bool opens_clause = false;
  bool ends_clause = false;
};

Bare bare_word(std::string_view token) {
  Bare bare{token};
  for (bool stripped = true; stripped && !bare.word.empty();) {
    stripped = false;
    if (bare.word.front() == '(' || bare.word.front() == '[') {
      bare.word.remove_prefix(1);
      bare.opens_clause = stripped = true;
    }
    for (std::string_view quote : kQuotes)
      if (bare.word.starts_with(quote)) {
        bare.word.remove_prefix(quote.size());
        stripped = true;
      }
  }
  for (bool stripped = true; stripped && !bare.word.empty();) {
    stripped = false;
    if (kClauseEnds.find(bare.word.back()) != std::string_view::npos) {
      bare.word.remove_suffix(1);
      bare.ends_clause = stripped = true;
    }
    for (std::string_view quote : kQuotes)
      if (bare.word.ends_with(quote)) {
        bare.word.remove_suffix(quote.size());
        stripped = true;
      }
  }
  return bare;
}

bool is_dash(std::string_view word) {
  return word.find_first_not_of('-') == std::string_view::npos || word == "–" || word == "—";
}

// `text` lower-cased, cut into clauses of bare words.
std::vector<Clause> clauses_of(std::string_view text) {
  std::vector<Clause> clauses(1);
  const auto close_clause = [&] {
    if (!clauses.back().empty()) clauses.emplace_back();
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t start = text.find_first_not_of(" \t", at);
    if (start == std::string_view::npos) break;
    at = std::min(text.find_first_of(" \t", start), text.size());
    const Bare bare = bare_word(text.substr(start, at - start));
    if (bare.opens_clause) close_clause();
    if (is_dash(bare.word)) {
      close_clause();
      continue;
    }
    clauses.back().push_back(core::ascii_lower(bare.word));
    if (bare.ends_clause) close_clause();
  }
  return clauses;
}

// The words a server may write the mailbox's name as: whole, or each level of it.
std::vector<std::string> name_words(std::string_view mailbox) {
  std::vector<std::string> words;
  for (const Clause& clause : clauses_of(mailbox))
    for (const std::string& word : clause) {
      words.push_back(word);
      for (std::size_t at = 0; at <= word.size();) {
        const std::size_t end = std::min(word.find_first_of("./", at), word.size());
        if (end > at) words.push_back(word.substr(at, end - at));
        at = end + 1;
      }
    }
  return words;
}

bool says_only_that_it_exists(const Clause& clause, const std::vector<std::string>& name) {
  bool exists = false;
  bool named = false;
  for (const std::string& word : clause) {
    if (is_exist_word(word)) {
      exists = true;
    } else if (contains(name, word) || contains(kNamingWords, word)) {
      named = true;
    } else if (!contains(kPlainWords, word)) {
      return false;
    }
  }
  return exists && named;
}

}  // namespace

bool says_mailbox_already_exists(const ImapStatusResponse& refusal, std::string_view mailbox) {
  if (refusal.code && core::ascii_iequals(refusal.code->name, "ALREADYEXISTS")) return true;
  if (refusal.status != ImapStatus::No) return false;
  const std::vector<std::string> name = name_words(mailbox);
  return std::ranges::any_of(clauses_of(refusal.text),
                             [&](const Clause& clause) { return says_only_that_it_exists(clause, name); });
}

}  // namespace zx::mail
