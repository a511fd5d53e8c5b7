#include "mail/outbox/server_change_claims.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

struct Opened {
  test::TempDir dir;
  std::shared_ptr<MailState> shared = test::open_test_mail_state(dir.path());
};

TEST(ServerChangeClaims, AChangeIsClaimedOnceAtATimeByItsOwnState) {
  Opened one;
  Opened other;
  HeldClaim first = ServerChangeClaim::take(*one.shared, 7);
  ASSERT_TRUE(first);
  EXPECT_FALSE(ServerChangeClaim::take(*one.shared, 7));
  EXPECT_TRUE(ServerChangeClaim::take(*other.shared, 7));
  EXPECT_TRUE(ServerChangeClaim::take(*one.shared, 8));

  first->release();
  HeldClaim second = ServerChangeClaim::take(*one.shared, 7);
  ASSERT_TRUE(second);
  // The first holder, released already, going does not free the claim taken since.
  first.reset();
  EXPECT_FALSE(ServerChangeClaim::take(*one.shared, 7));
  second.reset();
  EXPECT_TRUE(ServerChangeClaim::take(*one.shared, 7));
}

// Work still waiting on the mirror queue when the state shuts down is dropped unrun: its claim goes with
// it instead of holding the change back from any later state.
TEST(ServerChangeClaims, WorkDroppedUnrunAtShutdownReleasesItsClaim) {
  Opened opened;
  std::mutex mutex;
  std::condition_variable_any changed;
  bool running = false;
  std::weak_ptr<ServerChangeClaim> watched;
  {
    HeldClaim claim = ServerChangeClaim::take(*opened.shared, 3);
    ASSERT_TRUE(claim);
    watched = claim;
    // The folder's line is busy until the shutdown: the claimed work behind it never starts.
    opened.shared->post_mirror_work("a", "f", [&](std::stop_token stop) {
      std::unique_lock lock(mutex);
      running = true;
      changed.notify_all();
      changed.wait(lock, stop, [] { return false; });
    });
    opened.shared->post_mirror_work(
        "a", "f", [claim = std::move(claim)](std::stop_token) { ADD_FAILURE() << "ran after the shutdown"; });
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return running; }));
  }
  EXPECT_FALSE(watched.expired());
  opened.shared.reset();
  EXPECT_TRUE(watched.expired());
}

}  // namespace
}  // namespace zx::mail
