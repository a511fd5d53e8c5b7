#pragma once
// The one RFC 5322 message a queued send stores and later sends unchanged, built from the composer's
// fields. Its Date and Message-ID are fixed here, at queueing time, not when it leaves.
//
// Pure apart from the clock (Date) and a new UUID (Message-ID): no store, file or network. Any
// thread; nothing shared. Failures are the French texts the send command shows to the user.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/address_entry.hpp"

namespace zx::mail {

// Summed over the bytes of all attachments of one message (35 x 1,048,576); exactly this passes.
inline constexpr std::uint64_t kMaxOutgoingAttachmentBytes = 36'700'160;

inline constexpr std::string_view kOutgoingUserAgent = "ZerbanixMail/2.0.1";

// Used for the Message-ID only when the sender's address yields no domain.
inline constexpr std::string_view kFallbackMessageIdDomain = "zerbanix-mail.local";

struct OutgoingAttachment {
  std::string file_name;  // written as given (RFC 2231-encoded when needed)
  std::string mime_type;  // "application/octet-stream" is written when this is not a media type
  std::string bytes;
};

struct OutgoingMessage {
  AddressEntry sender;
  std::vector<AddressEntry> to, cc;
  // Checked like the others but never written: they receive the message through the SMTP envelope.
  std::vector<AddressEntry> bcc;
  std::string subject;
  std::string body_text;  // empty when the composer gave none
  std::string body_html;  // empty when the composer gave none; written as given, not sanitised
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::vector<OutgoingAttachment> attachments;  // in the order they appear
};

struct BuiltMessage {
  std::string message_id;  // the Message-ID header value, angle brackets included
  std::string raw;         // the whole message, CRLF line ends
};

// Headers in this order: From, Message-ID, User-Agent, Subject (always, also empty), To, Cc,
// In-Reply-To, References (each only when it has a value; an id too long to stand on a line of its
// own is left out of both), MIME-Version, Date; then the body: a multipart/alternative of text/plain
// and text/html (both UTF-8), inside a multipart/mixed followed by one attachment part per attachment
// when there are any. A missing text body is " "; a missing HTML body is the text body escaped into a
// minimal page.
//
// Failures, first one wins: "Indiquez au moins un destinataire avant l'envoi.", "La taille totale
// des pieces jointes depasse la limite de 35 Mo.", "Adresse e-mail invalide : {address}" (sender,
// then To, Cc and Bcc in order), "Construction MIME echouee : {}" or "Construction MIME avec pieces
// jointes echouee : {}".
std::expected<BuiltMessage, std::string> build_outgoing_message(const OutgoingMessage& message);

// "<{uuid v7}@{domain}>": the domain is what follows the first "@" of the address as given (up to a
// next "@"), trimmed, letter case kept; `kFallbackMessageIdDomain` when that is blank or absent.
std::string new_outgoing_message_id(std::string_view sender_email);

}  // namespace zx::mail
