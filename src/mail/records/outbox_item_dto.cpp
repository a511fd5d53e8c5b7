#include "mail/records/outbox_item_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_outbox_item_dto(const OutboxItemDto& o) {
  return write_record_fields(o, kOutboxItemFields);
}

nlohmann::json serialize_outbox_item_value(const OutboxItemDto& item) {
  // A sorted-key value holds sorted-key values all the way down, so converting the record is enough.
  return nlohmann::json(serialize_outbox_item_dto(item));
}

}  // namespace zx::mail
