#include "mail/store/mail_db.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>

#include "core/db.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace zx::core;

std::int64_t scalar(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  EXPECT_TRUE(st) << (st ? "" : st.error().message);
  auto row = first_row(*st, [](RowReader& r) { return r.integer(0); });
  EXPECT_TRUE(row && *row) << sql;
  return row && *row ? **row : -1;
}

std::string scalar_text(Connection& c, std::string_view sql) {
  auto st = c.prepare(sql);
  auto row = first_row(*st, [](RowReader& r) { return r.text(0); });
  return row && *row ? **row : "<none>";
}

Connection open_ok(const std::filesystem::path& path) {
  auto c = open_mail_database(path);
  EXPECT_TRUE(c) << (c ? "" : db_error_message(c.error()));
  return c ? std::move(*c) : Connection();
}

TEST(OpenMailDatabase, CreatesMissingFoldersPrivatelyAndMigratesToVersionOne) {
  test::TempDir dir;
  const auto path = dir / "a/b/mail.sqlite3";
  auto c = open_ok(path);
  EXPECT_EQ(read_user_version(c), 1u);
  struct stat info {};
  ASSERT_EQ(::stat((dir / "a/b").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(OpenMailDatabase, PragmasReadBack) {
  test::TempDir dir;
  auto c = open_ok(dir / "mail.sqlite3");
  EXPECT_EQ(scalar_text(c, "PRAGMA journal_mode"), "wal");
  EXPECT_EQ(scalar(c, "PRAGMA synchronous"), 1);  // NORMAL
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA busy_timeout"), 5000);
  EXPECT_EQ(scalar(c, "PRAGMA temp_store"), 2);  // MEMORY
  EXPECT_EQ(scalar(c, "PRAGMA cache_size"), -16000);
  EXPECT_EQ(scalar(c, "PRAGMA secure_delete"), 1);
  EXPECT_EQ(kConnectionPragmas.size(), 165u);
  EXPECT_EQ(scalar(c, "PRAGMA wal_autocheckpoint"), 10000);
}

TEST(OpenMailDatabase, FullTextMergeSettingIsStoredOnceAndAnEarlierChoiceKept) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  const std::string_view automerge = "SELECT v FROM messages_fts_config WHERE k = 'automerge'";
  {
    auto c = open_ok(path);
    EXPECT_EQ(scalar(c, automerge), 16);
    ASSERT_TRUE(c.exec("INSERT INTO messages_fts(messages_fts, rank) VALUES ('automerge', 4)"));
  }
  auto c = open_ok(path);
  EXPECT_EQ(scalar(c, automerge), 4);
}

// A file of version 1 made before the index of kept records gets it at its next opening, and stays at
// version 1: the builds before read it as they did.
TEST(OpenMailDatabase, SecondOpenRunsNoMigrationKeepsRowsAndAddsTheLaterIndex) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    auto c = open_ok(path);
    ASSERT_TRUE(c.exec("INSERT INTO app_settings VALUES ('k', '{}', 1)"));
  }
  // A changed object would be recreated by a migration; dropping an index shows whether one ran.
  {
    auto c = open_ok(path);
    ASSERT_TRUE(c.exec("DROP INDEX idx_rules_exec; DROP INDEX idx_messages_kept;"));
  }
  auto c = open_ok(path);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM app_settings"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_rules_exec'"), 0);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'idx_messages_kept'"), 1);
  EXPECT_EQ(read_user_version(c), 1u);
}

// A file whose drafts table was made before the thread headers were kept gets their columns at its next
// opening, its drafts kept, and stays at version 1.
TEST(OpenMailDatabase, AnOpeningAddsTheDraftColumnsAddedSinceAndKeepsTheDrafts) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    auto c = open_ok(path);
    ASSERT_TRUE(
        c.exec("ALTER TABLE drafts DROP COLUMN in_reply_to; ALTER TABLE drafts DROP COLUMN references_json;"
               "INSERT INTO accounts (id, email, display_name, provider_id, auth_mode, username, imap_host,"
               " imap_port, imap_security, smtp_host, smtp_port, smtp_security, created_at, updated_at)"
               " VALUES ('a1', 'x@example.org', 'X', 'custom', 'password', 'x', 'h', 993, 'implicit_tls',"
               " 'h', 465, 'implicit_tls', 1, 1);"
               "INSERT INTO drafts (id, account_id, subject, auto_saved_at, created_at, updated_at)"
               " VALUES ('d1', 'a1', 'Avant', 1, 1, 1);"));
  }
  auto c = open_ok(path);
  EXPECT_EQ(scalar_text(c, "SELECT subject || references_json || coalesce(in_reply_to, '-') FROM drafts"),
            "Avant[]-");
  EXPECT_EQ(read_user_version(c), 1u);
}

constexpr std::string_view kAccountSql =
    "INSERT INTO accounts (id, email, display_name, provider_id, auth_mode, username, imap_host, imap_port,"
    " imap_security, smtp_host, smtp_port, smtp_security, created_at, updated_at) VALUES ('a1',"
    " 'x@example.org', 'X', 'custom', 'password', 'x', 'h', 993, 'implicit_tls', 'h', 465, 'implicit_tls', 1,"
    " 1);"
    "INSERT INTO folders (id, account_id, remote_name, display_name, created_at, updated_at) VALUES ('f1',"
    " 'a1', 'INBOX', 'INBOX', 1, 1);";

// The journal as the file holds it: each change in the order made, then its messages.
std::string journal_of(core::Connection& c) {
  return scalar_text(
      c,
      "SELECT group_concat(line, ' | ') FROM (SELECT c.kind || ' ' || c.held || ' ' ||"
      " COALESCE(c.waiting_fr, '-') || ' [' || COALESCE((SELECT group_concat(m.row_id || ':' ||"
      " m.uid || ':' || m.uid_validity || ':' || m.message_id_hdr || ':' || m.known, ' ') FROM"
      " (SELECT * FROM journal_messages WHERE change_seq = c.seq ORDER BY position) m), '') ||"
      " ']' AS line FROM journal_changes c ORDER BY c.seq)");
}

// A journal written by the builds before, each change's messages as comma-joined lists side by side (a
// header's '%' and ',' escaped), is carried over at the opening into the journal by message, in the order
// made, nothing lost: a placeholder keeps its place, a header reads back byte for byte, a move noted as
// sent has each of its messages sent with the outcome not known, what was told stays told. The older table
// stays, emptied, and what a build before writes there later is carried over at the next opening.
TEST(OpenMailDatabase, AnOpeningCarriesTheJournalOfTheBuildsBeforeOverMessageByMessage) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    auto c = open_ok(path);
    ASSERT_TRUE(
        c.exec(std::string(kAccountSql) +
               "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids,"
               " made_at, uid_validity, held, message_id_hdrs, move_sent, waiting_fr) VALUES"
               " ('a1', 'f1', 'move', 'Projets', '7,0,9', 'm7,p,m9', 1, 42, 1, '<\"a%2Cb\"@x>,,<1%25@y>',"
               " 1, NULL), ('a1', 'f1', 'flags', '+FLAGS (\\Seen)', '5', 'm5', 1, 42, 1, '<5@x>', 0,"
               " 'Projets ferme'), ('a1', NULL, 'sent_copy', 'item-1', '', '', 1, 0, 0, '', 0, NULL);"));
  }
  auto c = open_ok(path);
  EXPECT_EQ(
      journal_of(c),
      "move 1 - [m7:7:42:<\"a,b\"@x>:1 p:0:0::1 m9:9:42:<1%@y>:1] | flags 1 Projets ferme [m5:5:42:<5@x>:0]"
      " | sent_copy 0 - []");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM server_changes_waiting"), 0);
  ASSERT_TRUE(c.exec(
      "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids, made_at,"
      " uid_validity) VALUES ('a1', 'f1', 'delete', '', '12', 'm12', 1, 42);"));
  auto again = open_ok(path);
  EXPECT_EQ(scalar(again, "SELECT count(*) FROM journal_changes"), 4);
  EXPECT_EQ(read_user_version(again), 1u);
}

// A file whose journal was made before moves were noted as sent, or before the messages' Message-ID
// headers were kept: its moves, which that build may have sent before it ended, are carried over as sent
// with the outcome not known (looked for on the server before they are sent again); its other changes
// are not moves; none has a header.
TEST(OpenMailDatabase, AnOpeningNotesTheMovesOfAJournalMadeBeforeMovesWereNotedAsMaybeSent) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    auto c = open_ok(path);
    ASSERT_TRUE(c.exec(
        "ALTER TABLE server_changes_waiting DROP COLUMN move_sent;"
        "ALTER TABLE server_changes_waiting DROP COLUMN message_id_hdrs;" +
        std::string(kAccountSql) +
        "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids, made_at)"
        " VALUES ('a1', 'f1', 'move', 'Projets', '7', 'm7', 1), ('a1', 'f1', 'archive', 'Archive', '8', "
        "'m8', 1),"
        " ('a1', 'f1', 'trash', 'Trash', '9', 'm9', 1), ('a1', 'f1', 'junk', 'Junk', '10', 'm10', 1),"
        " ('a1', 'f1', 'inbox', 'INBOX', '11', 'm11', 1), ('a1', 'f1', 'flags', '+FLAGS (\\Seen)', '7', 'm7',"
        " 1), ('a1', 'f1', 'delete', '', '12', 'm12', 1);"));
  }
  auto c = open_ok(path);
  EXPECT_EQ(scalar_text(c,
                        "SELECT group_concat(kind || '=' || known || ':' || message_id_hdr, ' ') FROM (SELECT"
                        " c.kind, m.known, m.message_id_hdr FROM journal_changes c JOIN journal_messages m ON"
                        " m.change_seq = c.seq ORDER BY c.seq)"),
            "move=1: archive=1: trash=1: junk=1: inbox=1: flags=0: delete=0:");
}

TEST(OpenMailDatabase, RefusesSchemaNewerThanSupported) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    auto c = open_ok(path);
    ASSERT_TRUE(c.exec("PRAGMA user_version = 2;"));
  }
  auto c = open_mail_database(path);
  ASSERT_FALSE(c);
  EXPECT_EQ(db_error_message(c.error()),
            "version de schema trop recente (2) pour cette application (max supporte : 1)");
}

TEST(OpenMailDatabase, RefusesMigrationListOutOfOrderBeforeRunningAnything) {
  test::TempDir dir;
  const Migration wrong[] = {{"CREATE TABLE t(x);", 2}};
  auto c = open_database(dir / "mail.sqlite3", wrong);
  ASSERT_FALSE(c);
  EXPECT_EQ(db_error_message(c.error()), "ordre de migration invalide : attendu version 1, trouve 2");
  auto raw = open_database(dir / "mail.sqlite3", std::span<const Migration>());
  ASSERT_TRUE(raw);
  EXPECT_EQ(scalar(*raw, "SELECT count(*) FROM sqlite_master"), 0);
}

TEST(OpenMailDatabase, MigrationFailingHalfWayLeavesNothingBehind) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    // A table of the same name without the columns the schema's index names.
    auto c = open_database(path, std::span<const Migration>());
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->exec("CREATE TABLE folders (id TEXT PRIMARY KEY);"));
  }
  auto failed = open_mail_database(path);
  ASSERT_FALSE(failed);
  EXPECT_EQ(db_error_message(failed.error()), "erreur SQLite : no such column: account_id");

  auto c = open_database(path, std::span<const Migration>());
  ASSERT_TRUE(c);
  EXPECT_EQ(read_user_version(*c), 0u);
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM sqlite_master WHERE name IN ('app_settings', 'accounts')"), 0);
}

TEST(OpenMailDatabase, FileThatIsNotADatabase) {
  test::TempDir dir;
  const auto path = dir / "mail.sqlite3";
  {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fputs("this is certainly not an SQLite file, just some words to fill a header", f);
    std::fclose(f);
  }
  auto c = open_mail_database(path);
  ASSERT_FALSE(c);
  EXPECT_EQ(db_error_message(c.error()), "erreur SQLite : file is not a database");
}

TEST(OpenMailDatabase, ParentThatIsAFileIsAFileSystemError) {
  test::TempDir dir;
  std::fclose(std::fopen((dir / "plain").c_str(), "wb"));
  auto c = open_mail_database(dir / "plain/mail.sqlite3");
  ASSERT_FALSE(c);
  EXPECT_EQ(db_error_message(c.error()), "erreur systeme de fichiers : Not a directory");
}

TEST(MailDbLock, ExceptionPoisonsOnlyItsOwnDatabase) {
  test::TempDir dir;
  MailDb main(open_ok(dir / "mail.sqlite3"));
  MailDb demo(open_ok(dir / "mail-demo.sqlite3"));
  auto thrown = with_mail_db(main, [](Connection&) -> StoreResult<int> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error(), kPoisonedMailDbText);
  for (int i = 0; i < 2; ++i) {
    auto again = lock_mail_db(main);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), "Verrou base de donnees Mail empoisonne");
  }
  EXPECT_TRUE(lock_mail_db(demo));
}

TEST(MailDbLock, GuardLeftByAnExceptionPoisons) {
  test::TempDir dir;
  MailDb db(open_ok(dir / "mail.sqlite3"));
  try {
    auto guard = lock_mail_db(db);
    ASSERT_TRUE(guard);
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(lock_mail_db(db));
}

}  // namespace
}  // namespace zx::mail
