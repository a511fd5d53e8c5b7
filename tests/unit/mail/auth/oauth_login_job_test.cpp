// The login job from the browser's redirect to the account, with a real listener, a real store and
// vault, and a fake token endpoint.
#include "mail/auth/oauth_login_job.hpp"

#include <gtest/gtest.h>

#include <future>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/db.hpp"
#include "core/form_urlencoded.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_request.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "support/fake_http_transport.hpp"
#include "support/fake_key_store.hpp"
#include "support/loopback_browser.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

// Shaped like a JWT, with three parts joined by dots. Only the middle one is encoded JSON, holding
// the email claim; the other two are just the letters h and s.
std::string id_token_for(std::string_view email) {
  return "h." + core::base64url_no_pad(nlohmann::json{{"email", email}}.dump()) + ".s";
}

// Runs whole logins against a real database and vault, with the token endpoint, the app and the
// two callbacks replaced by recorders. The job runs on a second thread, so tests read the
// recorders only after login() has joined it.
class LoginJobTest : public ::testing::Test {
 protected:
  // The database path comes from dir_, so dir_ has to be declared before db_. The vault is opened
  // in the body, once the key has been stored.
  LoginJobTest() : db_(std::move(*open_mail_database(dir_ / "mail.sqlite3"))) {
    keys_.set("ch.ostrelane.zerbanix.mail", core::kMasterKeyUser,
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    vault_.emplace(std::move(*core::open_vault("ch.ostrelane.zerbanix.mail", dir_.path(), keys_)));
    // Every transport made here is a handle on http_, so replies queued on http_ reach the job and
    // its requests show up in http_.sent().
    network_.make_transport = [this] {
      return std::expected<std::unique_ptr<core::http::Transport>, core::http::Error>(http_.handle());
    };
  }

  // Built afresh for each run because it refers to the current app_, which some tests replace
  // between logins. The callbacks only count or record, so a test can tell whether and how often
  // the job called them.
  OAuthLoginEnv env() {
    return {*vault_,
            db_,
            *app_,
            network_,
            [this] { ++demo_left_; },
            [this](const std::string& id) { workers_.push_back(id); },
            {std::chrono::seconds(10), std::chrono::seconds(30)}};
  }

  // Starts a login, plays the browser with `query` on the callback, and waits for the job's end.
  void login(OAuthProvider provider, const std::string& query,
             std::optional<std::string> hint = std::nullopt) {
    auto listener = bind_loopback_listener();
    // A failed assertion here returns from login() only, and the calling test carries on.
    ASSERT_TRUE(listener);
    const std::uint16_t port = listener->port();
    // Kept aside because the attempt is moved into the job, while the Google test later compares
    // this address with the one sent to the token endpoint.
    redirect_uri_ = *loopback_redirect_uri(port);
    OAuthLogin attempt{provider,
                       "client-id",
                       *loopback_redirect_uri(port),
                       core::SecretString("ST"),
                       core::SecretString("VERIFIER"),
                       std::move(*listener),
                       std::move(hint)};
    // The attempt is moved into the closure and out again into the flow, which needs a mutable
    // lambda. The listener is already bound at this point, so the browser below can connect even
    // if the job has not started waiting.
    auto job = std::async(std::launch::async, [&, attempt = std::move(attempt)]() mutable {
      run_oauth_flow(env(), std::move(attempt));
    });
    page_ =
        test::browse_loopback(port, "GET /oauth2/callback?" + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    // Joins the job, which makes its writes to the recorders visible here and rethrows anything it
    // threw.
    job.get();
  }

  // The one event of the job, as JSON.
  nlohmann::json result_event() {
    const auto events = app_->events();
    // A fatal assertion is not possible in a function that returns a value, so the empty case is
    // handled by hand and gives a null JSON value.
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return {};
    EXPECT_EQ(events.back().name, "mail:oauth-result");
    return nlohmann::json::parse(events.back().payload_json);
  }

  test::TempDir dir_;
  // Declared after dir_, so the database is closed before the directory goes away.
  MailDb db_;
  test::FakeKeyStore keys_;
  std::optional<core::Vault> vault_;
  test::FakeHttpTransport http_;
  OAuthNetwork network_;
  // Held by pointer so that a test can swap in an empty recorder before its next login;
  // result_event() expects exactly one event.
  std::unique_ptr<RecordingAppHandle> app_ = std::make_unique<RecordingAppHandle>();
  std::string redirect_uri_;
  int demo_left_ = 0;
  std::vector<std::string> workers_;
  std::string page_;
};

TEST_F(LoginJobTest, GoogleSignInCreatesTheAccount) {
  // The address comes from the id token, as no hint is given, and its mixed case is lowercased
  // before it is reported and stored.
  http_.answer_json(200, R"({"access_token":"at","refresh_token":"rt","expires_in":3600,"id_token":")" +
                             id_token_for("Anna@Gmail.com") + "\"}");
  login(OAuthProvider::Google, "code=4%2Fc&state=ST");

  const auto event = result_event();
  EXPECT_EQ(event["ok"], true);
  EXPECT_EQ(event["email"], "anna@gmail.com");
  // The account id is made during the login, so the event is where the test learns it. The row,
  // the credential and the worker must then agree on it.
  const std::string id = event["account_id"];
  const auto account = *get_account(db_, id);
  ASSERT_TRUE(account);
  EXPECT_EQ(account->provider_id, "gmail");
  EXPECT_EQ(account->auth_mode, "oauth2_google");
  EXPECT_EQ(account->username, "anna@gmail.com");
  EXPECT_EQ(std::tie(account->imap_port, account->imap_security, account->smtp_port, account->smtp_security),
            std::make_tuple(std::uint16_t{993}, std::string("implicit_tls"), std::uint16_t{465},
                            std::string("implicit_tls")));
  EXPECT_EQ(account->badge_color, "#B3402F");
  const auto tokens = std::get<OAuth2Credential>(**load_credential(*vault_, id));
  EXPECT_EQ(tokens.access_token.view(), "at");
  EXPECT_EQ(tokens.refresh_token.view(), "rt");
  EXPECT_EQ(workers_, std::vector<std::string>{id});
  EXPECT_EQ(demo_left_, 1);
  EXPECT_TRUE(page_.starts_with("HTTP/1.1 200 OK"));

  // Pins the exact form body. The code 4%2Fc was decoded from the callback and is encoded again
  // here, and the redirect address and verifier must be those the login began with.
  EXPECT_EQ(http_.sent().at(0).body,
            "grant_type=authorization_code&client_id=client-id&code=4%2Fc&redirect_uri=" +
                core::form_urlencode(redirect_uri_) + "&code_verifier=VERIFIER");
}

TEST_F(LoginJobTest, MicrosoftSignInTakesTheHintWithoutIdToken) {
  // The reply has no id token and no refresh token. The address then comes from the hint, trimmed
  // and lowercased, and the refresh token is stored as an empty string.
  http_.answer_json(200, R"({"access_token":"at"})");
  login(OAuthProvider::Microsoft, "state=ST&code=c", "  Anna@Firma.CH ");
  const auto event = result_event();
  EXPECT_EQ(event["email"], "anna@firma.ch");
  const auto account = **get_account(db_, event["account_id"].get<std::string>());
  EXPECT_EQ(account.provider_id, "outlook");
  // Microsoft accounts send through port 587 with STARTTLS, unlike the implicit TLS on 465 that
  // Google accounts get.
  EXPECT_EQ(account.smtp_port, 587);
  EXPECT_EQ(account.smtp_security, "starttls");
  EXPECT_EQ(account.badge_color, "#123A63");
  EXPECT_EQ(std::get<OAuth2Credential>(**load_credential(*vault_, account.id)).refresh_token.view(), "");
}

TEST_F(LoginJobTest, FailuresLeaveNoTrace) {
  struct Case {
    std::string query;
    std::string answer;
    std::optional<std::string> hint;
    std::string error_fr;
  };
  // The cases fail at successive stages: the first two at the callback, which is why their token
  // reply is empty, the next two at the token exchange, and the last at finding an address, as
  // "sans-arobase" has no at sign.
  const Case cases[] = {
      {"state=ST&error=access_denied", "", std::nullopt,
       "Authentification OAuth2 interrompue : ProviderError { code: \"access_denied\", description: None }"},
      {"state=XX&code=c", "", std::nullopt, "Authentification OAuth2 interrompue : StateMismatch"},
      {"state=ST&code=c", R"({"error":"invalid_grant","error_description":"Code expire"})", std::nullopt,
       "Echange de jetons OAuth2 refuse : ProviderError { code: \"invalid_grant\", description: Some(\"Code "
       "expire\") }"},
      {"state=ST&code=c", R"({"token_type":"Bearer"})", std::nullopt,
       "Echange de jetons OAuth2 refuse : MissingCode"},
      {"state=ST&code=c", R"({"access_token":"at"})", "sans-arobase", kNoAccountAddressText},
  };
  for (const auto& c : cases) {
    app_ = std::make_unique<RecordingAppHandle>();
    http_.reset();
    // Status 400 is used for every case, yet the body decides the outcome: an error field gives
    // ProviderError, no access token gives MissingCode, and the last case, having a token, gets as
    // far as the address check.
    http_.answer_json(400, c.answer);
    login(OAuthProvider::Google, c.query, c.hint);
    const auto event = result_event();
    // Compares the whole object, so a failure event may not carry further fields such as an
    // account id.
    EXPECT_EQ(event, (nlohmann::json{{"ok", false}, {"error_fr", c.error_fr}})) << c.query;
  }
  // Checked once after the loop, since the cases share one database and vault and a trace left by
  // one of them would still be there.
  EXPECT_TRUE(list_accounts(db_)->empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ / "vault.zxvlt"));
  EXPECT_EQ(demo_left_, 0);
  EXPECT_TRUE(workers_.empty());
}

TEST_F(LoginJobTest, SigningInAgainReconnectsTheAccount) {
  http_.answer_json(200, R"({"access_token":"at1","refresh_token":"rt1"})");
  login(OAuthProvider::Google, "state=ST&code=c", "anna@gmail.com");
  const std::string id = result_event()["account_id"];
  // Puts the account into the state an expired session leaves, so that the second login has a
  // status and an error text to clear.
  ASSERT_TRUE(update_account_sync_status(db_, id, "reauth_required", "Session OAuth2 expiree", std::nullopt));

  app_ = std::make_unique<RecordingAppHandle>();
  http_.reset();
  http_.answer_json(200, R"({"access_token":"at2","refresh_token":"rt2"})");
  // The hint differs from the first only in case and must lead to the same account, not a second
  // one.
  login(OAuthProvider::Google, "state=ST&code=c", "Anna@Gmail.com");
  const auto event = result_event();
  EXPECT_EQ(event["ok"], true);
  EXPECT_EQ(event["account_id"], id);
  const auto account = **get_account(db_, id);
  EXPECT_EQ(account.sync_status, "syncing");
  EXPECT_EQ(account.last_error_fr, std::nullopt);
  EXPECT_EQ(std::get<OAuth2Credential>(**load_credential(*vault_, id)).access_token.view(), "at2");
  // The worker callback runs on a reconnect too, hence the same id twice.
  EXPECT_EQ(workers_, (std::vector<std::string>{id, id}));
  EXPECT_EQ(list_accounts(db_)->size(), 1u);
}

TEST_F(LoginJobTest, AddressOfAnotherKindOfAccountIsRefusedByTheStore) {
  NewAccount existing{"pw-1",
                      "anna@gmail.com",
                      "Anna",
                      "gmail",
                      "password",
                      "anna@gmail.com",
                      "imap.gmail.com",
                      993,
                      "implicit_tls",
                      "smtp.gmail.com",
                      465,
                      "implicit_tls",
                      "#000000",
                      true,
                      "connected"};
  // The address already belongs to an account that signs in with a password. The token exchange
  // below succeeds, so the failure comes from creating the account.
  ASSERT_TRUE(insert_account(db_, existing));
  ASSERT_TRUE(save_credential(*vault_, "pw-1", PasswordCredential{core::SecretString("pw")}));
  http_.answer_json(200, R"({"access_token":"at"})");
  login(OAuthProvider::Google, "state=ST&code=c", "anna@gmail.com");
  const auto event = result_event();
  EXPECT_EQ(event["ok"], false);
  // Only the prefix is compared, because the rest of the message comes from the store.
  EXPECT_TRUE(event["error_fr"].get<std::string>().starts_with("Creation du compte echouee : ")) << event;
  EXPECT_EQ(list_accounts(db_)->size(), 1u);
  // The refused login must leave the existing account's password as it was.
  EXPECT_EQ(std::get<PasswordCredential>(**load_credential(*vault_, "pw-1")).password.view(), "pw");
  EXPECT_TRUE(workers_.empty());
}

TEST_F(LoginJobTest, ReplacedLoginEndsWithoutAnEvent) {
  auto listener = bind_loopback_listener();
  ASSERT_TRUE(listener);
  // Declared before the job, whose lambda refers to it, so it outlives the thread. The login()
  // helper is not used here, as it plays a browser and passes no stop token.
  std::stop_source stop;
  OAuthLogin attempt{OAuthProvider::Google,
                     "client-id",
                     "http://127.0.0.1:1/oauth2/callback",
                     core::SecretString("ST"),
                     core::SecretString("V"),
                     std::move(*listener),
                     std::nullopt};
  auto job = std::async(std::launch::async, [&, attempt = std::move(attempt)]() mutable {
    run_oauth_flow(env(), std::move(attempt), stop.get_token());
  });
  // This may run before the job starts waiting, and the token still reports it.
  stop.request_stop();
  job.get();
  // Other failures send one event; a login that was stopped stays silent, so the app hears only
  // from the one that replaced it.
  EXPECT_TRUE(app_->events().empty());
}

}  // namespace
}  // namespace zx::mail
