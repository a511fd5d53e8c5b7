#pragma once
// Reading an HTTP answer's body as text, the way the engine's callers expect.
#include <expected>
#include <string>
#include <string_view>

#include "core/http.hpp"

namespace zx::core::http {

// The `charset` parameter of a Content-Type value, lower-cased and unquoted; empty when none.
std::string charset_of(std::string_view content_type);

// The body decoded from the charset of the answer's Content-Type (UTF-8 when none is named) into
// UTF-8; malformed sequences become U+FFFD. Fails only for a charset this system cannot decode.
std::expected<std::string, std::string> body_text(const Response& response);

}  // namespace zx::core::http
