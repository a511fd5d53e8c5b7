#pragma once
// Filters for texts from the user or the pages before they reach a server command, a message header
// or a search query. Each removes a fixed set of code points and keeps everything else in order;
// callers depend on exactly these sets.
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// Unicode general category Cc: U+0000..U+001F and U+007F..U+009F (tab, LF, CR and NEL included).
bool is_control_char(char32_t cp);

// Removes every control character, the tab included.
std::string strip_control_chars(std::string_view text);

// Removes NUL, LF and CR only: what could split or end a header line.
std::string strip_header_breaks(std::string_view text);

// Removes every control character and the straight double quote (search terms).
std::string strip_quotes_and_controls(std::string_view text);

// Removes the Unicode bidirectional controls (U+200E, U+200F, U+202A..U+202E, U+2066..U+2069),
// which can make a file name read backwards: "invoice\u202Efdp.exe" shows as "invoiceexe.pdf".
std::string strip_bidi_controls(std::string_view text);

// Each value trimmed, then stripped of header breaks; values left empty are dropped.
std::vector<std::string> clean_header_values(const std::vector<std::string>& values);

}  // namespace zx::mail
