#pragma once
// The encodings a generated message is written in, as mail clients write them.
#include <cstdint>
#include <string>
#include <string_view>

namespace zx::bench {

// Quoted-printable of CRLF-ended text: hard line breaks kept, soft breaks before 76 columns.
std::string quoted_printable(const std::string& text);

// Base64 in lines of 76 characters, each ended by CRLF.
std::string base64_lines(std::string_view bytes);

// The text as it is when it is ASCII, else RFC 2047 encoded words (UTF-8, base64) of at most ~30
// bytes each, cut between characters and folded on new lines.
std::string encoded_words(const std::string& text);

// "Tue, 14 Nov 2023 22:13:20 +0000" for seconds since 1970.
std::string rfc5322_date(std::int64_t seconds);

}  // namespace zx::bench
