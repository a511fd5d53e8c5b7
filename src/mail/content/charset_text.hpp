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

}  // namespace zx::mail
