#pragma once
// A bound on how deep HTML nests before the HTML5 parser sees it. libgumbo, like the HTML5 tree
// construction it implements, looks through the stack of open elements for most start tags, so
// its time grows with the square of the nesting depth: 100,000 nested div elements (1.1 MB) take
// tens of seconds, enough for one message to stall its account's synchronisation.
//
// A light scan of the tags (quotes, comments and raw-text elements respected) keeps its own
// stack of open elements; a start tag that would open an element deeper than the limit is left
// out, with its end tag where the scan can tell, while all text stays in place. Real mail never
// nests that deep (newsletters' tables reach a few dozen levels), so nothing real is lost. Where
// the scan and the parser disagree (misnested tags, elements closed by implication), the scan
// counts more open elements than the parser; the parser adds only the few elements it implies
// (tbody, tr, formatting elements it reopens), so its depth stays within a small multiple of the
// limit.
//
// The parser also copies every formatting element left open (b, i, font...) into each later
// paragraph, so a few hundred of them followed by many short paragraphs make a tree thousands of
// times the size of the text. The scan counts them per table cell, as the parser does, and leaves
// out those beyond eight open at once: real mail opens two or three (bold, italic, a link).
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

inline constexpr std::size_t kMaxHtmlNesting = 256;
inline constexpr std::size_t kMaxOpenFormatting = 8;

// The HTML with the tags beyond `max_depth` left out; none when nothing had to be left out.
std::optional<std::string> limit_html_nesting(std::string_view html, std::size_t max_depth = kMaxHtmlNesting);

}  // namespace zx::mail
