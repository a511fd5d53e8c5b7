#pragma once
// A saved draft. Only written, never read back: saving takes separate arguments.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json/writer.hpp"
#include "mail/records/address_entry.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/records/record_fields.hpp"

namespace zx::mail {

struct DraftDto {
  std::string id;
  std::string account_id;
  std::optional<std::string> reply_to_message_id;
  std::string compose_mode;  // "new", "reply", "reply_all" or "forward"
  std::vector<AddressEntry> to;
  std::vector<AddressEntry> cc;
  std::vector<AddressEntry> bcc;
  std::string subject;
  std::string body_html;
  std::string body_text;
  std::vector<AttachmentDto> attachments;
  std::optional<std::string> signature_id;
  // The thread headers a reply will be sent with, so that a draft restored from the outbox answers
  // the same message.
  std::optional<std::string> in_reply_to;
  std::vector<std::string> references;
  std::int64_t updated_at = 0;

  bool operator==(const DraftDto&) const = default;
};

// Every member, in the record's key order.
inline constexpr auto kDraftFields = std::tuple{
    field("id", &DraftDto::id),
    field("account_id", &DraftDto::account_id),
    field("reply_to_message_id", &DraftDto::reply_to_message_id),
    field("compose_mode", &DraftDto::compose_mode),
    field("to", &DraftDto::to),
    field("cc", &DraftDto::cc),
    field("bcc", &DraftDto::bcc),
    field("subject", &DraftDto::subject),
    field("body_html", &DraftDto::body_html),
    field("body_text", &DraftDto::body_text),
    field("attachments", &DraftDto::attachments),
    field("signature_id", &DraftDto::signature_id),
    field("in_reply_to", &DraftDto::in_reply_to),
    field("references", &DraftDto::references),
    field("updated_at", &DraftDto::updated_at),
};

core::json::Ordered serialize_draft_dto(const DraftDto& draft);

}  // namespace zx::mail
