#pragma once
// A mailbox of an outgoing message (sender or recipient), checked before anything is written: an
// address that is not a plain addr-spec never reaches a header. Pure; any thread.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "mail/records/address_entry.hpp"

namespace zx::mail {

struct Mailbox {
  std::optional<std::string> name;  // never empty, never holds a line break
  std::string address;              // a checked addr-spec, trimmed
};

// The address trimmed must be an addr-spec (`is_plain_addr_spec`), else "Adresse e-mail invalide : {}"
// with the trimmed text. The name loses NUL, CR and LF, then surrounding white space; nothing left
// means no display name.
std::expected<Mailbox, std::string> build_mailbox(const AddressEntry& entry);

// local-part "@" domain. The local part is a dot-atom (RFC 5322 atext, plus any non-ASCII
// character); quoted local parts are not taken. The domain is a dot-atom of letters, digits, "-" and
// non-ASCII characters, or a domain literal in brackets. No white space or control character anywhere.
bool is_plain_addr_spec(std::string_view address);

}  // namespace zx::mail
