#pragma once
// The checks every address and host name from outside passes before discovery uses it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// A host name of two or more labels: after trimming blanks and trailing full stops, 1 to 253 bytes of
// lower-case ASCII letters, digits, "-" and ".", no empty label, no label starting or ending with "-",
// and not an IPv4 address in any form a resolver reads ("192.168.1.1", "127.1", "0x7f.0.0.1").
bool is_valid_domain(std::string_view host);

// The lower-cased domain of an e-mail address (a trailing full stop kept), or none when the address
// is refused: 1 to 254 bytes after trimming, exactly one "@", a local part without blanks or control
// characters, a domain that passes `is_valid_domain` once lower-cased.
std::optional<std::string> parse_email_domain(std::string_view address);

// An unsigned 16-bit decimal number as DNS records and autoconfiguration documents write them: an
// optional leading "+", then digits only, at most 65535.
std::optional<std::uint16_t> parse_decimal_u16(std::string_view text);

}  // namespace zx::mail
