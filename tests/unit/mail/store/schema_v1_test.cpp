/*
 * Tests the mail schema on a real SQLite file opened through open_mail_database: which objects
 * exist, which values are refused, what deletions take with them, and how the full-text and
 * partial indexes follow the rows. The fixture starts each test with one account, one folder and
 * one message, a1, f1 and m1. Statements that must work go through ok, those that must be refused
 * through fails, and results are read as single numbers through count. Refusals are compared with
 * SQLite's exact wording.
 */
#include "mail/store/schema_v1.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/store/mail_db.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace zx::core;

class SchemaV1 : public ::testing::Test {
 protected:
  void SetUp() override {
    auto c = open_mail_database(dir_ / "mail.sqlite3");
    ASSERT_TRUE(c) << db_error_message(c.error());
    db_ = std::move(*c);
    // Parents go in first: f1 names a1, and m1 names both. Foreign keys are enforced on this
    // connection, so another order would be refused.
    ok("INSERT INTO accounts (id, email, display_name, provider_id, auth_mode, username, imap_host, "
       "imap_port,"
       " imap_security, smtp_host, smtp_port, smtp_security, created_at, updated_at) VALUES"
       " ('a1', 'x@example.org', 'X', 'custom', 'password', 'x', 'imap.example.org', 993, 'implicit_tls',"
       "  'smtp.example.org', 465, 'implicit_tls', 1, 1)");
    ok("INSERT INTO folders (id, account_id, remote_name, display_name, created_at, updated_at)"
       " VALUES ('f1', 'a1', 'INBOX', 'Boite de reception', 1, 1)");
    ok(message_insert("m1", 10, "Facture 2026-0842"));
  }

  // The folder and uid_validity are fixed at f1 and 7, so the uid alone decides whether two
  // messages collide. The arguments are pasted into the SQL text and must not contain a single
  // quote.
  static std::string message_insert(std::string_view id, int uid, std::string_view subject) {
    return fmt::format(
        "INSERT INTO messages (id, account_id, folder_id, imap_uid, uid_validity, thread_id, subject,"
        " received_at, created_at, updated_at) VALUES ('{}', 'a1', 'f1', {}, 7, 't', '{}', 1, 1, 1)",
        id, uid, subject);
  }

  // ASSERT leaves only this helper, so a test body goes on after a failed statement and may report
  // further failures that follow from the first.
  void ok(std::string_view sql) {
    auto done = db_.exec(sql);
    ASSERT_TRUE(done) << sql << ": " << done.error().message;
  }

  // A statement that is wrongly accepted returns a marker no SQLite message equals, so the
  // comparison fails and shows what happened.
  std::string fails(std::string_view sql) {
    auto done = db_.exec(sql);
    return done ? std::string("<succeeded>") : done.error().message;
  }

  // Gives -1 when the query fails or has no row. A count(*) cannot be negative, so such a failure
  // is not mistaken for a real zero.
  std::int64_t count(std::string_view sql) {
    auto st = db_.prepare(sql);
    EXPECT_TRUE(st) << sql;
    auto row = first_row(*st, [](RowReader& r) { return r.integer(0); });
    return row && *row ? **row : -1;
  }

  // Declared before db_, so the connection is destroyed first, while the directory object still
  // exists.
  test::TempDir dir_;
  Connection db_;
};

TEST_F(SchemaV1, HasItsTablesIndexesAndTriggers) {
  // The tables FTS5 makes behind messages_fts and SQLite's own are left out, since their number is
  // not decided by the schema. Adding a table, index or trigger means raising the matching number
  // in this test.
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'messages_fts%'"
                  " AND name NOT LIKE 'sqlite_%'"),
            16);  // 11 + the tables of moves and changes waiting and of changes not made, made when missing,
                  // and the journal's two, made at each opening that misses them
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'index' AND name LIKE 'idx_%'"),
            30);  // 15 + five for speed + the four each opening makes when missing + the journal's six
  // 3 + the journal's, which frees the changes that followed one gone
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE type = 'trigger'"), 4);
}

// The batch must be repeatable on a database already in use: no error, no extra object, and the
// stored message still there.
TEST_F(SchemaV1, RunningTheBatchAgainChangesNothing) {
  const auto before = count("SELECT count(*) FROM sqlite_master");
  ok(schema_v1_sql());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master"), before);
  EXPECT_EQ(count("SELECT count(*) FROM messages"), 1);
}

// A failed CHECK is reported with the text of its expression, and a failed UNIQUE with its columns
// in order, so rewriting a constraint in the schema changes the expected messages even if its
// meaning stays the same.
TEST_F(SchemaV1, RefusesDuplicatesAndValuesOutsideTheirChecks) {
  struct Case {
    std::string sql, error;
  };
  // Rows are made to break one constraint each. The first copies a1 under a new id, leaving the
  // email as the clash; m2 repeats uid 10 with the folder and validity of m1.
  const Case cases[] = {
      {"INSERT INTO accounts (id, email, display_name, provider_id, auth_mode, username, imap_host, "
       "imap_port,"
       " imap_security, smtp_host, smtp_port, smtp_security, created_at, updated_at) SELECT 'a2', email,"
       " display_name, provider_id, auth_mode, username, imap_host, imap_port, imap_security, smtp_host,"
       " smtp_port, smtp_security, 1, 1 FROM accounts",
       "UNIQUE constraint failed: accounts.email"},
      {"INSERT INTO folders (id, account_id, remote_name, display_name, created_at, updated_at)"
       " VALUES ('f2', 'a1', 'INBOX', 'x', 1, 1)",
       "UNIQUE constraint failed: folders.account_id, folders.remote_name"},
      {message_insert("m2", 10, "x"),
       "UNIQUE constraint failed: messages.folder_id, messages.uid_validity, messages.imap_uid"},
      {"UPDATE accounts SET sync_status = 'paused'",
       "CHECK constraint failed: sync_status IN ('idle', 'connected',"
       " 'syncing', 'offline', 'reauth_required', 'error')"},
      {"UPDATE accounts SET imap_port = 0", "CHECK constraint failed: imap_port BETWEEN 1 AND 65535"},
      {"UPDATE messages SET is_unread = 2", "CHECK constraint failed: is_unread IN (0, 1)"},
      {"INSERT INTO folders (id, account_id, remote_name, display_name, created_at, updated_at)"
       " VALUES ('f3', 'nobody', 'X', 'x', 1, 1)",
       "FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) EXPECT_EQ(fails(c.sql), c.error) << c.sql;
}

TEST_F(SchemaV1, DeletingAnAccountCascadesAndKeepsContacts) {
  // The attachment names no account, only m1, so it can go only by way of the message's own
  // removal.
  ok("INSERT INTO attachments (id, message_id, part_id, filename, mime_type, created_at)"
     " VALUES ('at1', 'm1', '2', 'a.pdf', 'application/pdf', 1)");
  ok("INSERT INTO signatures (id, account_id, name, created_at, updated_at) VALUES ('s1', 'a1', 'S', 1, 1)");
  // Without an account this signature is shared. It must outlive a1, while s1 goes with it.
  ok("INSERT INTO signatures (id, account_id, name, created_at, updated_at) VALUES ('s2', NULL, 'S', 1, 1)");
  ok("INSERT INTO drafts (id, account_id, auto_saved_at, created_at, updated_at) VALUES ('d1', 'a1', 1, 1, "
     "1)");
  ok("INSERT INTO outbox (id, account_id, message_id_hdr, to_json, subject, raw_rfc5322_relpath, "
     "next_retry_at,"
     " created_at, updated_at) VALUES ('o1', 'a1', '<x@y>', '[]', 's', 'ab/ab', 1, 1, 1)");
  ok("INSERT INTO contacts (id, account_id, email, created_at, updated_at) VALUES ('c1', 'a1', 'c@x', 1, 1)");
  ok("INSERT INTO rules (id, account_id, name, conditions_json, actions_json, created_at, updated_at)"
     " VALUES ('r1', 'a1', 'R', '[]', '[]', 1, 1)");
  ok("INSERT INTO sync_cursors (folder_id, account_id) VALUES ('f1', 'a1')");

  ok("DELETE FROM accounts WHERE id = 'a1'");
  for (const char* table :
       {"folders", "messages", "attachments", "drafts", "outbox", "rules", "sync_cursors"}) {
    EXPECT_EQ(count(fmt::format("SELECT count(*) FROM {}", table)), 0) << table;
  }
  EXPECT_EQ(count("SELECT count(*) FROM signatures"), 1);  // the shared one
  // The contact stays but loses its link to the account, instead of being deleted or blocking the
  // deletion.
  EXPECT_EQ(count("SELECT count(*) FROM contacts WHERE account_id IS NULL"), 1);
  // Rows removed by a cascade must leave the full-text index as well; m1 was indexed with
  // "Facture" in its subject.
  EXPECT_EQ(count("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH 'facture'"), 0);
}

// The draft refers to both m1 and s1. Deleting them must clear the two references and not take the
// user's unsent text away; the final count needs both to be NULL in the same row.
TEST_F(SchemaV1, DraftsLoseTheirMessageAndSignatureButStay) {
  ok("INSERT INTO signatures (id, account_id, name, created_at, updated_at) VALUES ('s1', 'a1', 'S', 1, 1)");
  ok("INSERT INTO drafts (id, account_id, reply_to_message_id, signature_id, auto_saved_at, created_at,"
     " updated_at) VALUES ('d1', 'a1', 'm1', 's1', 1, 1, 1)");
  ok("DELETE FROM messages");
  ok("DELETE FROM signatures");
  EXPECT_EQ(count("SELECT count(*) FROM drafts WHERE reply_to_message_id IS NULL AND signature_id IS NULL"),
            1);
}

TEST_F(SchemaV1, FullTextIndexFollowsTextColumnsOnly) {
  // The query lands inside single quotes. A term with a hyphen must bring its own double quotes,
  // because FTS5 does not accept a hyphen in a bare word.
  const auto hits = [&](std::string_view query) {
    return count(fmt::format("SELECT count(*) FROM messages_fts WHERE messages_fts MATCH '{}'", query));
  };
  EXPECT_EQ(hits("\"2026-0842\""), 1);  // one token, hyphen kept
  // Changing flags must leave the indexed text as it was, neither lost nor doubled.
  ok("UPDATE messages SET is_unread = 0, is_starred = 1");
  EXPECT_EQ(hits("facture"), 1);
  // A new subject has to remove the old words as well as add the new ones, so both are looked up.
  ok("UPDATE messages SET subject = 'Rappel'");
  EXPECT_EQ(hits("facture"), 0);
  EXPECT_EQ(hits("rappel"), 1);
  ok("UPDATE messages SET subject = 'Réunion été'");
  EXPECT_EQ(hits("reunion"), 1);  // diacritics removed
}

TEST_F(SchemaV1, PartialIndexesCoverStarredAndUnpinnedRows) {
  // Only m1 exists at this point, so m2, added next, stays unstarred. With m2 then pinned, m1 is
  // the single row each query should find.
  ok("UPDATE messages SET is_starred = 1");
  ok(message_insert("m2", 11, "pinned"));
  ok("UPDATE messages SET is_pinned = 1 WHERE id = 'm2'");
  // INDEXED BY makes SQLite refuse the statement if the index cannot serve it. A partial index
  // serves only queries whose WHERE implies its own condition, so an index that no longer fits
  // shows up as -1 instead of a silent full scan.
  EXPECT_EQ(count("SELECT count(*) FROM messages INDEXED BY idx_messages_starred WHERE is_starred = 1"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM messages INDEXED BY idx_messages_retention WHERE is_pinned = 0"
                  " AND received_at >= 0"),
            1);
}

}  // namespace
}  // namespace zx::mail
