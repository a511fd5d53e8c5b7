#pragma once
// RFC 2047 encoded words in header values. GMime's own decoder joins adjacent base64 words before
// decoding them, so a padded word swallows the words after it ("=?UTF-8?B?w6k=?= =?UTF-8?B?dMOp?="
// reads "é" instead of "été"); these functions decode each word on its own.
#include <string>
#include <string_view>

namespace zx::mail {

// The header value unfolded, as UTF-8: encoded words decoded, the blanks between two adjacent
// encoded words dropped, the bytes of adjacent words in one charset joined before conversion (a
// character may be split between them), unknown charsets and unencoded 8-bit text read as text
// without a label (`undeclared_text_to_utf8`).
std::string decode_header_text(std::string_view raw);

// The same value with every run of adjacent encoded words rewritten as one UTF-8 encoded word that
// carries the decoded text, and unencoded 8-bit text made UTF-8: for handing to a structured-header
// parser (addresses) whose decoding is then exact.
std::string reencode_header_words(std::string_view raw);

}  // namespace zx::mail
