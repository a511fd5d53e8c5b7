#pragma once
// Base64 as mailers actually write it, for message content and encoded words: characters outside the
// alphabet (line breaks, spaces, stray bytes) are skipped, padding ends the data, and a last group
// left short by a missing padding still gives its bytes (two characters one byte, three two), as other
// mail readers decode it. A single character left over holds no whole byte and gives none.
#include <string>
#include <string_view>

namespace zx::mail {

std::string decode_base64_leniently(std::string_view encoded);

}  // namespace zx::mail
