/*
 * Deletes an account's custom folder rows by server name, one statement per name inside a single
 * transaction, and adds up the rows removed.
 */
#include "mail/store/unselectable_folders.hpp"

namespace zx::mail {

StoreResult<std::int64_t> remove_unselectable_folders(const MailDb& db, std::string_view account_id,
                                                      std::span<const std::string> remote_names) {
  // Nothing to remove: the database is not touched.
  if (remote_names.empty()) return 0;
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::int64_t> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    std::int64_t removed = 0;
    for (const std::string& name : remote_names) {
      auto gone = execute(c,
                          "DELETE FROM folders WHERE account_id = ?1 AND remote_name = ?2"
                          " AND special_use = 'custom'",
                          account_id, name);
      if (!gone) return std::unexpected(gone.error());
      // A name given twice matches no row the second time and adds 0.
      removed += *gone;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return removed;
  });
}

}  // namespace zx::mail
