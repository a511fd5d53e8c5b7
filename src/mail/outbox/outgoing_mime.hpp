#pragma once
// The GMime side of an outgoing message: headers in the order they are set, parts, and the written
// bytes with CRLF line ends. Only the message builder uses it. Header words and display names are
// encoded and folded here (`outgoing_header`): GMime's own encoder writes a long run of text without
// blanks, a name in Chinese characters, as one encoded word past RFC 2047's limit. File names are encoded by
// GMime (RFC 2231) with UTF-8, its continuations already short. Text parts take the transfer encoding
// GMime finds best for 7-bit transport, attachments are always base64 so their bytes travel exactly.
//
// One builder belongs to one thread for its life; separate builders may run on separate threads.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mail/outbox/outgoing_mailbox.hpp"

namespace zx::mail {

enum class RecipientKind { To, Cc };

// One MIME part; owned by whoever holds it, shared into the multipart that adds it.
class OutgoingPart {
 public:
  // text/plain or text/html with charset utf-8; `text` is UTF-8.
  static OutgoingPart text(std::string_view subtype, std::string_view text);
  // Content-Disposition attachment with the file name; `content_type` must already be a checked
  // media type (see `outgoing_content_type`).
  static OutgoingPart attachment(std::string_view file_name, std::string_view content_type,
                                 std::string_view bytes);
  static OutgoingPart multipart(std::string_view subtype, const std::vector<OutgoingPart>& parts);

  void* object() const { return object_.get(); }

 private:
  explicit OutgoingPart(void* object);
  std::shared_ptr<void> object_;
};

// `mime_type` when it is "type/subtype" of RFC 2045 tokens (parameters after ";" kept), else
// "application/octet-stream".
std::string outgoing_content_type(std::string_view mime_type);

class OutgoingMimeBuilder {
 public:
  OutgoingMimeBuilder();

  // Here and in `add_recipient`, a domain of other than ASCII characters is written in its IDNA form.
  void set_from(const Mailbox& mailbox);
  // Written as given, with no further encoding, folded before white space on long lines. The value
  // must hold no line break.
  void set_raw_header(std::string_view name, std::string_view value);
  void set_subject(std::string_view subject);
  // Mailboxes of one kind share one header, in the order added.
  void add_recipient(RecipientKind kind, const Mailbox& mailbox);
  // MIME-Version: 1.0, then Date at `unix_seconds` in the local time zone.
  void set_version_and_date(std::int64_t unix_seconds);

  // The message with `body` as its MIME part, or GMime's failure text.
  std::expected<std::string, std::string> write(const OutgoingPart& body);

 private:
  void write_header(std::string_view name, const std::string& folded);

  std::shared_ptr<void> message_;
  std::vector<Mailbox> to_, cc_;
};

}  // namespace zx::mail
