#pragma once
// Queries whose hit counts two full-text indexers must agree on, chosen from the stored text of the
// imported messages. Tokenisers differ: ours keeps "-_@." inside a token and matches a word as a
// prefix ("mot" finds "motif" and "mot."), mu splits on them and matches whole words, and each folds
// accents its own way. A word is taken only where those differences cannot show: letters a-z only,
// found in subjects or bodies and always as a token of its own (a trailing full stop aside), never in
// a compound ("mot-clé", "abc.mot"), never in the sender, recipient or attachment-name fields, and
// the prefix of no other word of the corpus once accents are folded. Then "w" is the same set of
// messages for both tools, and so is an AND of such words.
#include <cstddef>
#include <string>
#include <vector>

namespace zx::bench {

struct IndexedText {
  std::string subject_and_body;  // where query words are looked for
  std::string other_fields;      // sender, recipients, attachment names: where they must not appear
};

struct ChosenQuery {
  std::string text;      // one word, or two separated by a space
  std::size_t hits = 0;  // messages holding it (every word of it)
};

// Up to five single words spread over the counts of messages that hold them (from about
// `max_hits` down to 1), and one query of two words whose messages overlap; none above `max_hits`.
std::vector<ChosenQuery> choose_queries(const std::vector<IndexedText>& messages, std::size_t max_hits);

}  // namespace zx::bench
