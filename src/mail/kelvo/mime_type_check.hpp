#pragma once
// The syntax of a media type as a Content-Type value: "type/subtype" of token characters, then
// parameters "; name=value" whose value is a token or a quoted string. Checked before a part header
// is written, so nothing an attachment record holds (line breaks, controls) can reach the request.
#include <expected>
#include <string>
#include <string_view>

namespace zx::mail {

// Nothing, or a short English description of the first fault. Surrounding blanks are faults.
std::expected<void, std::string> check_mime_type(std::string_view text);

}  // namespace zx::mail
