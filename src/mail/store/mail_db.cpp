#include "mail/store/mail_db.hpp"

#include <fmt/format.h>

#include "mail/store/journal/journal_schema.hpp"
#include "mail/store/schema_v1.hpp"
#include "mail/store/search/bm25_with_size.hpp"
#include "mail/store/search/fts_merge_policy.hpp"

namespace zx::mail {

std::span<const core::Migration> mail_migrations() {
  static const core::Migration migrations[] = {{schema_v1_sql(), 1}};
  return migrations;
}

namespace {

// A table that is not there (one made at the opening, which a full disk kept from being made) has
// nothing to add: it is made whole with its columns when it can be.
core::SqliteResult<bool> has_column(core::Connection& connection, const LaterColumn& column) {
  auto statement =
      connection.prepare("SELECT COUNT(*) = 0 OR COALESCE(SUM(name = ?2), 0) > 0 FROM pragma_table_info(?1)");
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(column.table, column.name);
  auto found = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0); });
  if (!found) return std::unexpected(found.error());
  return found->has_value() && **found != 0;
}

core::SqliteResult<bool> any_column_missing(core::Connection& connection) {
  for (const LaterColumn& column : schema_v1_later_columns()) {
    auto present = has_column(connection, column);
    if (!present) return std::unexpected(present.error());
    if (!*present) return true;
  }
  return false;
}

core::SqliteResult<void> add_column(core::Connection& connection, const LaterColumn& column) {
  auto added = connection.exec(
      fmt::format("ALTER TABLE {} ADD COLUMN {} {}", column.table, column.name, column.definition));
  if (!added || column.then.empty()) return added;
  return connection.exec(column.then);
}

// Looked for first without a lock, so that an opening of a file that has them writes nothing; added
// under a write lock, so that two openings of the same file never both add one.
core::SqliteResult<void> add_missing_columns(core::Connection& connection) {
  auto missing = any_column_missing(connection);
  if (!missing) return std::unexpected(missing.error());
  if (!*missing) return {};
  auto step = connection.exec("BEGIN IMMEDIATE");
  for (const LaterColumn& column : schema_v1_later_columns()) {
    if (!step) break;
    auto present = has_column(connection, column);
    if (!present)
      step = std::unexpected(present.error());
    else if (!*present)
      step = add_column(connection, column);
  }
  if (step) step = connection.exec("COMMIT");
  if (!step) core::rollback_if_open(connection);
  return step;
}

}  // namespace

std::expected<core::Connection, core::DbError> open_mail_database(const std::filesystem::path& path) {
  auto connection = core::open_database(path, mail_migrations());
  if (!connection) return connection;
  // The file is whole without them: one that cannot be made now (a full disk) leaves the queries
  // slower, and the next opening tries again. First, so that a table made here has its later columns.
  (void)connection->exec(schema_v1_later_indexes_sql());
  // Unlike the indexes, the store's statements need them.
  if (auto added = add_missing_columns(*connection); !added) {
    return std::unexpected(core::DbError::sqlite(added.error()));
  }
  // After the columns: a journal a build before wrote is read with them.
  if (auto journal = open_journal(*connection); !journal) {
    return std::unexpected(core::DbError::sqlite(journal.error()));
  }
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
