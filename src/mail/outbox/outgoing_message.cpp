/*
 * Checks a composed message and drives an OutgoingMimeBuilder to turn it into the bytes to send.
 * The cheap refusals come first (no recipient, attachments too large, bad sender), then the
 * headers are set one by one, then the body tree is built and written. Headers come out in the
 * order of the calls in build_outgoing_message, so moving a call moves its header. Steps that can
 * fail hand back their error text as an unexpected value, and the half-filled builder is dropped
 * with it.
 */
#include "mail/outbox/outgoing_message.hpp"

#include <fmt/format.h>

#include <limits>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/content/char_filters.hpp"
#include "mail/outbox/outgoing_mime.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kNoRecipientText = "Indiquez au moins un destinataire avant l'envoi.";
constexpr std::string_view kTooLargeText = "La taille totale des pieces jointes depasse la limite de 35 Mo.";

std::uint64_t total_attachment_bytes(const std::vector<OutgoingAttachment>& attachments) {
  std::uint64_t total = 0;
  for (const OutgoingAttachment& attachment : attachments) {
    const std::uint64_t size = attachment.bytes.size();
    // Adding could wrap round past the largest 64-bit value, so the sum stops there instead. The
    // test subtracts from the maximum and so cannot overflow itself, and a capped total is still
    // above the size limit.
    total = size > std::numeric_limits<std::uint64_t>::max() - total
                ? std::numeric_limits<std::uint64_t>::max()
                : total + size;
  }
  return total;
}

// Without a kind (Bcc) the mailboxes are checked like the others but never written.
std::expected<void, std::string> add_recipients(OutgoingMimeBuilder& builder,
                                                std::optional<RecipientKind> kind,
                                                const std::vector<AddressEntry>& entries) {
  for (const AddressEntry& entry : entries) {
    auto mailbox = build_mailbox(entry);
    // The first bad address ends the loop. Mailboxes before it may already be in the builder, so
    // the caller must give the whole message up.
    if (!mailbox) return std::unexpected(std::move(mailbox.error()));
    if (kind) builder.add_recipient(*kind, *mailbox);
  }
  return {};
}

// The longest line SMTP servers take (RFC 5322 2.1.1); past it they answer "500 Line too long".
constexpr std::size_t kLongestLine = 998;

// A message id is never folded: one that cannot stand on a line after "In-Reply-To: " would make the
// reply a message no server takes, on every attempt. Such an id is left out of both thread headers (the
// same ids in both); the reply still joins its thread through the others.
bool fits_a_line(std::string_view id) {
  // The field name with its colon and blank takes 13 characters, so an id of 985 passes and one of
  // 986 does not. "References: " is one shorter, so the same test holds there.
  return std::string_view("In-Reply-To: ").size() + id.size() <= kLongestLine;
}

void set_thread_headers(OutgoingMimeBuilder& builder, const OutgoingMessage& message) {
  if (message.in_reply_to && !core::is_blank(*message.in_reply_to)) {
    const std::string id = strip_header_breaks(core::trim(*message.in_reply_to));
    if (fits_a_line(id)) builder.set_raw_header("In-Reply-To", id);
  }
  std::string references;
  for (const std::string& id : clean_header_values(message.references)) {
    if (!fits_a_line(id)) continue;
    // The blank between ids also gives the builder a place to fold; without it, two ids would run
    // together into one unbreakable text.
    if (!references.empty()) references += ' ';
    references += id;
  }
  if (!references.empty()) builder.set_raw_header("References", references);
}

OutgoingPart alternative_body(const OutgoingMessage& message) {
  const std::string text = core::is_blank(message.body_text) ? std::string(" ") : message.body_text;
  // The page is built from `text`, after the blank was put in, so both parts agree. The reverse is
  // not done: a message with only HTML gets a plain part of one blank.
  const std::string html =
      core::is_blank(message.body_html)
          ? "<!doctype html><html><body><p>" + core::html_from_plain_text(text) + "</p></body></html>"
          : message.body_html;
  // Readers take the last alternative they can show, so the HTML part must come after the plain
  // one.
  return OutgoingPart::multipart("alternative",
                                 {OutgoingPart::text("plain", text), OutgoingPart::text("html", html)});
}

OutgoingPart message_body(const OutgoingMessage& message) {
  OutgoingPart alternative = alternative_body(message);
  if (message.attachments.empty()) return alternative;
  std::vector<OutgoingPart> parts{std::move(alternative)};
  for (const OutgoingAttachment& attachment : message.attachments) {
    parts.push_back(OutgoingPart::attachment(attachment.file_name,
                                             outgoing_content_type(attachment.mime_type), attachment.bytes));
  }
  return OutgoingPart::multipart("mixed", parts);
}

}  // namespace

std::string new_outgoing_message_id(std::string_view sender_email) {
  std::string_view domain;
  if (const std::size_t at = sender_email.find('@'); at != std::string_view::npos) {
    const std::string_view rest = sender_email.substr(at + 1);
    // With "a@b@c", `rest` is "b@c" and the domain is "b"; without a second "@", find gives npos
    // and substr keeps all of `rest`.
    domain = core::trim(rest.substr(0, rest.find('@')));
  }
  if (domain.empty()) domain = kFallbackMessageIdDomain;
  return fmt::format("<{}@{}>", core::uuid_v7(), domain);
}

std::expected<BuiltMessage, std::string> build_outgoing_message(const OutgoingMessage& message) {
  if (message.to.empty() && message.cc.empty() && message.bcc.empty())
    return std::unexpected(std::string(kNoRecipientText));
  if (total_attachment_bytes(message.attachments) > kMaxOutgoingAttachmentBytes)
    return std::unexpected(std::string(kTooLargeText));
  auto sender = build_mailbox(message.sender);
  if (!sender) return std::unexpected(std::move(sender.error()));
  std::string message_id = new_outgoing_message_id(message.sender.email);

  OutgoingMimeBuilder builder;
  builder.set_from(*sender);
  builder.set_raw_header("Message-ID", message_id);
  builder.set_raw_header("User-Agent", kOutgoingUserAgent);
  builder.set_subject(strip_header_breaks(message.subject));
  if (auto to = add_recipients(builder, RecipientKind::To, message.to); !to)
    return std::unexpected(to.error());
  if (auto cc = add_recipients(builder, RecipientKind::Cc, message.cc); !cc)
    return std::unexpected(cc.error());
  if (auto bcc = add_recipients(builder, std::nullopt, message.bcc); !bcc)
    return std::unexpected(bcc.error());
  set_thread_headers(builder, message);
  builder.set_version_and_date(core::now_unix());

  auto raw = builder.write(message_body(message));
  if (!raw) {
    const std::string_view prefix = message.attachments.empty()
                                        ? "Construction MIME echouee : "
                                        : "Construction MIME avec pieces jointes echouee : ";
    return std::unexpected(std::string(prefix) + raw.error());
  }
  return BuiltMessage{std::move(message_id), std::move(*raw)};
}

}  // namespace zx::mail
