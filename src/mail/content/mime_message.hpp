#pragma once
// A raw Internet message read with GMime: its headers, its first text and HTML bodies and its
// other parts, as plain values. Body selection and header rules of the mail client are applied
// by `parse_fetched_message`; this layer only reads.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/address_entry.hpp"

namespace zx::mail {

// A part that is not a body, with its headers as the message gives them.
struct MimeAttachmentPart {
  std::optional<std::string> disposition;           // Content-Disposition type, when the header exists
  std::optional<std::string> disposition_filename;  // its filename parameter, decoded
  std::optional<std::string> content_type_name;     // the name parameter of Content-Type, decoded
  bool has_content_type = false;                    // whether the part has a Content-Type header
  // Lower case, as parsed; without a header, the default of RFC 2045 and 2046: message/rfc822 in a
  // multipart/digest, text/plain elsewhere.
  std::string media_type;
  std::string media_subtype;              // lower case; empty when the header has none
  std::optional<std::string> content_id;  // header value, trimmed; empty when blank
  std::string content;                    // decoded: text in UTF-8, a message's raw bytes
};

struct MimeMessage {
  // From alone may hold one entry with an empty address: the name of a bounce's "MAILER DAEMON <>".
  std::vector<AddressEntry> from, to, cc, bcc, reply_to;
  std::string subject;                          // decoded, trimmed
  std::optional<std::string> message_id;        // header value as written, when present
  std::optional<std::string> in_reply_to;       // header value as written, when present
  std::optional<std::string> references;        // header value as written, when present
  std::optional<std::int64_t> date;             // Unix seconds, UTC
  std::optional<std::string> text_body;         // first text/plain body, UTF-8
  std::optional<std::string> html_body;         // first text/html body, UTF-8
  std::vector<MimeAttachmentPart> attachments;  // depth-first order
};

// GMime's process-wide set-up, run once; every user of GMime calls it first, since GMime's own
// initialisation must not run on two threads at once.
void ensure_gmime();

// None when GMime cannot make a message of the bytes.
std::optional<MimeMessage> read_mime_message(std::string_view raw);

// The ids of an In-Reply-To or References value, in order, as GMime reads them (no brackets).
std::vector<std::string> read_message_id_words(std::string_view header_value);

// Where a raw message's header section really ends. RFC 5322 ends it at the first empty line, but
// real mail has messages with no header at all, or whose headers run into the text with no empty
// line between; GMime then refuses the message or loses its text. Mail readers show that text as
// the body, and so do we.

// The message with an empty line put where its header section ends: before the first line that is
// neither a header field nor the continuation of one. None when the message needs no change (its
// headers end with an empty line, or it ends inside them with nothing after).
std::optional<std::string> close_header_section(std::string_view raw);

}  // namespace zx::mail
