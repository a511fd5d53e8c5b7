#pragma once
// The media type registered for a file-name extension, for parts that come without a Content-Type.
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// By the text after the name's last "." (a leading dot does not start an extension), without
// regard to ASCII case; none when there is no extension or it is unknown.
std::optional<std::string> registered_mime_type(std::string_view file_name);

// The same, "application/octet-stream" when there is none.
std::string mime_type_for_file_name(std::string_view file_name);

}  // namespace zx::mail
