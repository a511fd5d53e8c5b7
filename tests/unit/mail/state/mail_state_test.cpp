/*
 * Exercises the state shared by the mail commands: which database is active, the outbox wake-up,
 * the workers of the accounts, the OAuth refresh locks and the paths the user picked. Most tests
 * open a state on a temporary folder and act on it directly. The worker tests install a task that
 * reports its own start and end, so that stopping, replacing and teardown can be observed from
 * outside.
 */
#include "mail/state/mail_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "core/db.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A state on a fresh data folder of its own.
struct Opened {
  // Members are built in this order and destroyed in reverse: the state needs the folder's path to
  // open, and is let go before the folder object.
  test::TempDir dir;
  std::shared_ptr<MailState> shared = test::open_test_mail_state(dir.path());
  MailState& state = *shared;
};

// The file behind a database handle, to tell two handles apart.
std::string file_of(const MailDb& db) {
  // Asks SQLite itself for the path of the main database. A failed query or a missing row gives an
  // empty string.
  auto name = with_mail_db(db, [](core::Connection& c) -> StoreResult<std::string> {
    auto statement = c.prepare("SELECT file FROM pragma_database_list WHERE name = 'main'");
    if (!statement) return store_failure(statement.error());
    auto row = core::first_row(*statement, [](core::RowReader& r) { return r.text(0); });
    if (!row || !*row) return std::string();
    return **row;
  });
  return name.value_or("");
}

TEST(MailState, DemoSlotDecidesTheActiveDatabase) {
  Opened opened;
  MailState& state = opened.state;
  // Read before the demo database is opened, as the reference for the later comparisons.
  const std::string main_file = file_of(state.db());
  EXPECT_FALSE(state.is_demo_mode());
  EXPECT_EQ(file_of(state.active_db()), main_file);

  auto demo = open_mail_database(opened.dir.path() / "mail-demo.sqlite3");
  ASSERT_TRUE(demo);
  // The result tells whether the slot held a database before: false here, true below when the demo
  // is taken out.
  EXPECT_FALSE(state.replace_demo_db(MailDb(std::move(*demo))));
  EXPECT_TRUE(state.is_demo_mode());
  EXPECT_EQ(file_of(state.active_db()), (opened.dir.path() / "mail-demo.sqlite3").string());
  EXPECT_EQ(file_of(state.db()), main_file);  // the synchronisation's database stays the main one

  EXPECT_TRUE(state.replace_demo_db(std::nullopt));
  EXPECT_FALSE(state.is_demo_mode());
  EXPECT_EQ(file_of(state.active_db()), main_file);
}

TEST(MailState, OutboxWakeUpIsStoredOnce) {
  Opened opened;
  MailState& state = opened.state;
  // Both calls come before anyone waits, so they have to merge into a single permit.
  state.outbox_notify().notify();
  state.outbox_notify().notify();
  EXPECT_TRUE(state.outbox_notify().wait_for(0ms));   // the stored permit
  EXPECT_FALSE(state.outbox_notify().wait_for(1ms));  // only one was kept
  std::stop_source stop;
  stop.request_stop();
  // The stop was requested before the wait begins, so the call must return at once; if it missed
  // that, the test would hang for the hour.
  EXPECT_FALSE(state.outbox_notify().wait_for(1h, stop.get_token()));  // a stop ends the wait
}

// A task that reports its start and, once told to stop, its end.
struct WatchedTask {
  // The promises come before the futures because the futures' initializers use them. A promise can
  // be set only once, so one WatchedTask serves a single worker start.
  std::promise<void> started, stopped;
  std::future<void> started_f = started.get_future(), stopped_f = stopped.get_future();

  AccountTask task() {
    // Captures `this`, so the object must outlive the worker that runs the task.
    return [this](std::stop_token stop, MailState&, std::string, std::shared_ptr<AppHandle>) {
      started.set_value();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      // The predicate is never true and nobody notifies, so only the stop token can end this wait.
      cv.wait(lock, stop, [] { return false; });
      stopped.set_value();
    };
  }
  // The 30 seconds only bound a failing run; a normal start returns as soon as the promise is set.
  bool has_started() { return started_f.wait_for(30s) == std::future_status::ready; }
  // A zero limit asks whether the task has ended already, without waiting.
  bool has_stopped(std::chrono::seconds within) {
    return stopped_f.wait_for(within) == std::future_status::ready;
  }
};

TEST(MailState, StartingAWorkerTwiceStopsTheFirst) {
  Opened opened;
  MailState& state = opened.state;
  auto app = std::make_shared<RecordingAppHandle>();
  WatchedTask first, second;
  // The task set here is the one the next start runs. Setting another before the second start
  // makes the two workers distinguishable.
  state.set_account_task(first.task());
  state.start_account_worker(app, "acc-1");
  ASSERT_TRUE(first.has_started());
  state.set_account_task(second.task());
  state.start_account_worker(app, "acc-1");
  ASSERT_TRUE(second.has_started());

  EXPECT_TRUE(first.has_stopped(30s));
  state.stop_account_worker("acc-unknown");  // no entry: nothing
  EXPECT_FALSE(second.has_stopped(0s));      // only the second is registered
  state.stop_account_worker("acc-1");
  EXPECT_TRUE(second.has_stopped(30s));
}

TEST(MailState, ReleasingTheStateStopsItsTasks) {
  // Declared outside the block so that it outlives the state and can still be asked once the state
  // is gone.
  WatchedTask task;
  {
    Opened opened;
    MailState& state = opened.state;
    state.set_account_task(task.task());
    state.start_account_worker(std::make_shared<RecordingAppHandle>(), "acc-1");
    ASSERT_TRUE(task.has_started());
  }
  EXPECT_TRUE(task.has_stopped(0s));  // joined before the state went
}

TEST(MailState, OauthRefreshLockIsOnePerAccount) {
  Opened opened;
  MailState& state = opened.state;
  // Compares the handles themselves: asking again for an account gives the same lock, another
  // account gets a different one.
  auto a = state.oauth_refresh_lock("acc-1");
  EXPECT_EQ(a, state.oauth_refresh_lock("acc-1"));
  EXPECT_NE(a, state.oauth_refresh_lock("acc-2"));
}

TEST(MailState, PickedPathsAreCanonicalAndKeptApart) {
  Opened opened;
  MailState& state = opened.state;
  const test::TempDir& dir = opened.dir;
  const fs::path real = dir.path() / "docs" / "facture.pdf";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "x";
  // `lien` is a link to `docs`, so each file there can be reached by two paths.
  fs::create_directory_symlink(dir.path() / "docs", dir.path() / "lien");
  const fs::path gone = dir.path() / "docs" / "parti.txt";
  std::ofstream(gone) << "y";

  // Remembered through the link but found below by its real path too, because what is kept is the
  // resolved path.
  state.remember_picked_path(PickedKind::File, dir.path() / "lien" / "facture.pdf");
  // Must be remembered while the file still exists; it is removed only after that.
  state.remember_picked_path(PickedKind::File, gone);
  state.remember_picked_path(PickedKind::Folder, dir.path() / "docs");
  state.remember_picked_path(PickedKind::File, "docs/relatif.txt");  // never kept
  fs::remove(gone);

  struct Case {
    PickedKind kind;
    fs::path path;
    bool picked;
  };
  // The third path resolves step by step: `docs/.` is `docs`, `..` goes back to the root, and
  // `lien` leads to `docs` again, which gives the real file. A relative path is refused even when
  // it names a picked file, and picking a folder does not pick what lies under it.
  const Case cases[] = {
      {PickedKind::File, real, true},
      {PickedKind::File, dir.path() / "lien" / "facture.pdf", true},
      {PickedKind::File, dir.path() / "docs" / "." / ".." / "lien" / "facture.pdf", true},
      {PickedKind::File, gone, true},  // removed since, given as remembered
      {PickedKind::File, fs::relative(real, fs::current_path()), false},
      {PickedKind::File, "docs/relatif.txt", false},
      {PickedKind::File, dir.path() / "docs", false},  // a folder is not a picked file
      {PickedKind::Folder, dir.path() / "lien", true},
      {PickedKind::Folder, real, false},  // nor a file a picked folder
      {PickedKind::Folder, dir.path() / "docs" / "sous", false},
  };
  for (const Case& c : cases) EXPECT_EQ(state.is_picked_path(c.kind, c.path), c.picked) << c.path;
}

}  // namespace
}  // namespace zx::mail
