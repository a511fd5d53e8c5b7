#pragma once
// Conversions between the text and HTML bodies of a message, and the snippet of the message list.
#include <cstddef>
#include <string>
#include <string_view>

namespace zx::mail {

// The text of an HTML body: text outside tags with runs of blanks made one space (none at the
// start of a line), a line break for every br and every end of a paragraph, the content of head,
// title, style, script and template and comments left out, character references decoded.
std::string html_to_text(std::string_view html);

// A text body as HTML: CRs removed, each LF a "<br/>", each "<" escaped, in html and body tags.
std::string text_to_html(std::string_view text);

// Sanitised HTML as text by a plain scan: each tag becomes one space, references stay as written.
std::string text_outside_tags(std::string_view html);

inline constexpr std::size_t kSnippetChars = 180;

// The words of the text joined by single spaces, cut to 180 characters.
std::string make_snippet(std::string_view text);

}  // namespace zx::mail
