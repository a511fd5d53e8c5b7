/*
 * Writes an account as ordered JSON, its keys following kAccountFields.
 */
#include "mail/records/account_dto.hpp"

namespace zx::mail {

core::json::Ordered serialize_account_dto(const AccountDto& a) {
  return write_record_fields(a, kAccountFields);
}

}  // namespace zx::mail
