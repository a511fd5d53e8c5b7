/*
 * Checks how account rows, and the folders created along with them, behave in the database
 * supplied by the fixture. Rows go in through the store functions or the fixture's helpers, and
 * the outcome is read back through the store's queries or raw SQL, so a failed insert can also be
 * checked for leftovers. Results have two layers: a failed call carries an error text, while a
 * lookup that finds no row succeeds with an empty optional.
 */
#include "mail/store/accounts.hpp"

#include <gtest/gtest.h>

#include "mail/store/folders.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using AccountsStore = test::MailDbFixture;

// The address ends in U+00A0, a no-break space, so trimming has to cover more than ASCII blanks.
// The address is also lower-cased, while the display name keeps its capital.
TEST_F(AccountsStore, NewAccountIsNormalisedAndGetsItsSixFoldersInOrder) {
  auto given = new_account("a1", "  Anne.Muster@Example.ORG\u00A0");
  given.display_name = " Anne ";
  given.imap_host = " imap.example.org ";
  const auto account = insert_account(db_, given);
  // ASSERT ends the test here because the next lines dereference the result. The streamed error()
  // is evaluated only when the assertion fails.
  ASSERT_TRUE(account) << account.error();
  EXPECT_EQ(account->email, "anne.muster@example.org");
  EXPECT_EQ(account->display_name, "Anne");
  EXPECT_EQ(account->imap_host, "imap.example.org");
  EXPECT_EQ(account->sync_window_days, 90u);
  EXPECT_TRUE(account->is_enabled);
  EXPECT_EQ(account->sync_status, "syncing");
  EXPECT_EQ(account->unread_count, 0);
  EXPECT_EQ(account->starred_count, 0);

  const auto folders = list_folders(db_, std::string("a1"));
  ASSERT_TRUE(folders);
  std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> seen;
  for (const auto& f : *folders)
    seen.emplace_back(f.remote_name, f.display_name, f.special_use, f.sort_order);
  const decltype(seen) expected = {{"INBOX", "Boite de reception", "inbox", 10},
                                   {"Drafts", "Brouillons", "drafts", 20},
                                   {"Sent", "Envoyes", "sent", 30},
                                   {"Archive", "Archives", "archive", 40},
                                   {"Junk", "Indesirables", "junk", 50},
                                   {"Trash", "Corbeille", "trash", 60}};
  EXPECT_EQ(seen, expected);
}

TEST_F(AccountsStore, DuplicateAddressLeavesNothingHalfMade) {
  add_account("a1", "x@example.org");
  const auto duplicate = insert_account(db_, new_account("a2", " X@EXAMPLE.org"));
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "Creation du compte echouee : UNIQUE constraint failed: accounts.email");
  EXPECT_EQ(scalar("SELECT count(*) FROM folders WHERE account_id = 'a2'"), 0);
}

TEST_F(AccountsStore, FailingFolderInsertRollsBackTheAccount) {
  // A trigger stands in for any failure after the account row was written.
  exec(
      "CREATE TRIGGER no_trash BEFORE INSERT ON folders WHEN new.special_use = 'trash'"
      " BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
  const auto account = insert_account(db_, new_account("a1", "x@example.org"));
  ASSERT_FALSE(account);
  // The trigger's text arrives bare, without the prefix that a refused account row gets.
  EXPECT_EQ(account.error(), "disque plein");
  EXPECT_EQ(scalar("SELECT count(*) FROM accounts"), 0);
  EXPECT_EQ(scalar("SELECT count(*) FROM folders"), 0);
}

TEST_F(AccountsStore, SortOrderIsHighestPlusOne) {
  add_account("a1", "a@x");
  add_account("a2", "b@x");
  add_account("a3", "c@x");
  // Numbering starts at 0, so a1, a2 and a3 hold 0, 1 and 2. With a3 gone the highest is 1 and a4
  // takes 2; with a1 gone the highest is still 2 and a5 takes 3.
  ASSERT_TRUE(delete_account(db_, "a3").value());
  add_account("a4", "d@x");  // reuses the freed highest number
  ASSERT_TRUE(delete_account(db_, "a1").value());
  add_account("a5", "e@x");  // the gap below stays
  const auto accounts = list_accounts(db_);
  ASSERT_TRUE(accounts);
  std::vector<std::string> ids;
  for (const auto& a : *accounts) ids.push_back(a.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"a2", "a4", "a5"}));
  EXPECT_EQ(scalar("SELECT sort_order FROM accounts WHERE id = 'a5'"), 3);
  // An unknown id is a successful call that answers false, not an error.
  EXPECT_FALSE(delete_account(db_, "nobody").value());
}

TEST_F(AccountsStore, CountsComeFromInboxesAndStarredMessages) {
  add_account("a1", "a@x");
  // The last two arguments mark the message as unread and as starred.
  add_message("m1", "a1", folder_id("a1", "trash"), 1, 100, true, true);
  add_message("m2", "a1", folder_id("a1", "inbox"), 2, 100, true, false);
  EXPECT_EQ(get_account(db_, "a1").value()->unread_count, 0);  // cached counts not yet recomputed
  ASSERT_TRUE(recount_folders(db_, std::nullopt));
  const auto account = get_account(db_, "a1").value();
  EXPECT_EQ(account->unread_count, 1);   // the trash's unread message does not count
  EXPECT_EQ(account->starred_count, 1);  // but its star does
  // The unread figure rests on the inbox folder's cached count, so it drops to 0 with that row,
  // without a recount.
  exec("DELETE FROM folders WHERE special_use = 'inbox'");
  EXPECT_EQ(get_account(db_, "a1").value()->unread_count, 0);
}

TEST_F(AccountsStore, FindByEmailIgnoresCaseAndBlanks) {
  add_account("a1", "anne@example.org");
  EXPECT_EQ(find_account_by_email(db_, "\tANNE@Example.org ").value()->id, "a1");
  EXPECT_EQ(find_account_by_email(db_, "autre@example.org").value(), std::nullopt);
  EXPECT_EQ(get_account(db_, "nobody").value(), std::nullopt);
}

TEST_F(AccountsStore, SyncStatusKeepsLastSyncUnlessGiven) {
  add_account("a1", "a@x");
  ASSERT_TRUE(update_account_sync_status(db_, "a1", "connected", std::nullopt, 1000));
  ASSERT_TRUE(
      update_account_sync_status(db_, "a1", "offline", std::string("Serveur injoignable."), std::nullopt));
  auto account = get_account(db_, "a1").value();
  EXPECT_EQ(account->sync_status, "offline");
  EXPECT_EQ(account->last_error_fr, "Serveur injoignable.");
  EXPECT_EQ(account->last_sync_at, 1000);
  // The two empty optionals differ in effect: no error text clears the stored one, while no sync
  // time leaves the stored time alone.
  ASSERT_TRUE(update_account_sync_status(db_, "a1", "connected", std::nullopt, std::nullopt));
  EXPECT_EQ(get_account(db_, "a1").value()->last_error_fr, std::nullopt);
  // Updating an id that matches no row still counts as success, so callers can't use the result to
  // learn whether the account exists.
  EXPECT_TRUE(update_account_sync_status(db_, "nobody", "idle", std::nullopt, std::nullopt));
  // The table's CHECK constraint refuses this status word, and SQLite's message is passed on
  // without a prefix.
  const auto refused = update_account_sync_status(db_, "a1", "paused", std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("CHECK constraint failed")) << refused.error();
}

}  // namespace
}  // namespace zx::mail
