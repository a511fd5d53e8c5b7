#pragma once
// One parameter of a structured MIME header value (Content-Type, Content-Disposition), read from
// the raw value with what mailers send: RFC 2231 continuations and charsets, RFC 2047 words in
// quoted values (against the RFC, but common), 8-bit text without a label.
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// The decoded UTF-8 value of parameter `name` (any letter case); none when the value has no such
// parameter. An RFC 2231 form (`name*`, `name*0`, `name*0*`...) wins over the plain one.
std::optional<std::string> read_mime_parameter(std::string_view header_value, std::string_view name);

}  // namespace zx::mail
