/*
 * Writes a contact by walking kContactFields, so a member missing from that list is left out of
 * the JSON.
 */
#include "mail/records/contact_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_contact_dto(const ContactDto& c) {
  return write_record_fields(c, kContactFields);
}

}  // namespace zx::mail
