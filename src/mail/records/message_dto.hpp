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

namespace zx::mail {

struct MessageSummaryDto {
  std::string id;
  std::string account_id;
  std::string folder_id;
  std::string special_use;
  std::uint32_t imap_uid = 0;  // 0 for a message not yet on the server
  std::string thread_id;
  std::int64_t thread_count = 0;
  std::optional<std::string> message_id_hdr;
  std::string from_name;
  std::string from_email;
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::string subject;
  std::string snippet;
  std::int64_t received_at = 0;
  std::optional<std::int64_t> sent_at;
  bool is_unread = false;
  bool is_starred = false;
  bool is_pinned = false;
  bool is_draft = false;
  std::optional<std::string> draft_id;
  bool has_attachments = false;
  std::vector<AttachmentDto> attachments;
  std::string kelvo_status;  // "none", "queued", "classified" or "error"
  std::int64_t remote_images_count = 0;
  bool remote_images_allowed = false;

  bool operator==(const MessageSummaryDto&) const = default;
};

struct MessageDetailDto {
  std::string id;
  std::string account_id;
  std::string folder_id;
  std::string special_use;
  std::uint32_t imap_uid = 0;
  std::uint32_t uid_validity = 0;
  std::string thread_id;
  std::int64_t thread_count = 0;
  std::optional<std::string> message_id_hdr;
  std::optional<std::string> in_reply_to;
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
  std::optional<std::string> body_html_sanitized;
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

// `total` is the number of items answered, not the number of messages that match.
struct MessagePageDto {
  std::vector<MessageSummaryDto> items;
  std::uint64_t total = 0;
};

struct SearchResultDto {
  std::vector<MessageSummaryDto> items;
  std::uint64_t total = 0;
  double latency_ms = 0;  // elapsed seconds times 1000, with its fraction
};

core::json::Ordered serialize_message_summary_dto(const MessageSummaryDto& message);
core::json::Ordered serialize_message_detail_dto(const MessageDetailDto& message);

// The whole answers of the list and search commands.
std::string serialize_message_page_dto(const MessagePageDto& page);
std::string serialize_search_result_dto(const SearchResultDto& result);

}  // namespace zx::mail
