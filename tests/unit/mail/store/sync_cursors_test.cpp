/*
 * Checks the saved position of a folder's synchronisation (UIDVALIDITY, highest UID, highest
 * modseq), the count of its failed passes, and the two operations that delete messages: a reset
 * under a new UIDVALIDITY and the retention purge. Most tests work on the inbox of one account,
 * writing through save() or record_sync_error and reading back through cursor(). Triggers and
 * direct SQL produce the states that the store's own calls would not give, such as a write refused
 * midway or negative numbers.
 */
#include "mail/store/sync_cursors.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <limits>

#include "mail/store/folders.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class SyncCursors : public test::MailDbFixture {
 protected:
  void SetUp() override {
    add_account("a1", "a@x");
    inbox_ = folder_id("a1", "inbox");
  }
  // A folder without a cursor row reads here as an all-zero cursor; a test that must tell the two
  // apart calls get_sync_cursor itself.
  SyncCursor cursor() { return get_sync_cursor(db_, inbox_).value().value_or(SyncCursor{}); }
  void save(std::uint32_t validity, std::uint32_t uid, std::uint64_t modseq,
            std::optional<std::string> error = {}) {
    // A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_TRUE(save_sync_cursor(db_, inbox_, "a1", validity, uid, modseq, error));
  }
  std::string inbox_;
};

TEST_F(SyncCursors, UpsertWithinOneValidityAndAcrossAChange) {
  struct Step {
    std::uint32_t validity, uid;
    std::uint64_t modseq;
    std::optional<std::string> error;
    std::uint32_t want_uid;
    std::uint64_t want_modseq;
    std::int64_t want_errors;
  };
  // The steps build on one another in a single row, so their order matters: the third gives UID 90
  // and modseq 40 but must keep the 120 and 60 left by the second.
  const Step steps[] = {
      {7, 100, 50, "Delai depasse.", 100, 50, 1},  // first save, failed pass
      {7, 120, 60, "Delai depasse.", 120, 60, 2},
      {7, 90, 40, std::nullopt, 120, 60, 0},  // a partial pass never moves the cursor back
      {9, 5, 3, std::nullopt, 5, 3, 0},       // a new validity: the old highest UID must not carry over
  };
  for (const auto& s : steps) {
    save(s.validity, s.uid, s.modseq, s.error);
    const auto c = cursor();
    EXPECT_EQ(c.uid_validity, s.validity);
    EXPECT_EQ(c.last_uid, s.want_uid) << s.uid;
    EXPECT_EQ(c.highest_modseq, s.want_modseq) << s.uid;
    EXPECT_EQ(c.consecutive_errors, s.want_errors) << s.uid;
  }
  EXPECT_EQ(scalar_text("SELECT last_error_fr FROM sync_cursors"), std::nullopt);
}

// Failed passes are counted in a row while they fail the same way; a folder never synchronised gets a
// cursor that holds only its failures, and a pass that ends well clears them.
TEST_F(SyncCursors, FailuresCountInARowAndKeepTheCursorWhereItWas) {
  // The count goes on while the error text stays the same and starts again at 1 when it changes:
  // A, A, B gives 1, 2, 1. The good pass sets it to 0, so the next "Erreur B" counts 1 again, now
  // with the position 7/9 kept.
  const struct {
    const char* error;  // none: a pass that ended well at UID 9
    std::int64_t want_errors;
    std::uint32_t want_validity, want_uid;
  } steps[] = {
      {"Erreur A", 1, 0, 0}, {"Erreur A", 2, 0, 0}, {"Erreur B", 1, 0, 0},
      {nullptr, 0, 7, 9},    {"Erreur B", 1, 7, 9}, {"Erreur B", 2, 7, 9},
  };
  for (const auto& s : steps) {
    if (s.error) {
      ASSERT_TRUE(record_sync_error(db_, inbox_, "a1", s.error));
    } else {
      save(7, 9, 1);
    }
    const auto c = cursor();
    EXPECT_EQ(c.consecutive_errors, s.want_errors) << (s.error ? s.error : "ok");
    EXPECT_EQ(c.last_error_fr, s.error ? std::optional<std::string>(s.error) : std::nullopt);
    EXPECT_EQ(std::pair(c.uid_validity, c.last_uid), std::pair(s.want_validity, s.want_uid));
    // A validity of 0 marks a cursor that has recorded failures but no position yet.
    EXPECT_EQ(c.has_position(), s.want_validity != 0);
  }
  const auto failed = folder_sync_errors(db_, "a1");
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->size(), 1u);
  EXPECT_EQ((*failed)[0].error_fr, "Erreur B");
}

TEST_F(SyncCursors, NegativeStoredValuesReadAsZero) {
  // Written by SQL because save_sync_cursor takes unsigned values. Converted as it stands, -1
  // would become 4294967295 in 32 bits, a UID above any real message.
  exec(
      fmt::format("INSERT INTO sync_cursors (folder_id, account_id, uid_validity, last_uid, highest_modseq)"
                  " VALUES ('{}', 'a1', -1, -5, -9)",
                  inbox_));
  EXPECT_EQ(cursor(), (SyncCursor{inbox_, "a1", 0, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(get_sync_cursor(db_, "elsewhere").value(), std::nullopt);
}

// The folder must exist before its cursor; the database's refusal comes back as the error text.
TEST_F(SyncCursors, CursorOfAMissingFolderFailsOnItsForeignKey) {
  const auto saved = save_sync_cursor(db_, "gone", "a1", 1, 1, 1, std::nullopt);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "FOREIGN KEY constraint failed");
}

// UIDs mean nothing under another UIDVALIDITY, so the inbox message goes and the position restarts
// at 0 under 8, with the error cleared. The message in the sent folder stays.
TEST_F(SyncCursors, ResetEmptiesTheFolderAndRestartsItsCursor) {
  add_message("m1", "a1", inbox_, 1, 100);
  add_message("m2", "a1", folder_id("a1", "sent"), 1, 100);
  save(7, 100, 50, "x");
  ASSERT_TRUE(reset_folder_for_uidvalidity(db_, inbox_, "a1", 8));
  EXPECT_EQ(cursor(), (SyncCursor{inbox_, "a1", 8, 0, 0, 0, std::nullopt}));
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(scalar_text("SELECT last_error_fr FROM sync_cursors"), std::nullopt);
}

TEST_F(SyncCursors, FailedResetChangesNothing) {
  add_message("m1", "a1", inbox_, 1, 100);
  // Saved before the trigger exists, so that the reset has a row to update and runs into the
  // refusal.
  save(7, 100, 50);
  exec("CREATE TRIGGER stop BEFORE UPDATE ON sync_cursors BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
  const auto reset = reset_folder_for_uidvalidity(db_, inbox_, "a1", 8);
  ASSERT_FALSE(reset);
  EXPECT_EQ(reset.error(), "disque plein");
  // Deleting the messages and moving the cursor stand or fall together: a folder emptied under the
  // old cursor would not have its earlier messages fetched again.
  EXPECT_EQ(scalar("SELECT count(*) FROM messages"), 1);
  EXPECT_EQ(cursor().uid_validity, 7u);
}

TEST_F(SyncCursors, RetentionKeepsStarredPinnedDraftsAndTheCutoffSecond) {
  constexpr std::int64_t now = 1'800'000'000;
  constexpr std::int64_t day = 86400;
  const auto drafts = folder_id("a1", "drafts");
  add_message("starred", "a1", inbox_, 1, now - 200 * day, true, true);
  add_message("pinned", "a1", inbox_, 2, now - 200 * day, true, false, true);
  add_message("draft", "a1", drafts, 3, now - 200 * day);
  // Exactly on the cutoff, 1800000000 - 90 * 86400 = 1792224000, and kept: a message must be
  // strictly older to go.
  add_message("at-cutoff", "a1", inbox_, 4, now - 90 * day);
  add_message("old", "a1", inbox_, 5, now - 91 * day, true);
  ASSERT_TRUE(recount_folders(db_, std::nullopt));
  // Starred, pinned, at-cutoff and old; the draft is counted in its own folder.
  EXPECT_EQ(get_folder(db_, inbox_).value()->total_count, 4);

  EXPECT_EQ(purge_old_messages(db_, now, 90).value(), 1);
  EXPECT_EQ(scalar("SELECT count(*) FROM messages WHERE id = 'old'"), 0);
  EXPECT_EQ(get_folder(db_, inbox_).value()->total_count, 3);  // recounted

  // The false count of 42 serves as a marker: a recount would replace it with 3.
  exec("UPDATE folders SET total_count = 42");  // a purge that deletes nothing does not recount
  EXPECT_EQ(purge_old_messages(db_, now, 90).value(), 0);
  EXPECT_EQ(get_folder(db_, inbox_).value()->total_count, 42);
  // Taking 3650 days from a time this close to the smallest 64-bit value would overflow; the purge
  // must delete nothing instead.
  EXPECT_EQ(purge_old_messages(db_, std::numeric_limits<std::int64_t>::min() + 5, 3650).value(), 0);
}

}  // namespace
}  // namespace zx::mail
