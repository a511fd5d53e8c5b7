#include "mail/records/draft_dto.hpp"

#include "mail/records/json_lists.hpp"

namespace zx::mail {

using core::json::or_null;

core::json::Ordered serialize_draft_dto(const DraftDto& d) {
  return {{"id", d.id},
          {"account_id", d.account_id},
          {"reply_to_message_id", or_null(d.reply_to_message_id)},
          {"compose_mode", d.compose_mode},
          {"to", address_list_array(d.to)},
          {"cc", address_list_array(d.cc)},
          {"bcc", address_list_array(d.bcc)},
          {"subject", d.subject},
          {"body_html", d.body_html},
          {"body_text", d.body_text},
          {"attachments", attachment_list_array(d.attachments)},
          {"signature_id", or_null(d.signature_id)},
          {"updated_at", d.updated_at}};
}

}  // namespace zx::mail
