#pragma once
// The signatures' command bodies (list, save, delete) and the HTML they make from plain text.
#include <string>
#include <string_view>

namespace zx::mail {

// The HTML of a signature given only as plain text: "&", "<" and ">" escaped (in that order, so the
// entities' own ampersands stay as they are), each line feed a "<br>", all in one paragraph.
std::string signature_html_from_text(std::string_view text);

}  // namespace zx::mail
