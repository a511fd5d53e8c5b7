/*
 * Checks how the draft-saving command turns loose JSON arguments into a complete stored draft. A
 * save goes through the dispatcher, and the test compares the returned draft with the row in the
 * database, the counter of the drafts folder and the events sent to the pages. Fields left out get
 * defaults, and an id given again overwrites that draft as a whole. Addresses and attachment paths
 * are stored without validation at this stage.
 */
#include <gtest/gtest.h>

#include "mail/store/message_detail.hpp"
#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

class DraftCommands : public SettingsCommandTest {
 protected:
  DraftCommands() { add_account("acc-1", "one@x.ch"); }

  Json save(const Json& args) { return ok("mail_save_draft", args.dump()); }

  // Reads the counter kept on the folder row instead of counting drafts, so it shows whether
  // saving keeps that counter up to date.
  std::int64_t drafts_folder_total(std::string_view account_id) {
    return scalar("SELECT total_count FROM folders WHERE special_use = 'drafts' AND account_id = '" +
                  std::string(account_id) + "'");
  }

  // Names in sending order, one entry per event, so a repeated event is visible too.
  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app_->events()) names.push_back(event.name);
    return names;
  }
};

TEST_F(DraftCommands, AnAccountAloneSavesAnEmptyNewDraftCountedInItsFolder) {
  const Json draft = save({{"account_id", "acc-1"}});
  const std::string id = draft["id"];
  // A UUID text has 36 characters, 32 hex digits and 4 dashes. Index 14 follows 8 digits, a dash,
  // 4 digits and another dash, and holds the version.
  ASSERT_EQ(id.size(), 36u);
  EXPECT_EQ(id[14], '7');  // time-ordered UUID
  // The id and the time come from the answer because they cannot be known beforehand. The
  // whole-object comparison pins the default of each other field and the exact set of keys.
  EXPECT_EQ(draft, (Json{{"id", id},
                         {"account_id", "acc-1"},
                         {"reply_to_message_id", nullptr},
                         {"compose_mode", "new"},
                         {"to", Json::array()},
                         {"cc", Json::array()},
                         {"bcc", Json::array()},
                         {"subject", ""},
                         {"body_html", ""},
                         {"body_text", ""},
                         {"attachments", Json::array()},
                         {"signature_id", nullptr},
                         {"updated_at", draft["updated_at"]}}));
  // Joins six columns into one text: four empty JSON lists, the mode, and 1 for a draft still
  // marked dirty for the remote side. A NULL in any of them would make the whole result NULL and
  // fail.
  EXPECT_EQ(scalar_text("SELECT to_json || cc_json || bcc_json || attachments_json || compose_mode ||"
                        " is_dirty_remote FROM drafts WHERE id = '" +
                        id + "'"),
            "[][][][]new1");
  EXPECT_EQ(drafts_folder_total("acc-1"), 1);
  ASSERT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(app_->events()[0].name, "mail:folder-counts");
  EXPECT_EQ(Json::parse(app_->events()[0].payload_json), (Json{{"unified_unread", 0}}));
}

TEST_F(DraftCommands, SavingAgainUnderTheIdOverwritesEveryFieldButTheCreationTime) {
  add_account("acc-2", "two@x.ch");
  const std::string id = save({{"account_id", "acc-1"}, {"subject", "v1"}})["id"];
  // Moving both times back to 1000 separates them from the clock: after the next save the creation
  // time must still be 1000 and the update time must be larger, however fast the test runs.
  exec("UPDATE drafts SET created_at = 1000, updated_at = 1000");

  // The subject is left out on purpose. A save replaces and does not merge, so the earlier v1 must
  // become empty.
  const Json second = save({{"id", id}, {"account_id", "acc-2"}, {"body_text", "texte seul"}});
  EXPECT_EQ(second["id"], id);
  EXPECT_EQ(second["account_id"], "acc-2");
  EXPECT_EQ(second["subject"], "");
  EXPECT_GT(second["updated_at"].get<std::int64_t>(), 1000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 1);
  EXPECT_EQ(scalar("SELECT created_at FROM drafts"), 1000);
  EXPECT_EQ(scalar("SELECT updated_at FROM drafts"), second["updated_at"].get<std::int64_t>());
  EXPECT_EQ(scalar_text("SELECT body_html || '|' || body_text FROM drafts"), "|texte seul");
  // The draft moved with its account.
  EXPECT_EQ(drafts_folder_total("acc-2"), 1);
  // One event per save, even when the draft changes account and two folders are concerned.
  EXPECT_EQ(event_names(), (std::vector<std::string>{"mail:folder-counts", "mail:folder-counts"}));
}

TEST_F(DraftCommands, IdsAreKeptAsGivenUnlessBlank) {
  // Spaces around a usable id are part of it and are not trimmed. The next save gives only blanks
  // and a tab, which counts as no id and yields a generated one.
  EXPECT_EQ(save({{"account_id", "acc-1"}, {"id", " d-1 "}})["id"], " d-1 ");
  const std::string fresh = save({{"account_id", "acc-1"}, {"id", " \t "}})["id"];
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts WHERE id IN (' d-1 ', '" + fresh + "')"), 2);
}

TEST_F(DraftCommands, OnlyTheExactReplyAndForwardModesAreKept) {
  // The match is exact: another case, a dash for the underscore or a leading space all fall back
  // to new, without an error.
  const std::pair<std::string, std::string> cases[] = {
      {"reply", "reply"},  {"reply_all", "reply_all"}, {"forward", "forward"}, {"new", "new"},
      {"Reply", "new"},    {"reply-all", "new"},       {"REPLY_ALL", "new"},   {"", "new"},
      {" forward", "new"},
  };
  for (const auto& [given, stored] : cases) {
    // No id is given, so each round makes its own draft, and the stored mode has to be looked up
    // by the returned id.
    const Json draft = save({{"account_id", "acc-1"}, {"compose_mode", given}});
    EXPECT_EQ(draft["compose_mode"], stored) << given;
    EXPECT_EQ(
        scalar_text("SELECT compose_mode FROM drafts WHERE id = '" + draft["id"].get<std::string>() + "'"),
        stored)
        << given;
  }
}

TEST_F(DraftCommands, UnknownReplyToAndSignatureBecomeNullWhileKnownOnesStay) {
  add_message("m-1", "acc-1", folder_id("acc-1", "inbox"), 7, 100);
  // The signature belongs to no account (NULL) and can still be used by a draft of acc-1.
  exec(
      "INSERT INTO signatures (id, account_id, name, body_html, body_text, is_default_new, is_default_reply,"
      " created_at, updated_at) VALUES ('sig-1', NULL, 'S', '', '', 0, 0, 1, 1)");

  const Json known =
      save({{"account_id", "acc-1"}, {"reply_to_message_id", "m-1"}, {"signature_id", "sig-1"}});
  EXPECT_EQ(known["reply_to_message_id"], "m-1");
  EXPECT_EQ(known["signature_id"], "sig-1");

  // Stale references do not make the save fail: they are dropped, so the user's text is kept.
  const Json unknown =
      save({{"account_id", "acc-1"}, {"reply_to_message_id", "m-404"}, {"signature_id", "sig-404"}});
  EXPECT_EQ(unknown["reply_to_message_id"], nullptr);
  EXPECT_EQ(unknown["signature_id"], nullptr);
  // Exactly 1, because the earlier draft in the same table still has both references set.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts WHERE reply_to_message_id IS NULL AND signature_id IS NULL"),
            1);
}

TEST_F(DraftCommands, ContentIsStoredUncheckedWithAttachmentsWrittenInFull) {
  // Holds values that stricter code would refuse: an invalid address, a script in the body and a
  // path that was never picked. The size is far above the 32-bit range, so a narrower integer
  // would show.
  const Json args = {
      {"account_id", "acc-1"},
      {"to", Json::array({{{"email", "not an address"}}})},
      {"bcc", Json::array({{{"name", "B"}, {"email", "b@x.ch"}}})},
      {"body_html", "<script>x()</script>"},
      {"attachments",
       Json::array(
           {{{"filename", "f.pdf"}, {"local_path", "/never/picked"}, {"size_bytes", 9000000000000}}})}};
  const Json draft = save(args);
  // The recipient had no name key. It is written as an empty name, so readers find both keys.
  EXPECT_EQ(draft["to"], Json::array({{{"name", ""}, {"email", "not an address"}}}));
  EXPECT_EQ(draft["body_html"], "<script>x()</script>");
  const Json stored = Json::parse(*scalar_text("SELECT attachments_json FROM drafts"));
  EXPECT_EQ(stored, draft["attachments"]);
  // Three given keys grow to the full attachment shape, with empty texts, nulls and false as
  // defaults. The stored JSON and the answer must be the same.
  EXPECT_EQ(stored, Json::array({{{"id", ""},
                                  {"message_id", ""},
                                  {"part_id", ""},
                                  {"content_id", nullptr},
                                  {"filename", "f.pdf"},
                                  {"mime_type", ""},
                                  {"size_bytes", 9000000000000},
                                  {"is_inline", false},
                                  {"sha256_hex", nullptr},
                                  {"local_blob_relpath", nullptr},
                                  {"is_downloaded", false},
                                  {"local_path", "/never/picked"}}}));
  EXPECT_EQ(Json::parse(*scalar_text("SELECT bcc_json FROM drafts")), draft["bcc"]);
}

TEST_F(DraftCommands, FailuresStoreNothingAndSendNoEvent) {
  // Refused by the argument reader before the body runs: a plain text naming the key.
  const Json missing = failure("mail_save_draft", R"({"subject":"x"})");
  // Here the error is a bare string, while errors from the command body are objects with a code, a
  // message and a retryable flag.
  ASSERT_TRUE(missing.is_string());
  EXPECT_NE(missing.get<std::string>().find("account_id"), std::string::npos);

  // An unknown account passes the argument reader and fails only when storing, hence an internal,
  // retryable error and not a validation one.
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-404"})")["code"], "INTERNAL");
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-404"})")["retryable"], true);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);

  // Comes after the row count, since later work on this database is refused at its lock. The final
  // event check covers all the failures above.
  poison(db_);
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-1"})"),
            command_error("INTERNAL", "Verrou base de donnees Mail empoisonne", true));
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(DraftCommands, InDemoModeTheDraftGoesToTheDemoDatabase) {
  const MailDb demo = enter_demo();
  ASSERT_TRUE(insert_account(demo, new_account("demo-acc", "demo@x.ch")));
  const std::string id = save({{"account_id", "demo-acc"}})["id"];
  // Still reads the main database, so 0 shows that the draft did not land there.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
  // The draft can be read under its own id through the message detail. The outer result says that
  // the read worked, the inner one that something was found.
  const auto in_demo = get_message_detail(demo, id);
  ASSERT_TRUE(in_demo);
  EXPECT_TRUE(in_demo->has_value());
  // The main database's account is unknown there.
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-1"})")["code"], "INTERNAL");
}

}  // namespace
}  // namespace zx::mail
