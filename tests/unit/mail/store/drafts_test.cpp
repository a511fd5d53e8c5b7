/*
 * Checks how drafts are saved, replaced and deleted, and how the drafts folder's cached total
 * follows. One function both creates and updates: a usable id that already exists replaces the
 * content, and a missing or blank id creates a new draft. Tests start from one valid set of fields
 * and change what they examine, then read the returned draft, the stored row, or both.
 */
#include "mail/store/drafts.hpp"

#include <gtest/gtest.h>

#include "mail/store/folders.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class DraftsStore : public test::MailDbFixture {
 protected:
  void SetUp() override { add_account("a1", "a@x"); }
  DraftFields fields(std::optional<std::string> id = std::nullopt) {
    DraftFields f;
    f.id = std::move(id);
    f.account_id = "a1";
    f.compose_mode = "new";
    f.to = {{"Anne", "anne@example.org"}};
    f.subject = "Sujet";
    f.body_text = "Bonjour";
    return f;
  }
  // Reads the cached total_count of the folder row, not the drafts table, so it reveals whether a
  // save or delete triggered a recount.
  std::int64_t drafts_total() { return get_folder(db_, folder_id("a1", "drafts")).value()->total_count; }
};

TEST_F(DraftsStore, BlankOrMissingIdMakesNewDraftsAndCountsThem) {
  const auto first = upsert_draft(db_, fields());
  // A space and a no-break space count as blank, so this save gets a fresh id like the one before.
  const auto second = upsert_draft(db_, fields(" \u00A0"));
  ASSERT_TRUE(first && second);
  EXPECT_NE(first->id, second->id);
  EXPECT_EQ(first->id.size(), 36u);
  EXPECT_EQ(drafts_total(), 2);
  const auto padded = upsert_draft(db_, fields(" d-1 "));
  ASSERT_TRUE(padded);
  // Trimming serves only to detect a blank id. A caller must therefore repeat the padding to reach
  // the same draft again.
  EXPECT_EQ(padded->id, " d-1 ");  // used exactly as given
  EXPECT_EQ(scalar("SELECT count(*) FROM drafts WHERE id = ' d-1 '"), 1);
}

TEST_F(DraftsStore, SecondSaveReplacesContentAndKeepsCreationAndCount) {
  ASSERT_TRUE(upsert_draft(db_, fields("d1")));
  // Known old values make the next save visible: created_at has to stay 5, while the other times
  // move on and the dirty flag returns.
  exec("UPDATE drafts SET created_at = 5, updated_at = 5, auto_saved_at = 5, is_dirty_remote = 0");
  auto changed = fields("d1");
  changed.subject = "Autre";
  changed.compose_mode = "reply_all";
  changed.to = {};
  AttachmentDto pdf;
  pdf.filename = "a.pdf";
  changed.attachments = {pdf};
  const auto saved = upsert_draft(db_, changed);
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->compose_mode, "reply_all");
  EXPECT_EQ(scalar_text("SELECT subject || '|' || to_json || '|' || compose_mode FROM drafts"),
            "Autre|[]|reply_all");
  EXPECT_EQ(scalar("SELECT created_at FROM drafts"), 5);
  // The whole SQL condition yields 1 only if every part holds.
  EXPECT_EQ(scalar("SELECT updated_at = auto_saved_at AND updated_at > 5 AND is_dirty_remote FROM drafts"),
            1);
  EXPECT_EQ(drafts_total(), 1);
}

TEST_F(DraftsStore, ComposeModeOutsideTheListIsNew) {
  // Matching is exact, including case and trailing blanks. A word outside the list is replaced by
  // new instead of failing the save.
  for (const char* mode : {"Reply", "replyall", "", "nouveau", "forward "}) {
    auto f = fields("d1");
    f.compose_mode = mode;
    EXPECT_EQ(upsert_draft(db_, f).value().compose_mode, "new") << mode;
  }
  for (const char* mode : {"reply", "reply_all", "forward"}) {
    auto f = fields("d1");
    f.compose_mode = mode;
    EXPECT_EQ(upsert_draft(db_, f).value().compose_mode, mode);
  }
}

TEST_F(DraftsStore, IdsOfMissingRowsAreDropped) {
  add_message("m1", "a1", folder_id("a1", "inbox"), 1, 1);
  exec("INSERT INTO signatures (id, name, created_at, updated_at) VALUES ('s1', 'S', 1, 1)");
  auto f = fields("d1");
  // References to missing rows are cleared so that the draft is still saved; a missing account, by
  // contrast, is refused.
  f.reply_to_message_id = "gone";
  f.signature_id = "gone";
  auto saved = upsert_draft(db_, f);
  EXPECT_EQ(saved->reply_to_message_id, std::nullopt);
  EXPECT_EQ(saved->signature_id, std::nullopt);
  f.reply_to_message_id = "m1";
  f.signature_id = "s1";
  saved = upsert_draft(db_, f);
  EXPECT_EQ(saved->reply_to_message_id, "m1");
  EXPECT_EQ(saved->signature_id, "s1");
  // In SQL, joining with NULL gives NULL, so this text proves that both ids were stored.
  EXPECT_EQ(scalar_text("SELECT reply_to_message_id || signature_id FROM drafts"), "m1s1");
}

TEST_F(DraftsStore, UnknownAccountIsRefused) {
  auto f = fields();
  f.account_id = "nobody";
  const auto saved = upsert_draft(db_, f);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error(), "FOREIGN KEY constraint failed");
}

TEST_F(DraftsStore, DeleteRecountsOnlyWhenSomethingWent) {
  ASSERT_TRUE(upsert_draft(db_, fields("d1")));
  // 42 is deliberately wrong. It survives a delete that finds nothing, and a real recount replaces
  // it with 0.
  exec("UPDATE folders SET total_count = 42");
  EXPECT_FALSE(delete_draft(db_, "nothing").value());
  EXPECT_EQ(drafts_total(), 42);
  EXPECT_TRUE(delete_draft(db_, "d1").value());
  EXPECT_EQ(drafts_total(), 0);
}

}  // namespace
}  // namespace zx::mail
