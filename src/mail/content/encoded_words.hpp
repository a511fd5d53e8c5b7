#pragma once
// Text of a message in the charset it declares (or fails to declare) made into UTF-8. Mail is full
// of missing, wrong and unknown charset labels; every text leaving the parser is still valid UTF-8.
#include <string>
#include <string_view>

namespace zx::mail {

// Each byte as Windows-1252 (the five bytes it leaves undefined as the C1 controls of the same
// value, like browsers); never fails.
std::string windows_1252_to_utf8(std::string_view bytes);

// Text with no usable charset label: UTF-8 when the bytes are valid UTF-8, else Windows-1252, the
// charset of the Western mailers that send 8-bit text unlabelled.
std::string undeclared_text_to_utf8(std::string_view bytes);

// Bytes in `charset` (a MIME name, any letter case) as UTF-8. A label that is empty, US-ASCII or
// unknown, or that the bytes do not fit, counts as no label; UTF-8 text with a few malformed
// sequences keeps its label and gets U+FFFD in their place.
std::string charset_text_to_utf8(std::string_view bytes, std::string_view charset);

// RFC 2047 encoded words in header values. GMime's own decoder joins adjacent base64 words before
// decoding them, so a padded word swallows the words after it ("=?UTF-8?B?w6k=?= =?UTF-8?B?dMOp?="
// reads "é" instead of "été"); these functions decode each word on its own.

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
