#pragma once
// The SMTP envelope of one send: the reverse path (MAIL FROM) and the forward paths (RCPT TO). It is
// made from the queued message's own address lists, never from its headers: that is how Bcc
// recipients receive a message whose written form has no Bcc header.
//
// Pure functions: no lock, no store, no network.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/address_entry.hpp"

namespace zx::mail {

struct SmtpEnvelope {
  std::string sender;                   // a checked address, without blanks
  std::vector<std::string> recipients;  // at least one; To, then Cc, then Bcc; no duplicates

  bool operator==(const SmtpEnvelope&) const = default;
};

// Whether `address` (already trimmed) is a plain mailbox address "local@domain" that can stand
// between the angle brackets of MAIL FROM or RCPT TO: a dot-atom local part and a domain of labels or
// an address literal. Nothing that could end or extend an SMTP command line passes.
bool is_smtp_address(std::string_view address);

// Errors (French): "Adresse expediteur invalide : {}" (the sender as given),
// "Adresse destinataire invalide : {}" (the first bad entry's email as given, in To, Cc, Bcc order),
// "Enveloppe SMTP invalide : {}" (no recipient at all). Display names are ignored; a recipient
// repeated byte for byte is kept once, at its first place (letter case counts).
std::expected<SmtpEnvelope, std::string> build_smtp_envelope(std::string_view sender,
                                                             const std::vector<AddressEntry>& to,
                                                             const std::vector<AddressEntry>& cc,
                                                             const std::vector<AddressEntry>& bcc);

}  // namespace zx::mail
