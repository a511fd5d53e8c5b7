#include "mail/store/mail_db.hpp"

#include "mail/store/schema_v1.hpp"
#include "mail/store/search/bm25_with_size.hpp"
#include "mail/store/search/fts_merge_policy.hpp"

namespace zx::mail {

std::span<const core::Migration> mail_migrations() {
  static const core::Migration migrations[] = {{schema_v1_sql(), 1}};
  return migrations;
}

std::expected<core::Connection, core::DbError> open_mail_database(const std::filesystem::path& path) {
  auto connection = core::open_database(path, mail_migrations());
  if (!connection) return connection;
  // The file is whole without them: one that cannot be made now (a full disk) leaves the queries
  // slower, and the next opening tries again.
  (void)connection->exec(schema_v1_later_indexes_sql());
  if (auto merged = apply_fts_merge_policy(*connection); !merged) {
    return std::unexpected(core::DbError::sqlite(merged.error()));
  }
  if (auto ranked = register_bm25_with_size(*connection); !ranked) {
    return std::unexpected(core::DbError::sqlite(ranked.error()));
  }
  return connection;
}

StoreResult<MailDbGuard> lock_mail_db(const MailDb& db) {
  MailDbGuard guard(db.shared_);
  if (db.shared_->poisoned) return std::unexpected(std::string(kPoisonedMailDbText));
  return guard;
}

}  // namespace zx::mail
