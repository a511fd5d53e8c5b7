#pragma once
// `MailDb`: the shared handle to one open mail database, i.e. one SQLite connection behind one
// mutex. Every store function takes a `MailDb`, locks it with `lock_mail_db` (or runs its body
// through `with_mail_db`) and holds the guard for its whole run.
//
// The mutex is not re-entrant: a store function that calls another store function releases its
// guard first, or calls that function's internal form, which takes the `core::Connection&` it already
// holds. A holder that ends by an exception poisons the lock for good: every later lock answers
// "Verrou base de donnees Mail empoisonne", as the other database (main or demo) is unaffected.
#include <atomic>
#include <exception>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/db.hpp"
#include "core/sqlite.hpp"

namespace zx::mail {

inline constexpr std::string_view kPoisonedMailDbText = "Verrou base de donnees Mail empoisonne";

// The answer of every store function: its value, or a French text without accents (or SQLite's own
// text) to show as it is.
template <class T>
using StoreResult = std::expected<T, std::string>;

// SQLite's own text as a store failure.
inline std::unexpected<std::string> store_failure(const core::SqliteError& error) {
  return std::unexpected(error.message);
}

// Runs one statement with `args` bound to ?1, ?2, ... and answers the number of rows it changed.
template <class... Args>
StoreResult<std::int64_t> execute(core::Connection& connection, std::string_view sql, const Args&... args) {
  auto statement = connection.prepare(sql);
  if (!statement) return store_failure(statement.error());
  statement->bind_all(args...);
  if (auto done = statement->run(); !done) return store_failure(done.error());
  return connection.changes();
}

// As `execute`, on the connection's cache of compiled statements: for a statement run once per change or
// message, where compiling it would cost more than running it.
template <class... Args>
StoreResult<std::int64_t> execute_cached(core::Connection& connection, std::string_view sql,
                                         const Args&... args) {
  auto statement = connection.prepare_cached(sql);
  if (!statement) return store_failure(statement.error());
  statement->bind_all(args...);
  if (auto done = statement->run(); !done) return store_failure(done.error());
  return connection.changes();
}

// Runs a query with `args` bound and reads its first row with `map(core::RowReader&)`; none when no row.
template <class Map, class... Args>
auto query_row(core::Connection& connection, std::string_view sql, Map map, const Args&... args)
    -> StoreResult<std::optional<std::invoke_result_t<Map, core::RowReader&>>> {
  auto statement = connection.prepare(sql);
  if (!statement) return store_failure(statement.error());
  statement->bind_all(args...);
  auto row = core::first_row(*statement, map);
  if (!row) return store_failure(row.error());
  return std::move(*row);
}

// Runs a query with `args` bound and reads every row with `map`; the first failure fails the whole list.
template <class Map, class... Args>
auto query_rows(core::Connection& connection, std::string_view sql, Map map, const Args&... args)
    -> StoreResult<std::vector<std::invoke_result_t<Map, core::RowReader&>>> {
  auto statement = connection.prepare(sql);
  if (!statement) return store_failure(statement.error());
  statement->bind_all(args...);
  auto rows = core::collect_rows(*statement, map);
  if (!rows) return store_failure(rows.error());
  return std::move(*rows);
}

class MailDbGuard;
class SearchReaders;

// Copies share one connection; it closes when the last copy is released. Thread-safe to copy.
class MailDb {
 public:
  explicit MailDb(core::Connection connection) : shared_(std::make_shared<Shared>(std::move(connection))) {}

 private:
  friend class MailDbGuard;
  friend StoreResult<MailDbGuard> lock_mail_db(const MailDb& db);
  struct Shared {
    explicit Shared(core::Connection c) : connection(std::move(c)) {}
    std::mutex mutex;
    std::atomic<bool> poisoned{false};
    core::Connection connection;                    // guarded by mutex
    std::shared_ptr<SearchReaders> search_readers;  // guarded by mutex; opened by a search that needs them
  };
  std::shared_ptr<Shared> shared_;
};

// Exclusive use of a `MailDb`'s connection; unlocks when released. Move-only.
class MailDbGuard {
 public:
  MailDbGuard(MailDbGuard&&) noexcept = default;
  MailDbGuard& operator=(MailDbGuard&&) = delete;
  ~MailDbGuard() {
    if (shared_ && std::uncaught_exceptions() > exceptions_at_entry_) poison();
  }

  core::Connection& connection() { return shared_->connection; }
  std::shared_ptr<SearchReaders>& search_readers() { return shared_->search_readers; }

  // Marks the lock poisoned: for a holder that caught an exception itself.
  void poison() { shared_->poisoned = true; }

 private:
  friend StoreResult<MailDbGuard> lock_mail_db(const MailDb& db);
  explicit MailDbGuard(std::shared_ptr<MailDb::Shared> shared)
      : shared_(std::move(shared)), lock_(shared_->mutex), exceptions_at_entry_(std::uncaught_exceptions()) {}

  std::shared_ptr<MailDb::Shared> shared_;
  std::unique_lock<std::mutex> lock_;
  int exceptions_at_entry_ = 0;
};

// Opens (creating when needed) the mail database at `path` and brings it to the current schema
// (core::open_database with mail_migrations()), then makes the indexes added since when missing
// (schema_v1_later_indexes_sql). The caller usually wraps the connection into a `MailDb`.
std::expected<core::Connection, core::DbError> open_mail_database(const std::filesystem::path& path);

// The migrations of the mail database, in order (entry i carries version i).
std::span<const core::Migration> mail_migrations();

// Waits for the connection and answers its guard, or the poisoned-lock text.
StoreResult<MailDbGuard> lock_mail_db(const MailDb& db);

// Runs `body(MailDbGuard&) -> StoreResult<T>` under the lock. An exception from the body poisons the
// lock and is answered with the poisoned-lock text: none escapes a store function.
template <class Body>
auto with_mail_db_guard(const MailDb& db, Body&& body) -> std::invoke_result_t<Body, MailDbGuard&> {
  auto guard = lock_mail_db(db);
  if (!guard) return std::unexpected(guard.error());
  try {
    return std::forward<Body>(body)(*guard);
  } catch (...) {
    guard->poison();
    return std::unexpected(std::string(kPoisonedMailDbText));
  }
}

// As `with_mail_db_guard`, for a body that needs only the connection.
template <class Body>
auto with_mail_db(const MailDb& db, Body&& body) -> std::invoke_result_t<Body, core::Connection&> {
  return with_mail_db_guard(db,
                            [&](MailDbGuard& guard) { return std::forward<Body>(body)(guard.connection()); });
}

}  // namespace zx::mail
