#include "mail/records/contact_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_contact_dto(const ContactDto& c) {
  return {{"id", c.id},
          {"account_id", core::json::or_null(c.account_id)},
          {"email", c.email},
          {"display_name", c.display_name},
          {"company", c.company},
          {"phone", c.phone},
          {"notes", c.notes},
          {"source", c.source},
          {"send_count", c.send_count},
          {"is_vip", c.is_vip},
          {"allow_remote_images", c.allow_remote_images}};
}

}  // namespace zx::mail
