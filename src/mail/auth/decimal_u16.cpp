/*
 * Reads digits one by one and stops at the first that is invalid or takes the value out of range,
 * so "+" gives none and "007" gives 7.
 */
#include "mail/auth/decimal_u16.hpp"

namespace zx::mail {

std::optional<std::uint16_t> parse_decimal_u16(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Testing at each digit keeps the value at 655359 or less before the test, so a long input
    // cannot overflow it.
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

}  // namespace zx::mail
