// The login job and credential resolution bound to a real MailState.
#include <gtest/gtest.h>

#include <thread>

#include "core/clock.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_login_job.hpp"
#include "mail/auth/oauth_request.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "support/loopback_browser.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

// Builds a login that is ready for its callback, with "ST" as the state the browser must send
// back. The port is handed out through the parameter, since the listener that knows it is moved
// into the result.
OAuthLogin waiting_login(std::uint16_t& port) {
  auto listener = bind_loopback_listener();
  port = listener->port();
  return {OAuthProvider::Google,
          "client-id",
          *loopback_redirect_uri(port),
          core::SecretString("ST"),
          core::SecretString("V"),
          std::move(*listener),
          std::nullopt};
}

TEST(OAuthFlow, ANewLoginReplacesThePendingOne) {
  test::TempDir dir;
  auto state = test::open_test_mail_state(dir.path());
  // Shared because the spawned jobs go on running after spawn_oauth_flow has returned.
  auto app = std::make_shared<RecordingAppHandle>();
  std::uint16_t first_port = 0, second_port = 0;
  spawn_oauth_flow(*state, app, waiting_login(first_port));
  spawn_oauth_flow(*state, app, waiting_login(second_port));

  // The first login's listener closes once its job has ended; the browser then finds nothing there.
  for (int i = 0; i < 100 && test::browse_loopback(first_port, "GET / HTTP/1.1\r\n\r\n") != "connect failed";
       ++i) {
    // The first job ends on its own thread, so the test polls: up to 100 tries, 50 milliseconds
    // apart, or about five seconds plus the time of the probes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(test::browse_loopback(first_port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
  // The second login is still waiting and accepts its own state. The provider's refusal then gives
  // the browser a 400 page and the app one event.
  const std::string page = test::browse_loopback(
      second_port, "GET /oauth2/callback?state=ST&error=access_denied HTTP/1.1\r\n\r\n");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 400")) << page;
  for (int i = 0; i < 100 && app->events().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The page can reach the browser before the event is recorded, hence the polling just above. If
  // no event came in that time, the count below fails.
  const auto events = app->events();
  ASSERT_EQ(events.size(), 1u);  // only the second login reports
  EXPECT_NE(events[0].payload_json.find("access_denied"), std::string::npos);
}

TEST(ResolveAccountCredential, RefusedRefreshMarksTheAccountInTheMainDatabase) {
  test::TempDir dir;
  auto state = test::open_test_mail_state(dir.path());
  RecordingAppHandle app;
  NewAccount row{"acc-1",
                 "anna@gmail.com",
                 "Anna",
                 "gmail",
                 "oauth2_google",
                 "anna@gmail.com",
                 "imap.gmail.com",
                 993,
                 "implicit_tls",
                 "smtp.gmail.com",
                 465,
                 "implicit_tls",
                 "#B3402F",
                 true,
                 "connected"};
  auto account = insert_account(state->db(), row);
  ASSERT_TRUE(account);
  // The access token expired at Unix time 0 and the refresh token is empty, so nothing is left to
  // renew the session with.
  ASSERT_TRUE(save_credential(state->vault(), "acc-1",
                              OAuth2Credential{core::SecretString("at"), core::SecretString(""), 0}));
  ::setenv("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "google-client", 1);
  // The client id comes from the environment and is set only around this call. It is removed
  // before the checks, so a failed check cannot leave it set for later tests.
  auto login = resolve_account_credential(*state, app, *account);
  ::unsetenv("ZERBANIX_MAIL_GOOGLE_CLIENT_ID");
  EXPECT_EQ(login.error(), kReauthRequiredText);
  // Reads the row again, because the account fetched earlier is a copy from before the status
  // change. The stored text must be the same one the caller received.
  const auto stored = **get_account(state->db(), "acc-1");
  EXPECT_EQ(stored.sync_status, "reauth_required");
  EXPECT_EQ(stored.last_error_fr, kReauthRequiredText);
  const auto events = app.events();
  // The order counts too: the status event comes before the state event.
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "mail:sync-status");
  EXPECT_EQ(events[1].name, "mail:sync-state");
}

}  // namespace
}  // namespace zx::mail
