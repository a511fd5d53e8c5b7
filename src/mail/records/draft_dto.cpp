/*
 * Writes a draft from kDraftFields; its addresses and attachments are nested through their
 * json_value overloads.
 */
#include "mail/records/draft_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_draft_dto(const DraftDto& d) {
  return write_record_fields(d, kDraftFields);
}

}  // namespace zx::mail
