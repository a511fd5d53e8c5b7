/*
 * Defines two flat message records, a field list for each, and two answer types that wrap lists of
 * summaries. A field list pairs a JSON key with a member pointer; write_record_fields walks it
 * from front to back, so its order is the key order of the output. The list also marks which
 * members are columns of the row and which are set afterwards. Nothing ties a list to its struct:
 * a member added to the struct alone compiles and takes part in comparisons, but never reaches the
 * JSON.
 */
#pragma once
// A message as a line of a list (summary) and as the reading pane needs it (detail), and the two
// answers that carry pages of summaries. Only written, never read back.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

// These members all exist in MessageDetailDto too, under the same names and types, but the structs
// share no base. A change to a common member has to be made in both structs and in both field
// lists.
struct MessageSummaryDto {
  std::string id;
  std::string account_id;
  std::string folder_id;
  std::string special_use;
  std::uint32_t imap_uid = 0;  // 0 for a message not yet on the server
  std::string thread_id;
  std::int64_t thread_count = 0;
  // An empty optional is written as null and its key stays in the output; the same holds for
  // sent_at and draft_id.
  std::optional<std::string> message_id_hdr;
  std::string from_name;
  std::string from_email;
  // An empty list is written as [], not as null.
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::string subject;
  std::string snippet;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> sent_at;
  bool is_unread = false;
  bool is_starred = false;
  bool is_pinned = false;
  // Stays false until it is set after the row is read, so a summary serialized before that step
  // says false even for a draft.
  bool is_draft = false;
  std::optional<std::string> draft_id;
  bool has_attachments = false;
  // Filled separately from has_attachments, which comes from the row itself. Until this list is
  // set, a summary can be written with has_attachments true beside an empty array.
  std::vector<AttachmentDto> attachments;
  std::string kelvo_status;  // "none", "queued", "classified" or "error"
  std::int64_t remote_images_count = 0;
  bool remote_images_allowed = false;

  // Compares the unstored members as well, so a record fresh from its row differs from the same
  // record once attachments have been added to it.
  bool operator==(const MessageSummaryDto&) const = default;
};

// Repeats the members of a summary and adds uid_validity, the reply headers, bcc, the bodies, the
// size and kelvo_document_id.
struct MessageDetailDto {
  std::string id;
  std::string account_id;
  std::string folder_id;
  std::string special_use;
  std::uint32_t imap_uid = 0;
  // In IMAP a UID identifies a message only together with the UIDVALIDITY of its folder. Once the
  // server reports another value, the imap_uid above can no longer be relied on to name this
  // message.
  std::uint32_t uid_validity = 0;
  std::string thread_id;
  std::int64_t thread_count = 0;
  std::optional<std::string> message_id_hdr;
  std::optional<std::string> in_reply_to;
  // An empty list gives [], whereas in_reply_to gives null when it is empty.
  std::vector<std::string> references;
  std::string from_name;
  std::string from_email;
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::vector<AddressEntry> bcc;
  std::vector<AddressEntry> reply_to;
  std::string subject;
  std::string snippet;
  std::string body_text;
  // Null when no sanitized HTML is set. body_text is a plain string, so it is written as an empty
  // string when there is no text.
  std::optional<std::string> body_html_sanitized;
  // Written beside the bodies because an empty body_text alone does not tell an empty body from
  // one not fetched.
  bool body_fetched = false;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> sent_at;
  std::int64_t size_bytes = 0;
  bool is_unread = false;
  bool is_starred = false;
  bool is_pinned = false;
  bool is_draft = false;
  std::optional<std::string> draft_id;
  bool has_attachments = false;
  std::vector<AttachmentDto> attachments;
  std::string kelvo_status;
  std::optional<std::string> kelvo_document_id;
  std::int64_t remote_images_count = 0;
  bool remote_images_allowed = false;

  bool operator==(const MessageDetailDto&) const = default;
};

// Every member of a summary, in the record's key order. The unstored ones are set once the row is
// read: the draft flag from the folder's role, the attachments from their own rows.
inline constexpr auto kMessageSummaryFields = std::tuple{
    field("id", &MessageSummaryDto::id),
    field("account_id", &MessageSummaryDto::account_id),
    field("folder_id", &MessageSummaryDto::folder_id),
    field("special_use", &MessageSummaryDto::special_use),
    field("imap_uid", &MessageSummaryDto::imap_uid),
    field("thread_id", &MessageSummaryDto::thread_id),
    field("thread_count", &MessageSummaryDto::thread_count),
    field("message_id_hdr", &MessageSummaryDto::message_id_hdr),
    field("from_name", &MessageSummaryDto::from_name),
    field("from_email", &MessageSummaryDto::from_email),
    field("to", &MessageSummaryDto::to),
    field("cc", &MessageSummaryDto::cc),
    field("subject", &MessageSummaryDto::subject),
    field("snippet", &MessageSummaryDto::snippet),
    field("received_at", &MessageSummaryDto::received_at),
    field("sent_at", &MessageSummaryDto::sent_at),
    field("is_unread", &MessageSummaryDto::is_unread),
    field("is_starred", &MessageSummaryDto::is_starred),
    field("is_pinned", &MessageSummaryDto::is_pinned),
    unstored_field("is_draft", &MessageSummaryDto::is_draft),
    unstored_field("draft_id", &MessageSummaryDto::draft_id),
    field("has_attachments", &MessageSummaryDto::has_attachments),
    unstored_field("attachments", &MessageSummaryDto::attachments),
    field("kelvo_status", &MessageSummaryDto::kelvo_status),
    field("remote_images_count", &MessageSummaryDto::remote_images_count),
    field("remote_images_allowed", &MessageSummaryDto::remote_images_allowed),
};

// Every member of a detail, in the record's key order; unstored as in a summary.
inline constexpr auto kMessageDetailFields = std::tuple{
    field("id", &MessageDetailDto::id),
    field("account_id", &MessageDetailDto::account_id),
    field("folder_id", &MessageDetailDto::folder_id),
    field("special_use", &MessageDetailDto::special_use),
    field("imap_uid", &MessageDetailDto::imap_uid),
    field("uid_validity", &MessageDetailDto::uid_validity),
    field("thread_id", &MessageDetailDto::thread_id),
    field("thread_count", &MessageDetailDto::thread_count),
    field("message_id_hdr", &MessageDetailDto::message_id_hdr),
    field("in_reply_to", &MessageDetailDto::in_reply_to),
    field("references", &MessageDetailDto::references),
    field("from_name", &MessageDetailDto::from_name),
    field("from_email", &MessageDetailDto::from_email),
    field("to", &MessageDetailDto::to),
    field("cc", &MessageDetailDto::cc),
    field("bcc", &MessageDetailDto::bcc),
    field("reply_to", &MessageDetailDto::reply_to),
    field("subject", &MessageDetailDto::subject),
    field("snippet", &MessageDetailDto::snippet),
    field("body_text", &MessageDetailDto::body_text),
    field("body_html_sanitized", &MessageDetailDto::body_html_sanitized),
    field("body_fetched", &MessageDetailDto::body_fetched),
    field("received_at", &MessageDetailDto::received_at),
    field("sent_at", &MessageDetailDto::sent_at),
    field("size_bytes", &MessageDetailDto::size_bytes),
    field("is_unread", &MessageDetailDto::is_unread),
    field("is_starred", &MessageDetailDto::is_starred),
    field("is_pinned", &MessageDetailDto::is_pinned),
    unstored_field("is_draft", &MessageDetailDto::is_draft),
    unstored_field("draft_id", &MessageDetailDto::draft_id),
    field("has_attachments", &MessageDetailDto::has_attachments),
    unstored_field("attachments", &MessageDetailDto::attachments),
    field("kelvo_status", &MessageDetailDto::kelvo_status),
    field("kelvo_document_id", &MessageDetailDto::kelvo_document_id),
    field("remote_images_count", &MessageDetailDto::remote_images_count),
    field("remote_images_allowed", &MessageDetailDto::remote_images_allowed),
};

// `total` is the number of items answered, not the number of messages that match.
struct MessagePageDto {
  std::vector<MessageSummaryDto> items;
  // The serializer writes this value as it stands and does not count the items, so whoever fills
  // the page must set it: three items with the default left in place give "total":0.
  std::uint64_t total = 0;
};

// The members of MessagePageDto plus the latency, written in the order items, total, latency_ms.
struct SearchResultDto {
  std::vector<MessageSummaryDto> items;
  std::uint64_t total = 0;
  double latency_ms = 0;  // elapsed seconds times 1000, with its fraction
};

// Gives a JSON value rather than text, so that it can be nested: the page and search serializers
// apply it to each of their items.
core::json::Ordered serialize_message_summary_dto(const MessageSummaryDto& message);
core::json::Ordered serialize_message_detail_dto(const MessageDetailDto& message);

// The whole answers of the list and search commands.
std::string serialize_message_page_dto(const MessagePageDto& page);
std::string serialize_search_result_dto(const SearchResultDto& result);

}  // namespace zx::mail
