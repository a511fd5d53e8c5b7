#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace zx::mail {

// An unsigned 16-bit decimal number as DNS records and autoconfiguration documents write them: an
// optional leading "+", then digits only, at most 65535.
std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);

}  // namespace zx::mail
