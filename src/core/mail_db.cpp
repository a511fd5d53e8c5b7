/*
 * Takes the database's guard before reading its poisoned flag, and refuses when set.
 */
#include "core/mail_db.hpp"

namespace zx::core {

StoreResult<MailDbGuard> lock_mail_db(const MailDb& db) {
  MailDbGuard guard(db.shared_);
  if (db.shared_->poisoned) return std::unexpected(std::string(kPoisonedMailDbText));
  return guard;
}

}  // namespace zx::core
