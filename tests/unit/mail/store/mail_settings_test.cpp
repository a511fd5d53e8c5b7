/*
 * Checks how a patch of mail settings is merged over existing settings and how the result is kept
 * in the database. The table test calls the merge directly, without a database, so its rules are
 * pinned down one key at a time. The fixture tests then go through the update and read calls on
 * db_ and also look at the app_settings row itself. That row holds the whole document as JSON
 * under one key, which is why a missing part and simultaneous writers each get a test.
 */
#include "mail/store/mail_settings.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using MailSettingsStore = test::MailDbFixture;

// One key of a patch.
template <class Edit>
AppSettingsPatch patch_of(Edit edit) {
  AppSettingsPatch patch;
  edit(patch);
  return patch;
}
// The lambda captures nothing, so value cannot be a local variable of the test. A comma in it
// outside parentheses would split the macro's arguments.
#define PATCH(field, value) patch_of([](AppSettingsPatch& p) { p.field = value; })

TEST(MergeSettingsPatch, EachKeyByItsRule) {
  const AppSettingsDto defaults = default_mail_settings();
  // Copies the defaults on each call, so no expected document carries over an edit from another
  // case.
  const auto with = [&](auto&& edit) {
    AppSettingsDto s = defaults;
    edit(s);
    return s;
  };
  struct Case {
    const char* name;
    AppSettingsPatch patch;
    AppSettingsDto expected;
  };
  // Numbers out of range are moved to the nearest bound: 45 becomes 30, 3 becomes 7 and 5000
  // becomes 3650, while 0 seconds is a valid value and stays. Unknown words, and known ones in
  // another case, leave the base value alone.
  const Case cases[] = {
      {"none", {}, defaults},
      {"density", PATCH(density, "compact"), with([](auto& s) { s.density = "compact"; })},
      {"density capital", PATCH(density, "Compact"), defaults},
      {"density unknown", PATCH(density, "dense"), defaults},
      {"undo 45", PATCH(undo_send_secs, 45u), with([](auto& s) { s.undo_send_secs = 30; })},
      {"undo 0", PATCH(undo_send_secs, 0u), with([](auto& s) { s.undo_send_secs = 0; })},
      {"window 3", PATCH(sync_window_days, 3u), with([](auto& s) { s.sync_window_days = 7; })},
      {"window 5000", PATCH(sync_window_days, 5000u), with([](auto& s) { s.sync_window_days = 3650; })},
      {"mode", PATCH(kelvo_mode, "cloud"), with([](auto& s) { s.kelvo_mode = "cloud"; })},
      {"mode unknown", PATCH(kelvo_mode, "ftp"), defaults},
      {"images", PATCH(remote_images_policy, "trusted_contacts"),
       with([](auto& s) { s.remote_images_policy = "trusted_contacts"; })},
      {"images unknown", PATCH(remote_images_policy, "allow_all"), defaults},
      {"dir trimmed", PATCH(kelvo_local_dir, " /srv/intake\u00A0"),
       with([](auto& s) { s.kelvo_local_dir = "/srv/intake"; })},
      {"tray", PATCH(close_to_tray, false), with([](auto& s) { s.close_to_tray = false; })},
  };
  for (const auto& c : cases) EXPECT_EQ(merge_settings_patch(defaults, c.patch), c.expected) << c.name;

  // Starts from a set directory to tell two inputs apart: a blank value clears it, a patch without
  // the key keeps it.
  AppSettingsDto with_dir = defaults;
  with_dir.kelvo_local_dir = "/srv/intake";
  EXPECT_EQ(merge_settings_patch(with_dir, PATCH(kelvo_local_dir, "  ")).kelvo_local_dir, std::nullopt);
  EXPECT_EQ(merge_settings_patch(with_dir, {}).kelvo_local_dir, "/srv/intake");
}

TEST_F(MailSettingsStore, FreshDatabaseAnswersDefaultsAndWritesNothing) {
  EXPECT_EQ(get_mail_settings(db_).value(), default_mail_settings());
  // Counted after the read, so a read that saved the defaults would fail here.
  EXPECT_EQ(scalar("SELECT count(*) FROM app_settings"), 0);
}

TEST_F(MailSettingsStore, UpdateStoresTheWholeDocument) {
  const auto updated = update_mail_settings(db_, PATCH(undo_send_secs, 10u));
  ASSERT_TRUE(updated);
  EXPECT_EQ(updated->undo_send_secs, 10u);
  EXPECT_EQ(scalar_text("SELECT value_json FROM app_settings WHERE key = 'mail_settings'"),
            serialize_app_settings_dto(*updated));
  EXPECT_EQ(get_mail_settings(db_).value(), *updated);
}

TEST_F(MailSettingsStore, DamagedDocumentReadsAsAllDefaultsUntilTheNextUpdate) {
  exec(
      "INSERT INTO app_settings VALUES ('mail_settings', '{\"density\":\"compact\",\"undo_send_secs\":9,"
      "\"sync_window_days\":30,\"kelvo_mode\":\"local\",\"kelvo_local_dir\":null,\"close_to_tray\":false}', "
      "1)");
  EXPECT_EQ(get_mail_settings(db_).value(), default_mail_settings());  // lacks remote_images_policy
  const auto updated = update_mail_settings(db_, PATCH(density, "compact"));
  ASSERT_TRUE(updated);
  // The update merges onto the defaults, not onto what could still be read from the damaged row.
  AppSettingsDto expected = default_mail_settings();
  expected.density = "compact";
  EXPECT_EQ(get_mail_settings(db_).value(), expected);
}

// Each thread patches another key, but an update writes the whole document. If two updates read
// the same old document, the later write would put back the old value of the other's key.
TEST_F(MailSettingsStore, ConcurrentPatchesKeepEachOthersChanges) {
  const std::vector<AppSettingsPatch> patches = {PATCH(density, "compact"),      PATCH(undo_send_secs, 12u),
                                                 PATCH(sync_window_days, 30u),   PATCH(kelvo_mode, "local"),
                                                 PATCH(kelvo_local_dir, "/srv"), PATCH(close_to_tray, false)};
  std::vector<std::thread> threads;
  for (const auto& patch : patches) {
    threads.emplace_back([&, patch] { EXPECT_TRUE(update_mail_settings(db_, patch)); });
  }
  // A std::thread destroyed while joinable ends the program, and the final read must come after
  // the last update.
  for (auto& t : threads) t.join();
  const auto s = get_mail_settings(db_).value();
  EXPECT_EQ(s.density, "compact");
  EXPECT_EQ(s.undo_send_secs, 12u);
  EXPECT_EQ(s.sync_window_days, 30u);
  EXPECT_EQ(s.kelvo_mode, "local");
  EXPECT_EQ(s.kelvo_local_dir, "/srv");
  EXPECT_FALSE(s.close_to_tray);
}

}  // namespace
}  // namespace zx::mail
