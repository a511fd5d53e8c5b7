// Entering and leaving demo mode.
#include <gtest/gtest.h>

#include "account_commands_fixture.hpp"

namespace zx::mail::test_accounts {
namespace {

// The tests compare this list through sorted(), so the order written here carries no meaning.
const std::vector<std::string> kDemoAccountIds = {"demo-acc-zerbanix", "demo-acc-infomaniak"};

// Sorting makes the comparison independent of the order in which the command lists the accounts.
// An account that is missing, extra or repeated still shows up as a difference.
std::vector<std::string> ids_of(const json& accounts) {
  std::vector<std::string> ids;
  for (const json& account : accounts) ids.push_back(account["id"]);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// True as soon as one of the three files is there: the database itself or SQLite's write-ahead log
// and shared-memory files beside it. A purge that leaves a side file behind therefore still counts
// as files kept.
bool demo_files_exist(const AccountCommands& f) {
  for (const char* name : {"mail-demo.sqlite3", "mail-demo.sqlite3-wal", "mail-demo.sqlite3-shm"})
    if (std::filesystem::exists(f.dir / name)) return true;
  return false;
}

TEST(DemoMode, EnterAnswersTheSampleAccountsAndSendsTheirUnreadTotal) {
  AccountCommands f;
  f.ok("mail_add_account", password_account());
  const json entered = f.ok("mail_enter_demo_mode");
  EXPECT_EQ(entered["demo_mode"], true);
  EXPECT_EQ(ids_of(entered["accounts"]), sorted(kDemoAccountIds));
  // The whole JSON arrays are compared here, so the list command must give the same fields in the
  // same order as the answer to entering.
  EXPECT_EQ(f.ok("mail_list_accounts"), entered["accounts"]);

  // The event must carry the sum over the answered accounts. Requiring more than zero keeps the
  // comparison from passing on two empty totals.
  std::int64_t unread = 0;
  for (const json& account : entered["accounts"]) unread += account["unread_count"].get<std::int64_t>();
  EXPECT_GT(unread, 0);
  const auto events = f.app->events();
  // Adding the account beforehand recorded no event, so the single one here comes from entering
  // demo mode.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mail:folder-counts");
  EXPECT_EQ(json::parse(events[0].payload_json), json({{"unified_unread", unread}}));
}

TEST(DemoMode, ExitPurgesTheFilesUnlessToldToKeepThem) {
  struct Case {
    std::string args;
    bool files_kept;
  };
  // Only an explicit false keeps the files. A null value or a missing key purges them, just as
  // true does.
  const Case cases[] = {
      {R"({"purge_demo":false})", true},
      {R"({"purge_demo":true})", false},
      {R"({"purge_demo":null})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    AccountCommands f;
    f.ok("mail_add_account", password_account());
    f.ok("mail_enter_demo_mode");
    // Without this check the purge cases would pass even if entering had never created a file.
    ASSERT_TRUE(demo_files_exist(f));
    const CommandAnswer answer = f.call_text("mail_exit_demo_mode", c.args);
    ASSERT_TRUE(answer) << answer.error();
    const json left = json::parse(*answer);
    EXPECT_EQ(left["demo_mode"], false);
    // The one account left is the user's own, added before demo mode. It was set aside on entering
    // and not mixed with the samples.
    ASSERT_EQ(left["accounts"].size(), 1u);
    EXPECT_EQ(left["accounts"][0]["email"], "anna@example.ch");
    EXPECT_FALSE(f.state->is_demo_mode());
    // The main file is checked by itself as well, because demo_files_exist() would also be
    // satisfied by a lone side file.
    EXPECT_EQ(std::filesystem::exists(f.dir / "mail-demo.sqlite3"), c.files_kept) << c.args;
    EXPECT_EQ(demo_files_exist(f), c.files_kept) << c.args;
    // One event comes from entering and one from leaving, as both change the unread total on
    // display.
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"mail:folder-counts", "mail:folder-counts"}));
  }
}

// Leaving a mode that is not on is no error: the answer has the usual shape, here with no
// accounts, and the folder counts are still sent.
TEST(DemoMode, ExitWhileOffAnswersTheUsersAccounts) {
  AccountCommands f;
  const json left = f.ok("mail_exit_demo_mode", {{"purge_demo", false}});
  EXPECT_EQ(left, json({{"demo_mode", false}, {"accounts", json::array()}}));
  EXPECT_EQ(f.event_names(), std::vector<std::string>{"mail:folder-counts"});
}

TEST(DemoMode, EveryEnterStartsFromAFreshSampleDatabase) {
  AccountCommands f;
  f.ok("mail_enter_demo_mode");
  // Removing a sample account marks the current database. If the next enter reused it, one account
  // would be listed instead of two.
  f.ok("mail_remove_account", {{"account_id", "demo-acc-zerbanix"}, {"delete_local_cache", true}});
  EXPECT_EQ(f.ok("mail_list_accounts").size(), 1u);

  // Entering again while on, and entering after an exit that kept the files, both start afresh.
  EXPECT_EQ(ids_of(f.ok("mail_enter_demo_mode")["accounts"]), sorted(kDemoAccountIds));
  f.ok("mail_remove_account", {{"account_id", "demo-acc-infomaniak"}, {"delete_local_cache", true}});
  // Keeping the files leaves a database with one sample account removed on disk, which the next
  // enter must not pick up.
  f.ok("mail_exit_demo_mode", {{"purge_demo", false}});
  EXPECT_EQ(ids_of(f.ok("mail_enter_demo_mode")["accounts"]), sorted(kDemoAccountIds));
  EXPECT_EQ(ids_of(f.ok("mail_list_accounts")), sorted(kDemoAccountIds));
}

TEST(DemoMode, AnUnopenableDemoDatabaseLeavesTheModeAsItWas) {
  AccountCommands f;
  // A folder where the database file belongs cannot be removed as a file nor opened as one.
  std::filesystem::create_directories(f.dir / "mail-demo.sqlite3" / "x");
  const json error = f.error("mail_enter_demo_mode");
  EXPECT_EQ(error["code"], "INTERNAL");
  EXPECT_EQ(error["retryable"], true);
  // Only the start of the message is fixed, since the reason after it comes from the failing
  // system or database call.
  EXPECT_TRUE(error["message_fr"].get<std::string>().starts_with("Base demo impossible : ")) << error;
  EXPECT_FALSE(f.state->is_demo_mode());
  // A failed enter sends no folder counts, so the interface is not told of a change that did not
  // happen.
  EXPECT_TRUE(f.app->events().empty());
}

}  // namespace
}  // namespace zx::mail::test_accounts
