#include <gtest/gtest.h>

#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

constexpr std::string_view kDefaults =
    R"({"density":"comfortable","undo_send_secs":5,"sync_window_days":90,"kelvo_mode":"auto",)"
    R"("remote_images_policy":"block_all","kelvo_local_dir":null,"close_to_tray":true})";

using SettingsCommands = SettingsCommandTest;

TEST_F(SettingsCommands, WithoutStoredSettingsAnswersTheDefaultsInRecordOrder) {
  const CommandAnswer answer = call("mail_get_settings", "{}");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, kDefaults);
}

// Each patch is merged into what the previous steps left; the answer and a later read agree.
TEST_F(SettingsCommands, PatchesAreMergedWithTheirCorrections) {
  struct Step {
    std::string patch;
    Json expected_changes;  // members that differ from the defaults after this step
  };
  const Step steps[] = {
      {"{}", Json::object()},
      {R"({"undo_send_secs":120,"sync_window_days":1})", {{"undo_send_secs", 30}, {"sync_window_days", 7}}},
      {R"({"sync_window_days":10000,"undo_send_secs":0})",
       {{"undo_send_secs", 0}, {"sync_window_days", 3650}}},
      // Unknown words are dropped quietly; the rest of the same patch still applies.
      {R"({"density":"tiny","remote_images_policy":"all","kelvo_mode":"cloud","close_to_tray":false})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false}}},
      {R"({"density":"compact","remote_images_policy":"trusted_contacts","kelvo_local_dir":"  /srv/intake "})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false},
        {"density", "compact"},
        {"remote_images_policy", "trusted_contacts"},
        {"kelvo_local_dir", "/srv/intake"}}},
      // Null and absent keys change nothing; an unknown key is ignored.
      {R"({"kelvo_local_dir":null,"density":null,"theme":"dark"})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false},
        {"density", "compact"},
        {"remote_images_policy", "trusted_contacts"},
        {"kelvo_local_dir", "/srv/intake"}}},
      // Blanks clear the intake folder.
      {R"({"kelvo_local_dir":" \t "})",
       {{"undo_send_secs", 0},
        {"sync_window_days", 3650},
        {"kelvo_mode", "cloud"},
        {"close_to_tray", false},
        {"density", "compact"},
        {"remote_images_policy", "trusted_contacts"}}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.patch);
    Json expected = Json::parse(kDefaults);
    expected.update(step.expected_changes);
    EXPECT_EQ(ok("mail_update_settings", R"({"patch":)" + step.patch + "}"), expected);
    EXPECT_EQ(ok("mail_get_settings", "{}"), expected);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings WHERE key = 'mail_settings'"), 1);
  EXPECT_TRUE(app_->lines().empty()) << "settings commands emit nothing";
}

TEST_F(SettingsCommands, ThePatchReaderRefusesBadValuesBeforeAnythingIsStored) {
  for (const char* args : {R"({"patch":{"undo_send_secs":-1}})", R"({"patch":{"sync_window_days":2.5}})",
                           R"({"patch":{"density":1}})", R"({})"}) {
    SCOPED_TRACE(args);
    const Json refusal = failure("mail_update_settings", args);
    ASSERT_TRUE(refusal.is_string());
    EXPECT_NE(refusal.get<std::string>().find("`patch`"), std::string::npos) << refusal;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM app_settings"), 0);
}

TEST_F(SettingsCommands, DemoModeHasItsOwnSettings) {
  ok("mail_update_settings", R"({"patch":{"density":"compact"}})");
  enter_demo();
  EXPECT_EQ(ok("mail_get_settings", "{}")["density"], "comfortable");
  EXPECT_EQ(ok("mail_update_settings", R"({"patch":{"undo_send_secs":12}})")["undo_send_secs"], 12);
  EXPECT_EQ(ok("mail_get_settings", "{}")["undo_send_secs"], 12);

  state_->replace_demo_db(std::nullopt);
  const Json main = ok("mail_get_settings", "{}");
  EXPECT_EQ(main["density"], "compact");
  EXPECT_EQ(main["undo_send_secs"], 5);
}

TEST_F(SettingsCommands, StoreFailuresAreInternalWithTheStoreText) {
  poison(db_);
  const std::string text(kPoisonedMailDbText);
  EXPECT_EQ(failure("mail_get_settings", "{}"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_update_settings", R"({"patch":{}})"), command_error("INTERNAL", text, true));
}

}  // namespace
}  // namespace zx::mail
