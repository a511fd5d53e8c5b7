#pragma once
// Opening a database file: the fixed connection settings and the migrations that bring the
// file to the current schema version (kept in SQLite's `user_version`).
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/sqlite.hpp"

namespace zx::core {

// A failure to open or migrate a database file; `db_error_message` gives its French text.
struct DbError {
  enum class Kind {
    Sqlite,                 // detail: SQLite's own text
    FileSystem,             // detail: the operating system's text
    InvalidMigrationOrder,  // expected, found
    SchemaTooNew,           // found (the file's version), supported (the highest this program knows)
  };
  Kind kind = Kind::Sqlite;
  std::string detail;
  std::uint32_t first = 0;
  std::uint32_t second = 0;

  static DbError sqlite(const SqliteError& error) { return {Kind::Sqlite, error.message, 0, 0}; }
};

std::string db_error_message(const DbError& error);

// One step of the schema: the batch to run and the version the file has afterwards.
struct Migration {
  std::string_view sql;
  std::uint32_t version = 0;
};

// How long a connection waits for another that holds the database before its statement is refused
// ("database is locked").
inline constexpr int kBusyTimeoutMs = 5000;

// Opens (creating when needed) the database at `path`: creates the parent folder (0700),
// creates a new file 0600, opens it read-write with URI names and without SQLite's own mutex,
// extended result codes and a 5000 ms busy timeout, applies the pragmas and runs `migrations`.
// The caller owns the connection. On failure nothing stays open.
std::expected<Connection, DbError> open_database(const std::filesystem::path& path,
                                                 std::span<const Migration> migrations);

// The first two steps of `open_database`: folder, connection and the two pragma batches.
std::expected<Connection, DbError> apply_connection_pragmas(const std::filesystem::path& path);

// Checks the list's order, then applies every entry newer than the file's version, each in its own
// transaction together with its `user_version`. Answers the resulting version. A failed entry is
// rolled back completely and later entries are not tried.
std::expected<std::uint32_t, DbError> run_migrations(Connection& connection,
                                                     std::span<const Migration> migrations);

// The file's `user_version`.
SqliteResult<std::uint32_t> read_user_version(Connection& connection);

// The pragmas every connection runs after "PRAGMA journal_mode = WAL;", as one batch.
inline constexpr std::string_view kConnectionPragmas =
    "PRAGMA synchronous = NORMAL;\n"
    "PRAGMA foreign_keys = ON;\n"
    "PRAGMA busy_timeout = 5000;\n"
    "PRAGMA temp_store = MEMORY;\n"
    "PRAGMA cache_size = -16000;\n"
    "PRAGMA secure_delete = ON;";

// Run after the batch above. Storing a message commits its own transaction, and each commit rewrites
// the same few pages (full-text structure, index roots); a longer log lets a checkpoint copy each of
// them once for many messages, and pays its file syncs that much less often. About 40 MB of log.
inline constexpr std::string_view kCheckpointPragma = "PRAGMA wal_autocheckpoint = 10000;";

}  // namespace zx::core
