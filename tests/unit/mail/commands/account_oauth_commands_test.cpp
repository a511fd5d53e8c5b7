// Starting an OAuth2 sign-in and the providers' readiness.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "account_commands_fixture.hpp"
#include "mail/auth/oauth_client.hpp"
#include "support/loopback_browser.hpp"
#include "support/scoped_env.hpp"

namespace zx::mail::test_accounts {
namespace {

using test::ScopedEnv;

// The Microsoft id is padded with spaces on purpose: the login URL is later expected to carry
// "ms-client", so the id must be trimmed when it is read.
struct BothConfigured {
  ScopedEnv google{"ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "google-client.apps"};
  ScopedEnv microsoft{"ZERBANIX_MAIL_MICROSOFT_CLIENT_ID", "  ms-client  "};
};

// Returns the value still percent-encoded. The key must follow an "&", so a parameter right after
// the "?" is not found. The 2 skips the "&" and the "=". For the last parameter the inner find
// gives npos, and substr then stops at the end of the string.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find("&" + key + "=");
  if (at == std::string::npos) return "<absent>";
  const auto start = at + key.size() + 2;
  return url.substr(start, url.find('&', start) - start);
}

// Zero stands for a redirect address of another form, which callers must check. stoi stops at the
// first character that is not a digit, so the "/oauth2/callback" after the port does no harm.
std::uint16_t port_of(const std::string& redirect_uri) {
  const std::string prefix = "http://127.0.0.1:";
  if (!redirect_uri.starts_with(prefix) || !redirect_uri.ends_with("/oauth2/callback")) return 0;
  return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(prefix.size())));
}

// The job reports from another thread, so this polls up to 600 times 50 ms, about 30 seconds. It
// returns whatever has arrived by then, possibly fewer than count, so callers check the size.
std::vector<RecordingAppHandle::Event> wait_for_events(const RecordingAppHandle& app, std::size_t count) {
  for (int i = 0; i < 600 && app.events().size() < count; ++i) std::this_thread::sleep_for(50ms);
  return app.events();
}

TEST(OAuthStatus, ReportsWhichProvidersHaveAClientId) {
  AccountCommands f;
  {
    BothConfigured configured;
    EXPECT_EQ(f.ok("mail_oauth_status"),
              json({{"google_oauth_ready", true}, {"microsoft_oauth_ready", true}}));
  }
  // A value made of blanks counts as no client id, not as an id of spaces.
  ScopedEnv blank("ZERBANIX_MAIL_MICROSOFT_CLIENT_ID", " \t ");
  ScopedEnv google("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "google-client.apps");
  // A client id built into the program is still found when the variable is blank. The
  // not-configured answers below could then not occur, so the test is skipped.
  if (oauth_client_id(OAuthProvider::Microsoft)) GTEST_SKIP() << "this build carries a Microsoft client id";
  EXPECT_EQ(f.ok("mail_oauth_status"),
            json({{"google_oauth_ready", true}, {"microsoft_oauth_ready", false}}));
  // "outlook" leads to the Microsoft refusal, so the alias is resolved before the client id is
  // looked up.
  EXPECT_EQ(
      f.error("mail_start_oauth2_flow", {{"provider", "outlook"}}),
      error_json("OAUTH_NOT_CONFIGURED",
                 "Microsoft exige la connexion securisee OAuth2 en 1 clic, qui arrive dans la mise a jour "
                 "v2.0.1 de Zerbanix Mail."));
}

TEST(StartOAuth2Flow, AGoogleLoginWithoutClientIdIsNotConfigured) {
  ScopedEnv blank("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "");
  if (oauth_client_id(OAuthProvider::Google)) GTEST_SKIP() << "this build carries a Google client id";
  AccountCommands f;
  EXPECT_EQ(f.error("mail_start_oauth2_flow", {{"provider", "gmail"}}),
            error_json("OAUTH_NOT_CONFIGURED",
                       "La connexion Google en 1 clic arrive dans la mise a jour v2.0.1. Vous pouvez deja "
                       "connecter Gmail avec un mot de passe d'application Google."));
  // The refusal comes before any effect: no browser is opened and no event is sent.
  EXPECT_TRUE(f.app->lines().empty());
}

TEST(StartOAuth2Flow, UnknownProvidersAreRefused) {
  BothConfigured configured;
  AccountCommands f;
  // A name must match as a whole. "google workspace" is refused although it begins with a known
  // name, and "oauth2" names no provider.
  for (const char* provider : {"", "  ", "yahoo", "oauth2", "google workspace"}) {
    EXPECT_EQ(f.error("mail_start_oauth2_flow", {{"provider", provider}}),
              error_json("VALIDATION", "Fournisseur OAuth2 inconnu (google ou microsoft)."))
        << provider;
  }
  EXPECT_TRUE(f.app->lines().empty());
}

// Plays a whole sign-in that the user declines. The command answers with the URL and opens the
// browser, a request to the loopback port stands in for the provider's redirect, and the job then
// reports the result as an event.
TEST(StartOAuth2Flow, OpensTheProvidersLoginAndHandsTheListenerToTheJob) {
  BothConfigured configured;
  struct Case {
    std::string provider;
    std::string client_id;
    std::string endpoint_host;
  };
  // Names are trimmed and matched without regard to case, and several aliases lead to one
  // provider. The client id and the host together show which one was chosen.
  const Case cases[] = {
      {" Google ", "google-client.apps", "accounts.google.com"},
      {"oauth2_google", "google-client.apps", "accounts.google.com"},
      {"HOTMAIL", "ms-client", "login.microsoftonline.com"},
      {"m365", "ms-client", "login.microsoftonline.com"},
      {"office365", "ms-client", "login.microsoftonline.com"},
  };
  for (const Case& c : cases) {
    AccountCommands f;
    const json started =
        f.ok("mail_start_oauth2_flow", {{"provider", c.provider}, {"email_hint", " anna@x.ch "}});
    EXPECT_EQ(started["ok"], true);
    // The sign-in has only begun at this point, so there is no account to answer yet.
    EXPECT_TRUE(started["account"].is_null());
    EXPECT_EQ(
        started["message_fr"],
        "Validez la connexion dans votre navigateur systeme : Zerbanix Mail basculera automatiquement.");
    const std::string url = started["auth_url"];
    // The port is read from the answer because it is not known beforehand. Zero would mean that
    // the redirect address is malformed.
    const std::uint16_t port = port_of(started["redirect_uri"]);
    ASSERT_NE(port, 0) << started;
    EXPECT_NE(url.find(c.endpoint_host), std::string::npos) << url;
    // The "&" after the id pins its end, so an id with trailing blanks would not match.
    EXPECT_NE(url.find("client_id=" + c.client_id + "&"), std::string::npos) << url;
    // %3A is the encoded colon. The provider must be given the same port that the answer names, or
    // the redirect would miss the listener.
    EXPECT_NE(url.find("127.0.0.1%3A" + std::to_string(port)), std::string::npos) << url;
    EXPECT_EQ(query_value(url, "login_hint"), "anna%40x.ch") << url;
    EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");

    const auto lines = f.app->lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), json({{"shell", "open_url"}, {"url", url}}));

    // The job waits on that port for the state the URL carries.
    const std::string page =
        test::browse_loopback(port, "GET /oauth2/callback?state=" + query_value(url, "state") +
                                        "&error=access_denied HTTP/1.1\r\n\r\n");
    // The browser gets an HTTP answer even though the login was declined, so the user is not left
    // with a hanging page.
    EXPECT_TRUE(page.starts_with("HTTP/1.1 ")) << page;
    const auto events = wait_for_events(*f.app, 1);
    ASSERT_EQ(events.size(), 1u) << c.provider;
    EXPECT_EQ(events[0].name, "mail:oauth-result");
    const json result = json::parse(events[0].payload_json);
    // A declined login still ends in a result event, with the provider's error code inside the
    // message.
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result["error_fr"].get<std::string>().find("access_denied"), std::string::npos) << result;
  }
}

TEST(StartOAuth2Flow, ABlankHintAddsNoLoginHint) {
  BothConfigured configured;
  AccountCommands f;
  // A hint of blanks and an explicit null both count as no hint, so the parameter is left out
  // instead of being sent empty.
  for (const json& hint : {json(" \t"), json(nullptr)}) {
    const json started = f.ok("mail_start_oauth2_flow", {{"provider", "google"}, {"email_hint", hint}});
    EXPECT_EQ(query_value(started["auth_url"], "login_hint"), "<absent>") << started;
  }
}

TEST(StartOAuth2Flow, ABrowserThatCannotBeOpenedClosesTheListener) {
  BothConfigured configured;
  AccountCommands f;
  auto app = std::make_shared<NoBrowser>();
  {
    // The dispatcher lives only in this block, so it is gone before the port is tried below.
    Dispatcher dispatcher(f.state, app);
    const auto answer =
        dispatcher.dispatch_command(CommandRequest{"mail_start_oauth2_flow", R"({"provider":"microsoft"})"})
            .get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(json::parse(answer.error()),
              error_json("INTERNAL", "Ouverture navigateur systeme echouee : aucun navigateur"));
  }
  // The app records the URL although opening it fails, and that is the one place where the port
  // can be learnt, as the error does not name it.
  ASSERT_EQ(app->urls().size(), 1u);
  const std::string redirect = query_value(app->urls()[0], "redirect_uri");
  const auto port_at = redirect.find("127.0.0.1%3A");
  ASSERT_NE(port_at, std::string::npos) << redirect;
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(port_at + 12)));
  // A refused connection shows that the listener was closed along with the failed start and does
  // not wait for a login that cannot come.
  EXPECT_EQ(test::browse_loopback(port, "GET /oauth2/callback HTTP/1.1\r\n\r\n"), "connect failed");
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace zx::mail::test_accounts
