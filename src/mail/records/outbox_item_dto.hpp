#pragma once
// One message of the outbox queue. Only written: as a record in command answers, and as a value
// with sorted keys inside the "mail:outbox-updated" event payload.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

struct OutboxItemDto {
  std::string id;
  std::string account_id;
  std::optional<std::string> draft_id;
  std::string message_id_hdr;
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::vector<AddressEntry> bcc;
  std::string subject;
  std::string body_html;
  std::string body_text;
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::vector<AttachmentDto> attachments;
  std::string raw_rfc5322_relpath;
  std::string status;  // "undo_wait", "pending", "sending", "sent", "failed" or "cancelled"
  std::int64_t attempts = 0;
  std::int64_t max_attempts = 0;
  std::int64_t next_retry_at = 0;
  std::optional<std::string> last_error_fr;
  bool appended_to_sent = false;
  std::optional<std::int64_t> sent_at;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;

  bool operator==(const OutboxItemDto&) const = default;
};

// Every member, in the record's key order and the outbox row's column order.
inline constexpr auto kOutboxItemFields = std::tuple{
    field("id", &OutboxItemDto::id),
    field("account_id", &OutboxItemDto::account_id),
    field("draft_id", &OutboxItemDto::draft_id),
    field("message_id_hdr", &OutboxItemDto::message_id_hdr),
    field("to", &OutboxItemDto::to),
    field("cc", &OutboxItemDto::cc),
    field("bcc", &OutboxItemDto::bcc),
    field("subject", &OutboxItemDto::subject),
    field("body_html", &OutboxItemDto::body_html),
    field("body_text", &OutboxItemDto::body_text),
    field("in_reply_to", &OutboxItemDto::in_reply_to),
    field("references", &OutboxItemDto::references),
    field("attachments", &OutboxItemDto::attachments),
    field("raw_rfc5322_relpath", &OutboxItemDto::raw_rfc5322_relpath),
    field("status", &OutboxItemDto::status),
    field("attempts", &OutboxItemDto::attempts),
    field("max_attempts", &OutboxItemDto::max_attempts),
    field("next_retry_at", &OutboxItemDto::next_retry_at),
    field("last_error_fr", &OutboxItemDto::last_error_fr),
    field("appended_to_sent", &OutboxItemDto::appended_to_sent),
    field("sent_at", &OutboxItemDto::sent_at),
    field("created_at", &OutboxItemDto::created_at),
    field("updated_at", &OutboxItemDto::updated_at),
};

core::json::Ordered serialize_outbox_item_dto(const OutboxItemDto& item);
// The same members and values, keys sorted (nested addresses and attachments too).
nlohmann::json serialize_outbox_item_value(const OutboxItemDto& item);

}  // namespace zx::mail
