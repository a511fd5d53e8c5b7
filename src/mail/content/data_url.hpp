#pragma once
// data: URLs with standard base64 (RFC 4648, padded).
#include <string>
#include <string_view>

namespace zx::mail {

// "data:{mime};base64,{bytes in base64}".
std::string make_data_url(std::string_view mime, std::string_view bytes);

}  // namespace zx::mail
