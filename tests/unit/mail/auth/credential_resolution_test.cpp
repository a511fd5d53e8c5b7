/*
 * Checks how the login for an account is obtained from the vault: a password is handed out as it
 * is, an OAuth2 access token is renewed first when it is about to expire. The fixture joins a real
 * vault in a temporary directory to a fake HTTP transport, so a test stores tokens, sets the
 * provider's answer, resolves and then looks at the login, the request sent and the tokens stored
 * afterwards. All resolvers of a test share one lock, which keeps concurrent renewals down to one.
 * A session that cannot be renewed is reported through a callback collected in reauth_.
 */
#include "mail/auth/credential_resolution.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "core/clock.hpp"
#include "core/form_urlencoded.hpp"
#include "mail/auth/credentials.hpp"
#include "support/fake_http_transport.hpp"
#include "support/fake_key_store.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

constexpr const char* kGoogleIdVar = "ZERBANIX_MAIL_GOOGLE_CLIENT_ID";
constexpr const char* kMicrosoftIdVar = "ZERBANIX_MAIL_MICROSOFT_CLIENT_ID";

class ResolutionTest : public ::testing::Test {
 protected:
  // Leaves an OAuth2 account with both client ids configured but no credential stored, so each
  // test begins by saving the one it needs.
  ResolutionTest() {
    keys_.set("ch.ostrelane.zerbanix.mail", core::kMasterKeyUser,
              "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8=");
    vault_.emplace(std::move(*core::open_vault("ch.ostrelane.zerbanix.mail", dir_.path(), keys_)));
    // The factory is called when a request has to be made; the handles it gives out all record in
    // http_, where the tests look.
    network_.make_transport = [this] {
      return std::expected<std::unique_ptr<core::http::Transport>, core::http::Error>(http_.handle());
    };
    ::setenv(kGoogleIdVar, "google-client", 1);
    ::setenv(kMicrosoftIdVar, "microsoft-client", 1);
    account_.id = "acc-1";
    account_.username = "anna@example.ch";
    account_.auth_mode = "oauth2_google";
  }
  // The environment belongs to the whole process, so the client ids must not stay behind for other
  // tests.
  ~ResolutionTest() override {
    ::unsetenv(kGoogleIdVar);
    ::unsetenv(kMicrosoftIdVar);
  }

  // Each call builds a new resolver over the same vault and the same lock. Resolvers with locks of
  // their own would not hold each other back.
  CredentialResolver resolver() {
    return {*vault_, lock_, [this](std::string_view text) { reauth_.emplace_back(text); }, network_};
  }

  // Sets the expiry relative to now: 0 or a negative number stores a token that is already due for
  // renewal.
  void store_tokens(std::string access, std::string refresh, std::int64_t expires_in_from_now) {
    const auto expires = static_cast<std::uint64_t>(core::now_unix() + expires_in_from_now);
    ASSERT_TRUE(save_credential(*vault_, account_.id,
                                OAuth2Credential{core::SecretString(std::move(access)),
                                                 core::SecretString(std::move(refresh)), expires}));
  }

  // Reads back from the vault what a resolution has saved. A missing or different kind of
  // credential is an error in the test itself.
  OAuth2Credential stored() { return std::get<OAuth2Credential>(**load_credential(*vault_, account_.id)); }

  // Turns both outcomes into one string, so that tables can hold a token or an error text in the
  // same column.
  std::string token_of(const std::expected<LoginCredential, std::string>& result) {
    if (!result) return "error: " + result.error();
    return std::get<OAuth2Login>(*result).access_token.view();
  }

  // Declared before the vault so that it is destroyed after it: the directory lasts as long as the
  // vault that uses it.
  test::TempDir dir_;
  test::FakeKeyStore keys_;
  std::optional<core::Vault> vault_;
  test::FakeHttpTransport http_;
  OAuthNetwork network_;
  std::shared_ptr<std::timed_mutex> lock_ = std::make_shared<std::timed_mutex>();
  std::vector<std::string> reauth_;
  AccountDto account_;
};

TEST_F(ResolutionTest, PasswordsAndMissingEntries) {
  // Nothing has been stored yet, so the user is asked to reconnect.
  EXPECT_EQ(resolve_credential(resolver(), account_).error(),
            "Aucun identifiant trouve dans le coffre pour ce compte. Reconnectez-le.");
  ASSERT_TRUE(save_credential(*vault_, account_.id, PasswordCredential{core::SecretString("pw")}));
  auto login = resolve_credential(resolver(), account_);
  ASSERT_TRUE(login);
  const auto& password = std::get<PasswordLogin>(*login);
  EXPECT_EQ(password.username, "anna@example.ch");
  EXPECT_EQ(password.password.view(), "pw");
  // The account still says OAuth2, yet the stored password decides: no provider is contacted.
  EXPECT_TRUE(http_.sent().empty());
}

TEST_F(ResolutionTest, RefreshMarginIs120Seconds) {
  store_tokens("old", "rt", 125);  // a few seconds of slack: the clock moves on during the test
  EXPECT_EQ(token_of(resolve_credential(resolver(), account_)), "old");
  EXPECT_TRUE(http_.sent().empty());

  // Exactly at the margin the token counts as expired. With 125 seconds above, 5 were left before
  // that point.
  store_tokens("old", "rt", 120);
  http_.answer_json(200, R"({"access_token":"new"})");
  // Taken before the call to give a lower bound for the new expiry; the clock read afterwards
  // gives the upper one.
  const auto before = static_cast<std::uint64_t>(core::now_unix());
  EXPECT_EQ(token_of(resolve_credential(resolver(), account_)), "new");
  ASSERT_EQ(http_.sent().size(), 1u);
  const auto form = core::parse_form(http_.sent()[0].body);
  // The comparison includes the order of the fields. A refresh for Google sends neither a scope
  // nor a client secret here.
  EXPECT_EQ(form,
            (core::FormPairs{
                {"grant_type", "refresh_token"}, {"client_id", "google-client"}, {"refresh_token", "rt"}}));
  EXPECT_EQ(http_.sent()[0].url, "https://oauth2.googleapis.com/token");
  const auto saved = stored();
  EXPECT_EQ(saved.access_token.view(), "new");
  EXPECT_EQ(saved.refresh_token.view(), "rt");  // kept: the answer had none
  // The answer has no expires_in, so a lifetime of 3600 seconds is assumed, counted from some
  // moment during the call.
  EXPECT_GE(saved.expires_at_unix, before + 3600);
  EXPECT_LE(saved.expires_at_unix, static_cast<std::uint64_t>(core::now_unix()) + 3600);
}

TEST_F(ResolutionTest, RefreshAnswers) {
  struct Case {
    long status;
    std::string body;
    std::string expected;  // the new token, or "error: ..." with the text
    std::string refresh_after;
    bool reauth;
  };
  // A new refresh token replaces the old one, while an empty one counts as absent. The error code
  // is compared without regard to case, and invalid_grant alone asks the user to reconnect; a
  // wrong client id is no fault of the session. An empty access token is a failure even with
  // status 200.
  const Case cases[] = {
      {200, R"({"access_token":"a2","refresh_token":"r2","expires_in":60})", "a2", "r2", false},
      {200, R"({"access_token":"a3","refresh_token":""})", "a3", "rt", false},
      {400, R"({"error":"INVALID_GRANT"})", "error: Session OAuth2 expiree : veuillez reconnecter ce compte.",
       "rt", true},
      {400, R"({"error":"invalid_client","error_description":"Client inconnu"})",
       "error: Rafraichissement OAuth2 echoue : ProviderError { code: \"invalid_client\", description: "
       "Some(\"Client inconnu\") }",
       "rt", false},
      {200, R"({"access_token":""})", "error: Rafraichissement OAuth2 echoue : MissingCode", "rt", false},
  };
  for (const auto& c : cases) {
    // Each case starts from the same expired token, with earlier answers and notices cleared.
    store_tokens("old", "rt", 0);
    reauth_.clear();
    http_.reset();
    http_.answer_json(c.status, c.body);
    EXPECT_EQ(token_of(resolve_credential(resolver(), account_)), c.expected) << c.body;
    // A failed refresh must leave the old refresh token in place, or a later attempt would have
    // nothing to send.
    EXPECT_EQ(stored().refresh_token.view(), c.refresh_after) << c.body;
    EXPECT_EQ(reauth_.size(), c.reauth ? 1u : 0u) << c.body;
  }

  store_tokens("old", "rt", 0);
  http_.reset();
  http_.answer_json(500, "<html>Erreur</html>");
  const std::string html = token_of(resolve_credential(resolver(), account_));
  // Only the start is compared, since the rest comes from the JSON parser and its wording may
  // change.
  EXPECT_TRUE(html.starts_with("error: Rafraichissement OAuth2 echoue : Io(\"reponse refresh invalide : "))
      << html;
  EXPECT_EQ(stored().access_token.view(), "old");
}

TEST_F(ResolutionTest, EmptyRefreshTokenNeedsReconnectionWithoutARequest) {
  store_tokens("old", "", -10);
  // Without a refresh token there is nothing to send, so the outcome is that of a rejected
  // session: the same error and one notice.
  EXPECT_EQ(token_of(resolve_credential(resolver(), account_)),
            "error: Session OAuth2 expiree : veuillez reconnecter ce compte.");
  EXPECT_EQ(reauth_, std::vector<std::string>{kReauthRequiredText});
  EXPECT_TRUE(http_.sent().empty());
}

TEST_F(ResolutionTest, ProviderFollowsTheAuthMode) {
  store_tokens("old", "rt", 0);
  http_.answer_json(200, R"({"access_token":"new"})");
  // Only the account changes, not the stored credential, so the mode alone selects the address and
  // client id.
  account_.auth_mode = "oauth2_microsoft";
  ASSERT_EQ(token_of(resolve_credential(resolver(), account_)), "new");
  EXPECT_EQ(http_.sent().back().url, "https://login.microsoftonline.com/common/oauth2/v2.0/token");
  // The Microsoft request ends with a scope, a field the Google one does not have.
  EXPECT_EQ(core::parse_form(http_.sent().back().body).back().first, "scope");

  store_tokens("old", "rt", 0);
  account_.auth_mode = "password";  // names no provider: Google
  ASSERT_EQ(token_of(resolve_credential(resolver(), account_)), "new");
  EXPECT_EQ(http_.sent().back().url, "https://oauth2.googleapis.com/token");
  // The second field is the client id; it has to change together with the address.
  EXPECT_EQ(core::parse_form(http_.sent().back().body)[1].second, "google-client");

  store_tokens("old", "rt", 0);
  ::unsetenv(kGoogleIdVar);
  // The variable is looked up during the resolution, so removing it takes effect at once and the
  // expired token cannot be renewed.
  EXPECT_EQ(token_of(resolve_credential(resolver(), account_)),
            "error: Identifiant client OAuth2 non configure sur cette version.");
}

// Many tasks of one account find the token expired at once: one refresh, everyone gets its token.
TEST_F(ResolutionTest, ConcurrentResolutionsSendOneRefresh) {
  store_tokens("old", "rt", 0);
  // Delays each answer and then passes the request to the shared fake, which does the counting.
  struct SlowProvider final : core::http::Transport {
    explicit SlowProvider(test::FakeHttpTransport& to) : target(to) {}
    std::expected<core::http::Response, core::http::Error> send(const core::http::Request& r) override {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));  // widens the window for the race
      return target.send(r);
    }
    test::FakeHttpTransport& target;
  };
  network_.make_transport = [this] {
    return std::expected<std::unique_ptr<core::http::Transport>, core::http::Error>(
        std::make_unique<SlowProvider>(http_));
  };
  http_.answer_json(200, R"({"access_token":"shared"})");
  // Sized before the threads start, so the elements do not move and each thread writes to its own.
  std::vector<std::string> tokens(4);
  {
    // The threads are joined at the end of this block, before the tokens are compared.
    std::vector<std::jthread> tasks;
    for (auto& token : tokens)
      tasks.emplace_back([&] { token = token_of(resolve_credential(resolver(), account_)); });
  }
  EXPECT_EQ(tokens, std::vector<std::string>(4, "shared"));
  // Tasks that waited for the lock must look at the stored token again and find the new one. If
  // they went by what they read before waiting, four requests would be sent.
  EXPECT_EQ(http_.sent().size(), 1u);
}

}  // namespace
}  // namespace zx::mail
