/*
 * Runs SQL through SQLite and hands results and failures back as values. A Connection compiles
 * text into a Statement, which holds the first binding error until step reports it; a RowReader
 * then reads typed columns of the current row and keeps its first failure in the same way.
 * Statements from prepare_cached return on destruction to the connection's StatementCache through
 * a plain pointer, so they must be gone before the connection is. A Transaction also points at its
 * connection, and rolls back unless commit succeeded.
 */
#include "core/sqlite.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>

namespace zx::core {
namespace {

// Without a handle the text can only come from the result code. With one, its error state is read,
// which a later call may overwrite, so call this straight after the failure.
SqliteError error_of(sqlite3* db, int rc) {
  if (db == nullptr) return {rc, sqlite3_errstr(rc)};
  return {sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "Integer";
    case SQLITE_FLOAT:
      return "Real";
    case SQLITE_TEXT:
      return "Text";
    case SQLITE_BLOB:
      return "Blob";
    default:
      return "Null";
  }
}

}  // namespace

// --- StatementCache -----------------------------------------------------------------------------

// Idle compiled statements by text, least recently used first. Small: the store runs a few dozen
// distinct texts, and a search's texts vary with its filters.
class StatementCache {
 public:
  static constexpr std::size_t kCapacity = 64;

  StatementCache() = default;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() {
    for (Entry& entry : idle_) sqlite3_finalize(entry.stmt);
  }

  // The entry leaves the cache while in use, so one compiled statement never has two users.
  // Searching from the back picks the most recently returned of any duplicates.
  sqlite3_stmt* take(std::string_view sql) {
    const auto found =
        std::find_if(idle_.rbegin(), idle_.rend(), [&](const Entry& e) { return e.sql == sql; });
    if (found == idle_.rend()) return nullptr;
    sqlite3_stmt* stmt = found->stmt;
    // Erase needs a forward iterator, and a reverse iterator's base lies one element further on.
    // With three entries and a match on the last, found.base() is the end, while
    // next(found).base() is index 2, the match.
    idle_.erase(std::next(found).base());
    return stmt;
  }

  void give_back(std::string sql, sqlite3_stmt* stmt) {
    // Returned statements join at the back, so the front has been idle longest. With 64 held, that
    // one is finalised first and the size stays at 64.
    if (idle_.size() >= kCapacity) {
      sqlite3_finalize(idle_.front().stmt);
      idle_.erase(idle_.begin());
    }
    idle_.push_back({std::move(sql), stmt});
  }

 private:
  struct Entry {
    std::string sql;
    sqlite3_stmt* stmt = nullptr;
  };
  std::vector<Entry> idle_;
};

void StatementCacheDeleter::operator()(StatementCache* cache) const {
  delete cache;
}

// --- Connection ---------------------------------------------------------------------------------

Connection::Connection(sqlite3* db) : db_(db), cache_(new StatementCache) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    release();
    db_ = std::exchange(other.db_, nullptr);
    cache_ = std::move(other.cache_);
  }
  return *this;
}

Connection::~Connection() {
  release();
}

void Connection::release() {
  // sqlite3_close_v2 puts off the real close while unfinalised statements remain, so the idle ones
  // go first.
  cache_.reset();
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
}

SqliteResult<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  Connection connection(db);  // owns the handle even when opening failed
  if (rc != SQLITE_OK) return std::unexpected(error_of(db, rc));
  return connection;
}

SqliteResult<void> Connection::exec(std::string_view batch) {
  const std::string text(batch);
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The message is copied into the error before it is freed; when it is null, the generic text for
  // the code stands in.
  SqliteError error{sqlite3_extended_errcode(db_), message != nullptr ? message : sqlite3_errstr(rc)};
  sqlite3_free(message);
  return std::unexpected(std::move(error));
}

SqliteResult<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const char* tail = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, &tail);
  if (rc != SQLITE_OK) return std::unexpected(error_of(db_, rc));
  // Taking ownership now means the early returns below finalise the statement.
  Statement statement(db_, stmt);
  if (stmt == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "empty statement"});
  // SQLite compiles only the first statement and leaves tail just past it. For "SELECT 1; SELECT
  // 2" the rest is " SELECT 2", whose S causes the refusal; "SELECT 1; " leaves only a blank and
  // passes. A comment after the semicolon is refused too.
  const std::string_view rest = sql.substr(static_cast<std::size_t>(tail - sql.data()));
  if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
    return std::unexpected(SqliteError{SQLITE_MISUSE, "Multiple statements provided"});
  }
  return statement;
}

SqliteResult<Statement> Connection::prepare_cached(std::string_view sql) {
  if (!cache_) return prepare(sql);
  if (sqlite3_stmt* idle = cache_->take(sql)) {
    Statement statement(db_, idle);
    statement.home_ = cache_.get();
    statement.cache_key_ = sql;
    return statement;
  }
  auto statement = prepare(sql);
  if (statement) {
    statement->home_ = cache_.get();
    statement->cache_key_ = sql;
  }
  return statement;
}

bool Connection::in_transaction() const {
  return db_ != nullptr && sqlite3_get_autocommit(db_) == 0;
}

std::int64_t Connection::changes() const {
  return sqlite3_changes64(db_);
}

std::int64_t Connection::last_insert_rowid() const {
  return sqlite3_last_insert_rowid(db_);
}

SqliteError Connection::last_error() const {
  return error_of(db_, sqlite3_errcode(db_));
}

// --- Statement ----------------------------------------------------------------------------------

Statement::~Statement() {
  if (stmt_ == nullptr) return;
  if (home_ == nullptr) {
    sqlite3_finalize(stmt_);
    return;
  }
  // A reset statement holds no read or write lock, so an idle one never keeps a transaction open.
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps bound values, so they are cleared separately; the next user must not
  // inherit them.
  sqlite3_clear_bindings(stmt_);
  home_->give_back(std::move(cache_key_), stmt_);
}

void Statement::note_bind(int rc) {
  if (rc != SQLITE_OK && !bind_error_) bind_error_ = error_of(db_, rc);
}

Statement& Statement::bind(int index, std::int64_t value) {
  note_bind(sqlite3_bind_int64(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, double value) {
  note_bind(sqlite3_bind_double(stmt_, index, value));
  return *this;
}

Statement& Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text at once, so the caller's buffer may go away before
  // the step.
  note_bind(sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
  return *this;
}

Statement& Statement::bind(int index, Null) {
  note_bind(sqlite3_bind_null(stmt_, index));
  return *this;
}

SqliteResult<bool> Statement::step() {
  // A statement with a failed bind never runs, as the parameter would otherwise count as NULL or
  // keep its former value. The error stays until reset.
  if (bind_error_) return std::unexpected(*bind_error_);
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(error_of(db_, rc));
}

SqliteResult<void> Statement::run() {
  for (;;) {
    auto more = step();
    if (!more) return std::unexpected(more.error());
    if (!*more) return {};
  }
}

void Statement::reset() {
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  bind_error_.reset();
}

int Statement::column_count() const {
  return sqlite3_column_count(stmt_);
}

std::string Statement::column_name(int column) const {
  const char* name = sqlite3_column_name(stmt_, column);
  return name != nullptr ? name : "";
}

bool Statement::is_null(int column) const {
  return sqlite3_column_type(stmt_, column) == SQLITE_NULL;
}

// --- RowReader ----------------------------------------------------------------------------------

bool RowReader::expect_type(int column, int type) {
  if (failure_) return false;
  if (column < 0 || column >= st_.column_count()) {
    failure_ = SqliteError{SQLITE_RANGE, fmt::format("Invalid column index: {}", column)};
    return false;
  }
  // The type is read before any value, since SQLite's converting reads can change it. A NULL in a
  // required text column 2 named email gives "Invalid column type Null at index: 2, name: email".
  const int actual = sqlite3_column_type(st_.handle(), column);
  if (actual == type) return true;
  failure_ =
      SqliteError{SQLITE_MISMATCH, fmt::format("Invalid column type {} at index: {}, name: {}",
                                               storage_class_name(actual), column, st_.column_name(column))};
  return false;
}

std::string RowReader::text(int column) {
  if (!expect_type(column, SQLITE_TEXT)) return {};
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(st_.handle(), column));
  // Asked after sqlite3_column_text, so the size is that of the UTF-8 form, and text with embedded
  // NULs keeps its full length.
  const int size = sqlite3_column_bytes(st_.handle(), column);
  return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

std::optional<std::string> RowReader::optional_text(int column) {
  // Only a NULL in a valid column gives none. A bad index or an earlier failure falls through to
  // text, which records or keeps the failure.
  if (!failure_ && column >= 0 && column < st_.column_count() && st_.is_null(column)) return std::nullopt;
  return text(column);
}

std::int64_t RowReader::integer(int column) {
  if (!expect_type(column, SQLITE_INTEGER)) return 0;
  return sqlite3_column_int64(st_.handle(), column);
}

std::optional<std::int64_t> RowReader::optional_integer(int column) {
  if (!failure_ && column >= 0 && column < st_.column_count() && st_.is_null(column)) return std::nullopt;
  return integer(column);
}

double RowReader::real(int column) {
  // Whole numbers are accepted and converted, so a stored 3 reads as 3.0; text, blobs and NULL
  // still fail.
  if (!failure_ && column >= 0 && column < st_.column_count() &&
      sqlite3_column_type(st_.handle(), column) == SQLITE_INTEGER) {
    return static_cast<double>(sqlite3_column_int64(st_.handle(), column));
  }
  if (!expect_type(column, SQLITE_FLOAT)) return 0.0;
  return sqlite3_column_double(st_.handle(), column);
}

std::string RowReader::bytes(int column) {
  if (!failure_ && column >= 0 && column < st_.column_count() &&
      sqlite3_column_type(st_.handle(), column) == SQLITE_TEXT) {
    return text(column);
  }
  if (!expect_type(column, SQLITE_BLOB)) return {};
  const auto* data = static_cast<const char*>(sqlite3_column_blob(st_.handle(), column));
  const int size = sqlite3_column_bytes(st_.handle(), column);
  // SQLite answers a null pointer for a zero-length blob, which becomes an empty string, not a
  // failure.
  return data != nullptr ? std::string(data, static_cast<std::size_t>(size)) : std::string();
}

// --- Transaction --------------------------------------------------------------------------------

SqliteResult<Transaction> Transaction::begin(Connection& connection) {
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return std::unexpected(begun.error());
  return Transaction(connection);
}

SqliteResult<void> Transaction::commit() {
  if (conn_ == nullptr) return std::unexpected(SqliteError{SQLITE_MISUSE, "no transaction is open"});
  auto committed = conn_->exec("COMMIT");
  // A failed COMMIT, for instance on a busy database, can leave the transaction open. Keeping
  // conn_ then allows another try, or lets the destructor roll back.
  if (committed) conn_ = nullptr;
  return committed;
}

void Transaction::rollback() {
  if (conn_ == nullptr) return;
  rollback_if_open(*conn_);
  conn_ = nullptr;
}

void rollback_if_open(Connection& connection) {
  if (connection.in_transaction()) (void)connection.exec("ROLLBACK");
}

}  // namespace zx::core
