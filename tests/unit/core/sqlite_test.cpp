/*
 * Exercises the SQLite wrapper on in-memory databases: strict column reads, error texts, the
 * transaction guard and the statement cache. Statements are prepared from a connection, bound, and
 * then stepped or read through first_row, whose callback gets a RowReader. Failures come back as
 * values carrying a message, while a missing row is a success holding nullopt. A statement that
 * has been stepped must be reset before it is bound or read again. The connection is declared
 * first in each test, so it outlives the statements and guards made from it.
 */
#include "core/sqlite.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

namespace zx::core {
namespace {

// Separate opens of ":memory:" share nothing, so tests cannot affect one another. Row 1 holds
// NULLs, row 2 the declared types, and row 3 text in the integer column: SQLite cannot convert
// 'trois', so it stores it as text. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
Connection memory_db() {
  auto c = Connection::open(":memory:", SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
  EXPECT_TRUE(c);
  EXPECT_TRUE(
      c->exec("CREATE TABLE t (id INTEGER PRIMARY KEY, name TEXT, n INTEGER);"
              "INSERT INTO t VALUES (1, NULL, NULL), (2, 'deux', 2), (3, '3', 'trois');"));
  return std::move(*c);
}

TEST(Sqlite, StrictReadsRefuseNullAndOtherStorageClasses) {
  auto db = memory_db();
  auto st = db.prepare("SELECT name, n FROM t WHERE id = ?");
  ASSERT_TRUE(st);
  const auto read = [&](int id, bool optional) {
    // SQLite refuses to bind a statement that has been stepped and not reset.
    st->reset();
    st->bind(1, id);
    return first_row(*st, [&](RowReader& r) {
      std::string name = optional ? r.optional_text(0).value_or("-") : r.text(0);
      const auto n = optional ? r.optional_integer(1).value_or(-1) : r.integer(1);
      return name + "/" + std::to_string(n);
    });
  };
  EXPECT_EQ(read(1, true).value(), "-/-1");
  // Both columns are NULL in row 1; the error names index 0 because name is read first.
  EXPECT_EQ(read(1, false).error().message, "Invalid column type Null at index: 0, name: name");
  EXPECT_EQ(read(2, false).value(), "deux/2");
  EXPECT_EQ(read(3, false).error().message, "Invalid column type Text at index: 1, name: n");
  EXPECT_EQ(read(9, false).value(), std::nullopt);
}

TEST(Sqlite, ErrorsCarrySqlitesOwnText) {
  auto db = memory_db();
  EXPECT_EQ(db.prepare("SELECT nope FROM t").error().message, "no such column: nope");
  auto insert = db.prepare("INSERT INTO t (id) VALUES (?)");
  // Id 2 is already taken by the rows of memory_db.
  insert->bind(1, 2);
  EXPECT_EQ(insert->run().error().message, "UNIQUE constraint failed: t.id");
  EXPECT_FALSE(db.prepare("SELECT 1; SELECT 2"));  // one statement at a time
  auto bad_bind = db.prepare("SELECT ?");
  bad_bind->bind(5, 1);  // reported by the step, not lost
  EXPECT_EQ(bad_bind->step().error().message, "column index out of range");
}

TEST(Sqlite, TransactionRollsBackUnlessCommittedAndOnlyWhenOpen) {
  auto db = memory_db();
  {
    // Never committed, so leaving the block undoes the delete and the count below is 3 again.
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.exec("DELETE FROM t"));
  }
  EXPECT_FALSE(db.in_transaction());
  auto count = db.prepare("SELECT count(*) FROM t");
  EXPECT_EQ(first_row(*count, [](RowReader& r) { return r.integer(0); }).value(), 3);
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.exec("DELETE FROM t WHERE id = 1"));
    ASSERT_TRUE(db.exec("ROLLBACK"));  // ended behind the guard's back: no stray ROLLBACK error
    ASSERT_TRUE(db.exec("BEGIN; DELETE FROM t WHERE id = 2; COMMIT;"));
  }
  {
    auto tx = Transaction::begin(db);
    ASSERT_TRUE(db.exec("DELETE FROM t WHERE id = 3"));
    ASSERT_TRUE(tx->commit());
  }
  // The earlier read left this statement stepped. Of the three rows, id 2 went in the hand-written
  // transaction and id 3 in the committed one; the delete of id 1 was rolled back, so one remains.
  count->reset();
  EXPECT_EQ(first_row(*count, [](RowReader& r) { return r.integer(0); }).value(), 1);
}

TEST(Sqlite, CachedStatementsComeBackResetWithoutBindings) {
  auto db = memory_db();
  // ?1 appears twice but is one parameter. Bound to 2, it counts rows 2 and 3; unbound it is NULL,
  // COALESCE turns it into 0, and three rows count.
  const std::string_view sql = "SELECT count(*), ?1 IS NULL FROM t WHERE id >= COALESCE(?1, 0)";
  const auto count_from = [&](std::optional<int> id) {
    auto st = db.prepare_cached(sql);
    if (id) st->bind(1, *id);
    return first_row(*st, [](RowReader& r) { return std::pair(r.integer(0), r.flag(1)); }).value().value();
  };
  sqlite3_stmt* first = nullptr;
  {
    auto st = db.prepare_cached(sql);
    first = st->handle();
  }
  using Answer = std::pair<std::int64_t, bool>;
  EXPECT_EQ(count_from(2), Answer(2, false));
  EXPECT_EQ(count_from(std::nullopt), Answer(3, true));  // no binding left over
  {
    auto again = db.prepare_cached(sql);
    EXPECT_EQ(again->handle(), first);  // compiled once
    // The first statement is still held by again, so a second holder must get a different one.
    auto second_user = db.prepare_cached(sql);
    ASSERT_TRUE(second_user);
    EXPECT_NE(second_user->handle(), first);
  }
  // Given back after its first row, a statement starts over for its next user and sees new rows.
  const auto first_id = [&] {
    auto rows = db.prepare_cached("SELECT id FROM t ORDER BY id");
    return first_row(*rows, [](RowReader& r) { return r.integer(0); }).value().value();
  };
  EXPECT_EQ(first_id(), 1);
  EXPECT_TRUE(db.exec("DELETE FROM t WHERE id = 1"));
  EXPECT_EQ(first_id(), 2);
  EXPECT_EQ(count_from(std::nullopt).first, 2);
  EXPECT_EQ(db.prepare_cached("SELECT nope FROM t").error().message, "no such column: nope");
}

}  // namespace
}  // namespace zx::core
