#pragma once
// A thin RAII layer over libsqlite3: one connection, prepared statements, strict column reads and a
// transaction guard. Nothing here throws; every failure is an `SqliteError` value whose text is
// SQLite's own (`sqlite3_errmsg`), so the store can hand it on unchanged.
//
// Threading: a `Connection` and its statements are used by one thread at a time. Connections are
// opened without SQLite's own mutex; the caller serialises access (see db.hpp, `MailDb`).
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zx::core {

struct SqliteError {
  int code = 0;         // extended result code (0 for a failure found by this layer, not SQLite)
  std::string message;  // SQLite's own text, e.g. "UNIQUE constraint failed: accounts.email"
};

template <class T>
using SqliteResult = std::expected<T, SqliteError>;

class Statement;
class StatementCache;
struct StatementCacheDeleter {
  void operator()(StatementCache* cache) const;
};

// Owns one sqlite3 connection; closes it when released. Move-only.
class Connection {
 public:
  Connection() = default;
  Connection(Connection&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), cache_(std::move(other.cache_)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens `path` with the given SQLITE_OPEN_* flags. On failure the half-opened handle is closed.
  static SqliteResult<Connection> open(const std::string& path, int flags);

  // Runs a batch of statements separated by semicolons (sqlite3_exec); results are discarded.
  SqliteResult<void> exec(std::string_view batch);

  // Prepares exactly one statement.
  SqliteResult<Statement> prepare(std::string_view sql);

  // As `prepare`, but the compiled statement goes back to a per-connection cache when released and
  // a later call with the same text takes it from there, reset and with no bindings. For the
  // statements run once per stored message or per search, where compiling (triggers and foreign
  // keys included) costs as much as running. A text in use is compiled afresh for a second user.
  SqliteResult<Statement> prepare_cached(std::string_view sql);

  // True while a transaction is open (the connection is not in autocommit mode).
  bool in_transaction() const;

  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;

  // The error SQLite reports for the last failed call on this connection.
  SqliteError last_error() const;

  sqlite3* handle() const { return db_; }
  explicit operator bool() const { return db_ != nullptr; }

 private:
  explicit Connection(sqlite3* db);
  void release();
  sqlite3* db_ = nullptr;
  std::unique_ptr<StatementCache, StatementCacheDeleter> cache_;  // finalised before the connection closes
};

// Marker for binding SQL NULL.
struct Null {};

// One prepared statement. Parameters are numbered from 1, columns from 0. Move-only; finalised
// when released. Borrows its connection, which must outlive it.
class Statement {
 public:
  Statement(Statement&& other) noexcept
      : db_(other.db_),
        stmt_(std::exchange(other.stmt_, nullptr)),
        bind_error_(std::move(other.bind_error_)),
        home_(std::exchange(other.home_, nullptr)),
        cache_key_(std::move(other.cache_key_)) {}
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binding never fails on the spot: the first failure is kept and reported by the next step.
  Statement& bind(int index, std::int64_t value);
  Statement& bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  Statement& bind(int index, bool value) { return bind(index, static_cast<std::int64_t>(value ? 1 : 0)); }
  Statement& bind(int index, double value);
  Statement& bind(int index, std::string_view text);
  Statement& bind(int index, const std::string& text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Statement& bind(int index, Null);
  template <class T>
  Statement& bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind(index, Null{});
  }

  // Binds the arguments to parameters 1, 2, 3, ... in order.
  template <class... Args>
  Statement& bind_all(const Args&... args) {
    int index = 0;
    (bind(++index, args), ...);
    return *this;
  }

  // Advances one row: true when a row is ready to read, false when the statement is done.
  SqliteResult<bool> step();

  // Steps until done, ignoring any rows; for INSERT, UPDATE and DELETE.
  SqliteResult<void> run();

  // Rewinds so the statement can run again with new bindings.
  void reset();

  int column_count() const;
  std::string column_name(int column) const;
  bool is_null(int column) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  void note_bind(int rc);

  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
  std::optional<SqliteError> bind_error_;
  StatementCache* home_ = nullptr;  // the cache it returns to, or none: finalised
  std::string cache_key_;
};

// Strict reads of the current row. The store requires values where its schema does: a NULL or a
// value of another storage class where a value of a given type is required is a failure, never a
// silent default. The first failure is kept (later reads answer empty values) so a row can be read
// field by field and checked once, with `failure()`.
class RowReader {
 public:
  explicit RowReader(const Statement& statement) : st_(statement) {}

  std::string text(int column);
  std::optional<std::string> optional_text(int column);
  std::int64_t integer(int column);
  std::optional<std::int64_t> optional_integer(int column);
  double real(int column);
  // Raw bytes of a BLOB or TEXT column.
  std::string bytes(int column);
  // A 0/1 flag column: true for any non-zero value.
  bool flag(int column) { return integer(column) != 0; }

  const std::optional<SqliteError>& failure() const { return failure_; }

  // `value` when every read succeeded, else the first failure.
  template <class T>
  SqliteResult<T> finish(T value) const {
    if (failure_) return std::unexpected(*failure_);
    return value;
  }

 private:
  bool expect_type(int column, int type);

  const Statement& st_;
  std::optional<SqliteError> failure_;
};

// Opens a transaction ("BEGIN DEFERRED") and rolls it back when released without `commit()`.
// It rolls back only while a transaction is actually open: SQLite may already have ended it on an
// error, and a stray ROLLBACK would then fail.
class Transaction {
 public:
  static SqliteResult<Transaction> begin(Connection& connection);
  Transaction(Transaction&& other) noexcept : conn_(std::exchange(other.conn_, nullptr)) {}
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() { rollback(); }

  SqliteResult<void> commit();
  void rollback();

 private:
  explicit Transaction(Connection& connection) : conn_(&connection) {}
  Connection* conn_ = nullptr;
};

// Reads every row with `map(RowReader&) -> T`, stopping at the first failed step or read.
template <class Map>
auto collect_rows(Statement& statement, Map map)
    -> SqliteResult<std::vector<std::invoke_result_t<Map, RowReader&>>> {
  std::vector<std::invoke_result_t<Map, RowReader&>> rows;
  for (;;) {
    auto more = statement.step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return rows;
    RowReader reader(statement);
    auto row = map(reader);
    if (reader.failure()) return std::unexpected(*reader.failure());
    rows.push_back(std::move(row));
  }
}

// Reads the first row with `map`, or none when the statement yields no row.
template <class Map>
auto first_row(Statement& statement, Map map)
    -> SqliteResult<std::optional<std::invoke_result_t<Map, RowReader&>>> {
  auto more = statement.step();
  if (!more) return std::unexpected(more.error());
  if (!*more) return std::nullopt;
  RowReader reader(statement);
  auto row = map(reader);
  if (reader.failure()) return std::unexpected(*reader.failure());
  return std::optional(std::move(row));
}

// Runs `ROLLBACK` when the connection has an open transaction; does nothing otherwise.
void rollback_if_open(Connection& connection);

}  // namespace zx::core
