#include "mail/records/signature_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_signature_dto(const SignatureDto& s) {
  return {{"id", s.id},
          {"account_id", core::json::or_null(s.account_id)},
          {"name", s.name},
          {"body_html", s.body_html},
          {"body_text", s.body_text},
          {"is_default_new", s.is_default_new},
          {"is_default_reply", s.is_default_reply}};
}

}  // namespace zx::mail
