/*
 * Opens an SQLite file and brings its schema up to date. open_database first gets a configured
 * connection from apply_connection_pragmas, then hands it to run_migrations, which compares the
 * file's user_version with the list and applies what is missing. Each step stops at its first
 * error and passes it up as a DbError, which db_error_message turns into text.
 */
#include "core/db.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include "core/fs_safe.hpp"

namespace zx::core {
namespace {

// NOMUTEX leaves out SQLite's locking around a connection, so two threads must not use the same
// one at once.
constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);

// SQLite gives the WAL and shared-memory files the mode of the database file, so creating the file
// 0600 ourselves keeps all three private. A URI name is left to SQLite.
void create_private_file(const std::filesystem::path& path) {
  if (path.native().starts_with("file:")) return;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// Runs the batch, the version change and the commit as a chain in which each link runs only if the
// previous one succeeded. user_version is part of the database file and so follows the
// transaction. The batch must not contain BEGIN or COMMIT of its own: the first would fail inside
// this transaction, the second would end it early.
std::expected<void, DbError> apply_migration(Connection& connection, const Migration& migration) {
  auto step = connection.exec("BEGIN DEFERRED");
  if (step) step = connection.exec(migration.sql);
  if (step) step = connection.exec(fmt::format("PRAGMA user_version = {};", migration.version));
  if (step) step = connection.exec("COMMIT");
  if (step) return {};
  // Neither the entry's objects nor its version may remain.
  rollback_if_open(connection);
  // step still holds the first failure, not the outcome of the rollback.
  return std::unexpected(DbError::sqlite(step.error()));
}

}  // namespace

std::string db_error_message(const DbError& error) {
  switch (error.kind) {
    case DbError::Kind::Sqlite:
      return fmt::format("erreur SQLite : {}", error.detail);
    case DbError::Kind::FileSystem:
      return fmt::format("erreur systeme de fichiers : {}", error.detail);
    case DbError::Kind::InvalidMigrationOrder:
      return fmt::format("ordre de migration invalide : attendu version {}, trouve {}", error.first,
                         error.second);
    case DbError::Kind::SchemaTooNew:
      return fmt::format("version de schema trop recente ({}) pour cette application (max supporte : {})",
                         error.first, error.second);
  }
  return error.detail;
}

std::expected<Connection, DbError> apply_connection_pragmas(const std::filesystem::path& path) {
  if (const auto parent = path.parent_path(); !parent.empty()) {
    if (auto made = create_private_dirs(parent); !made) {
      return std::unexpected(DbError{DbError::Kind::FileSystem, made.error().detail, 0, 0});
    }
  }
  // Must come before the open, or SQLite would create the file with its default mode.
  create_private_file(path);
  auto connection = Connection::open(path.string(), kOpenFlags);
  if (!connection) return std::unexpected(DbError::sqlite(connection.error()));
  sqlite3_extended_result_codes(connection->handle(), 1);
  // Set before the switch to WAL, which may itself have to wait for another connection's lock.
  sqlite3_busy_timeout(connection->handle(), kBusyTimeoutMs);
  if (auto wal = connection->exec("PRAGMA journal_mode = WAL;"); !wal) {
    return std::unexpected(DbError::sqlite(wal.error()));
  }
  // These run outside any transaction, as they must: SQLite ignores a change of foreign_keys
  // inside one. Migrations therefore run with foreign keys enforced.
  if (auto pragmas = connection->exec(kConnectionPragmas); !pragmas) {
    return std::unexpected(DbError::sqlite(pragmas.error()));
  }
  if (auto checkpoint = connection->exec(kCheckpointPragma); !checkpoint) {
    return std::unexpected(DbError::sqlite(checkpoint.error()));
  }
  return std::move(*connection);
}

SqliteResult<std::uint32_t> read_user_version(Connection& connection) {
  auto statement = connection.prepare("PRAGMA user_version");
  if (!statement) return std::unexpected(statement.error());
  auto version = first_row(*statement, [](RowReader& row) { return row.integer(0); });
  if (!version) return std::unexpected(version.error());
  const std::int64_t value = version->value_or(0);
  // SQLite stores user_version as a signed 32-bit number, so a file can hold a negative one; it is
  // refused here instead of wrapping to a huge version.
  if (value < 0 || value > std::int64_t{UINT32_MAX}) {
    return std::unexpected(
        SqliteError{SQLITE_RANGE, fmt::format("Integer {} out of range at index 0", value)});
  }
  return static_cast<std::uint32_t>(value);
}

std::expected<std::uint32_t, DbError> run_migrations(Connection& connection,
                                                     std::span<const Migration> migrations) {
  // The whole list is checked before the file is read: versions must be 1, 2, 3 and so on without
  // gaps, which lets its length serve as the highest supported version.
  for (std::size_t i = 0; i < migrations.size(); ++i) {
    const auto expected = static_cast<std::uint32_t>(i + 1);
    if (migrations[i].version != expected) {
      return std::unexpected(
          DbError{DbError::Kind::InvalidMigrationOrder, "", expected, migrations[i].version});
    }
  }
  auto current = read_user_version(connection);
  if (!current) return std::unexpected(DbError::sqlite(current.error()));
  const auto supported = static_cast<std::uint32_t>(migrations.size());
  // With three migrations, a file at version 4 is refused with first = 4 and second = 3, and stays
  // untouched.
  if (*current > supported)
    return std::unexpected(DbError{DbError::Kind::SchemaTooNew, "", *current, supported});
  std::uint32_t version = *current;
  for (const auto& migration : migrations) {
    // A file at version 1 with three migrations skips the first, applies 2 and 3 and answers 3. If
    // 3 fails, 2 stays committed and the next run resumes there.
    if (migration.version <= version) continue;
    if (auto applied = apply_migration(connection, migration); !applied)
      return std::unexpected(applied.error());
    version = migration.version;
  }
  return version;
}

std::expected<Connection, DbError> open_database(const std::filesystem::path& path,
                                                 std::span<const Migration> migrations) {
  auto connection = apply_connection_pragmas(path);
  if (!connection) return connection;
  if (auto migrated = run_migrations(*connection, migrations); !migrated)
    return std::unexpected(migrated.error());
  return connection;
}

}  // namespace zx::core
