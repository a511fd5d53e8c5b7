/*
 * Checks that seeding yields a fixed sample mailbox and that the demo database files can be
 * removed again. Seeding writes both database rows and attachment files, so the tests compare
 * table counts, cached counters, sanitised HTML and a file on disk. Changing the sample data means
 * changing the exact numbers here.
 */
#include "mail/store/demo_data.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "core/db.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/rules_store.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

class DemoData : public test::MailDbFixture {
 protected:
  // Can be called repeatedly within a test: create_directories accepts an existing folder, and the
  // path stays the same, so files written by seeding are found again later.
  fs::path blobs() {
    const fs::path folder = dir_ / "blobs";
    fs::create_directories(folder);
    return folder;
  }
};

TEST_F(DemoData, SeedsTheFixedSampleMailbox) {
  ASSERT_TRUE(seed_demo_data(db_, blobs()));

  EXPECT_EQ(scalar("SELECT COUNT(*) FROM accounts"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM folders"), 13);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 4);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM attachments"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM signatures"), 1);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM rules"), 1);
  // Counts can't be negative, so a sum of 0 proves that the three tables are empty.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts") + scalar("SELECT COUNT(*) FROM outbox") +
                scalar("SELECT COUNT(*) FROM sync_cursors"),
            0);

  const auto accounts = list_accounts(db_);
  ASSERT_TRUE(accounts);
  ASSERT_EQ(accounts->size(), 2u);
  EXPECT_EQ((*accounts)[0].id, "demo-acc-zerbanix");
  EXPECT_EQ((*accounts)[0].unread_count, 1);
  EXPECT_EQ((*accounts)[0].starred_count, 1);
  EXPECT_EQ((*accounts)[1].unread_count, 1);
  EXPECT_EQ((*accounts)[1].starred_count, 0);
  // The recount answers the unread total of the inboxes, 1 + 1, which agrees with the cached
  // counts checked above.
  EXPECT_EQ(recount_folders(db_, std::nullopt), 2);

  // The tracking pixel of message 1 is stored disarmed and counted.
  const auto html = scalar_text("SELECT body_html_sanitized FROM messages WHERE id = 'demo-m-1'");
  ASSERT_TRUE(html);
  EXPECT_NE(html->find("<img data-zx-remote-src=\"https://pixel.tracker.invalid/pixel.gif\" alt=\"pixel\">"),
            std::string::npos);
  // The leading space matters: data-zx-remote-src= contains src= after a hyphen, so only a real
  // src attribute would match here.
  EXPECT_EQ(html->find(" src="), std::string::npos);
  EXPECT_EQ(scalar("SELECT remote_images_count FROM messages WHERE id = 'demo-m-1'"), 1);
  EXPECT_EQ(scalar("SELECT has_attachments FROM messages WHERE id = 'demo-m-2'"), 1);
  EXPECT_EQ(scalar_text("SELECT kelvo_status FROM messages WHERE id = 'demo-m-2'"), "none");
  // Message 4 answers message 2 from another account: threads stay within an account.
  EXPECT_NE(scalar_text("SELECT thread_id FROM messages WHERE id = 'demo-m-4'"),
            scalar_text("SELECT thread_id FROM messages WHERE id = 'demo-m-2'"));

  const auto relpath = scalar_text("SELECT local_blob_relpath FROM attachments WHERE id = 'demo-att-1'");
  ASSERT_TRUE(relpath);
  // The database holds a path relative to the blob folder, so it has to be joined with that folder
  // before the file can be opened.
  EXPECT_EQ(fs::file_size(blobs() / *relpath), 68u);
}

TEST_F(DemoData, SeedingTwiceFailsOnTheFirstAccount) {
  ASSERT_TRUE(seed_demo_data(db_, blobs()));
  const auto again = seed_demo_data(db_, blobs());
  ASSERT_FALSE(again);
  // The error starts with the prefix used for a refused account row and includes SQLite's UNIQUE
  // text.
  EXPECT_TRUE(again.error().starts_with("Creation du compte echouee : ")) << again.error();
  EXPECT_NE(again.error().find("UNIQUE"), std::string::npos) << again.error();
}

// A plain TEST is enough, as this works on files alone and opens no database.
TEST(DemoDatabaseFiles, RemovesTheFileAndItsCompanionsQuietly) {
  test::TempDir dir;
  remove_demo_database(dir.path());  // nothing there: nothing happens
  // The last name differs from the demo database's name and must survive. The -wal and -shm files
  // are SQLite's write-ahead log companions.
  for (const char* name :
       {"mail-demo.sqlite3", "mail-demo.sqlite3-wal", "mail-demo.sqlite3-shm", "mail.sqlite3"}) {
    // The temporary stream closes at the end of the statement, so each file is complete before the
    // removal below.
    std::ofstream(dir / name) << "x";
  }
  remove_demo_database(dir.path());
  EXPECT_FALSE(fs::exists(dir / "mail-demo.sqlite3"));
  EXPECT_FALSE(fs::exists(dir / "mail-demo.sqlite3-wal"));
  EXPECT_FALSE(fs::exists(dir / "mail-demo.sqlite3-shm"));
  EXPECT_TRUE(fs::exists(dir / "mail.sqlite3"));
}

}  // namespace
}  // namespace zx::mail
