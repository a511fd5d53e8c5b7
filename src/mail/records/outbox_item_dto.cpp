#include "mail/records/outbox_item_dto.hpp"

#include "mail/records/json_lists.hpp"

namespace zx::mail {

using core::json::or_null;

core::json::Ordered serialize_outbox_item_dto(const OutboxItemDto& o) {
  return {{"id", o.id},
          {"account_id", o.account_id},
          {"draft_id", or_null(o.draft_id)},
          {"message_id_hdr", o.message_id_hdr},
          {"to", address_list_array(o.to)},
          {"cc", address_list_array(o.cc)},
          {"bcc", address_list_array(o.bcc)},
          {"subject", o.subject},
          {"body_html", o.body_html},
          {"body_text", o.body_text},
          {"in_reply_to", or_null(o.in_reply_to)},
          {"references", string_list_array(o.references)},
          {"attachments", attachment_list_array(o.attachments)},
          {"raw_rfc5322_relpath", o.raw_rfc5322_relpath},
          {"status", o.status},
          {"attempts", o.attempts},
          {"max_attempts", o.max_attempts},
          {"next_retry_at", o.next_retry_at},
          {"last_error_fr", or_null(o.last_error_fr)},
          {"appended_to_sent", o.appended_to_sent},
          {"sent_at", or_null(o.sent_at)},
          {"created_at", o.created_at},
          {"updated_at", o.updated_at}};
}

nlohmann::json serialize_outbox_item_value(const OutboxItemDto& item) {
  // A sorted-key value holds sorted-key values all the way down, so converting the record is enough.
  return nlohmann::json(serialize_outbox_item_dto(item));
}

}  // namespace zx::mail
