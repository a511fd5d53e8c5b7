/*
 * Writes a signature as a JSON object from its field list.
 */
#include "mail/records/signature_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_signature_dto(const SignatureDto& s) {
  return write_record_fields(s, kSignatureFields);
}

}  // namespace zx::mail
