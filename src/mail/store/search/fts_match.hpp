#pragma once
// Free words to an FTS5 MATCH expression on `messages_fts`. Every word becomes one quoted prefix phrase,
// so nothing the user types can change the structure of the expression.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// True when the word holds at least one character the index's tokenizer keeps inside a token
// (letters, digits, and the hyphen, underscore, at sign and full stop it is configured with). A
// word of punctuation alone would become an empty phrase, which matches no row at all.
bool has_token_character(std::string_view word);

// The word without double quotes, trimmed, as `"word"*`; none when nothing with a token character
// is left.
std::optional<std::string> quote_fts_term(std::string_view word);

// The words' phrases in word order, words without one left out. A ranked search counts documents per
// phrase in this order, so the expression below is built from exactly this list.
std::vector<std::string> fts_phrases(const std::vector<std::string>& words);

// The phrases of the words joined with " AND ", in word order; none when no word gives a phrase.
std::optional<std::string> build_fts_match(const std::vector<std::string>& words);

}  // namespace zx::mail
