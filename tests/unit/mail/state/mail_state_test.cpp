#include "mail/state/mail_state.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "mail/state/recording_app_handle.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

MailStateParts parts_in(const fs::path& dir) {
  return {dir, dir / "blobs"};
}

TEST(MailState, OutboxWakeUpIsStoredOnce) {
  MailState state(parts_in("/nonexistent"));
  state.outbox_notify().notify();
  state.outbox_notify().notify();
  EXPECT_TRUE(state.outbox_notify().wait_for(0ms));   // the stored permit
  EXPECT_FALSE(state.outbox_notify().wait_for(1ms));  // only one was kept
  std::stop_source stop;
  stop.request_stop();
  EXPECT_FALSE(state.outbox_notify().wait_for(1h, stop.get_token()));  // a stop ends the wait
}

// A task that reports its start and, once told to stop, its end.
struct WatchedTask {
  std::promise<void> started, stopped;
  std::future<void> started_f = started.get_future(), stopped_f = stopped.get_future();

  AccountTask task() {
    return [this](std::stop_token stop, MailState&, std::string, std::shared_ptr<AppHandle>) {
      started.set_value();
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock lock(m);
      cv.wait(lock, stop, [] { return false; });
      stopped.set_value();
    };
  }
  bool has_started() { return started_f.wait_for(30s) == std::future_status::ready; }
  bool has_stopped(std::chrono::seconds within) {
    return stopped_f.wait_for(within) == std::future_status::ready;
  }
};

TEST(MailState, StartingAWorkerTwiceStopsTheFirst) {
  MailState state(parts_in("/nonexistent"));
  auto app = std::make_shared<RecordingAppHandle>();
  WatchedTask first, second;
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
  WatchedTask task;
  {
    MailState state(parts_in("/nonexistent"));
    state.set_account_task(task.task());
    state.start_account_worker(std::make_shared<RecordingAppHandle>(), "acc-1");
    ASSERT_TRUE(task.has_started());
  }
  EXPECT_TRUE(task.has_stopped(0s));  // joined before the state went
}

TEST(MailState, OauthRefreshLockIsOnePerAccount) {
  MailState state(parts_in("/nonexistent"));
  auto a = state.oauth_refresh_lock("acc-1");
  EXPECT_EQ(a, state.oauth_refresh_lock("acc-1"));
  EXPECT_NE(a, state.oauth_refresh_lock("acc-2"));
}

TEST(MailState, PickedPathsAreCanonicalAndKeptApart) {
  test::TempDir dir;
  const fs::path real = dir.path() / "docs" / "facture.pdf";
  fs::create_directories(real.parent_path());
  std::ofstream(real) << "x";
  fs::create_directory_symlink(dir.path() / "docs", dir.path() / "lien");
  const fs::path gone = dir.path() / "docs" / "parti.txt";
  std::ofstream(gone) << "y";

  MailState state(parts_in(dir.path()));
  state.remember_picked_path(PickedKind::File, dir.path() / "lien" / "facture.pdf");
  state.remember_picked_path(PickedKind::File, gone);
  state.remember_picked_path(PickedKind::Folder, dir.path() / "docs");
  state.remember_picked_path(PickedKind::File, "docs/relatif.txt");  // never kept
  fs::remove(gone);

  struct Case {
    PickedKind kind;
    fs::path path;
    bool picked;
  };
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
