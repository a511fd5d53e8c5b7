// The authorization request, the client settings and the callback: everything of a login that does
// not need the network.
#include "mail/auth/oauth_request.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "core/form_urlencoded.hpp"
#include "mail/auth/loopback_listener.hpp"
#include "mail/auth/oauth_client.hpp"

namespace zx::mail {
namespace {

using Kind = OAuthLoopbackError::Kind;

// An empty text passes as well, so a caller has to check the length separately. The '=' used for
// padding is not in the set and fails.
bool is_base64url(std::string_view text) {
  return text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_") ==
         std::string_view::npos;
}

// The challenge here is not derived from the verifier, so a URL that shows CHALLENGE proves the
// builder copies the field and does not compute it again.
OAuthAuthorizationRequest fixed_request(OAuthProvider provider) {
  return {provider,
          "http://127.0.0.1:5000/oauth2/callback",
          core::SecretString("STATE"),
          core::SecretString("VERIFIER"),
          "CHALLENGE",
          "S256"};
}

TEST(Pkce, Rfc7636AppendixB) {
  // The published pair fixes the whole chain: SHA-256 over the verifier's ASCII text, then
  // base64url without padding. Hashing the decoded bytes, or keeping the '=', would give another
  // text.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(OAuthRequest, FreshStateAndPkcePerLogin) {
  // 65535 is the highest port there is, so this also covers the upper end of the accepted range;
  // port 0 below covers the refused end.
  auto request = prepare_oauth_request(OAuthProvider::Google, 65535);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->redirect_uri, "http://127.0.0.1:65535/oauth2/callback");
  // The views borrow from request, which therefore has to stay alive and unchanged through the
  // loop.
  const std::string_view values[] = {request->state.view(), request->code_verifier.view(),
                                     request->code_challenge};
  for (std::string_view value : values) {
    // 32 bytes are 256 bits, and at 6 bits a character that makes 42.67, so 43 characters without
    // padding. For the verifier, 43 is also the shortest length RFC 7636 allows.
    EXPECT_EQ(value.size(), 43u);
    EXPECT_TRUE(is_base64url(value)) << value;
  }
  // The token endpoint repeats this computation on the verifier it is sent, so a challenge that
  // did not belong to it would make the code exchange fail.
  EXPECT_EQ(request->code_challenge, pkce_challenge(request->code_verifier.view()));
  EXPECT_EQ(request->code_challenge_method, "S256");
  // The state travels openly in the browser's URL while the verifier is held back until the
  // exchange, so one must not be a copy of the other.
  EXPECT_NE(request->state.view(), request->code_verifier.view());
  // The same provider and port must still give another state; a value derived from the arguments
  // would fail here.
  EXPECT_NE(prepare_oauth_request(OAuthProvider::Google, 65535)->state.view(), request->state.view());

  EXPECT_EQ(prepare_oauth_request(OAuthProvider::Microsoft, 0).error().kind, Kind::InvalidPort);
}

TEST(OAuthRequest, AuthorizationUrlsInParameterOrder) {
  const std::vector<std::string> scopes = {"https://mail.google.com/", "openid"};
  // The client id and the login hint lose their outer blanks, but the hint keeps its case. Scopes
  // are joined by a space, which the form encoding writes as '+'. The access_type and prompt pairs
  // belong to Google alone, and access_type=offline is what asks it for a refresh token.
  EXPECT_EQ(build_authorization_url(fixed_request(OAuthProvider::Google), " id.apps ", scopes,
                                    "  Anna@Example.CH "),
            "https://accounts.google.com/o/oauth2/v2/auth?client_id=id.apps"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Foauth2%2Fcallback&response_type=code"
            "&scope=https%3A%2F%2Fmail.google.com%2F+openid&state=STATE&code_challenge=CHALLENGE"
            "&code_challenge_method=S256&access_type=offline&prompt=consent&login_hint=Anna%40Example.CH");
  // A blank hint leaves login_hint out altogether. Microsoft gets response_mode=query, which puts
  // the answer in the query string, where the callback parser reads it.
  EXPECT_EQ(build_authorization_url(fixed_request(OAuthProvider::Microsoft), "guid", {"openid"}, " "),
            "https://login.microsoftonline.com/common/oauth2/v2.0/authorize?client_id=guid"
            "&redirect_uri=http%3A%2F%2F127.0.0.1%3A5000%2Foauth2%2Fcallback&response_type=code&scope=openid"
            "&state=STATE&code_challenge=CHALLENGE&code_challenge_method=S256&response_mode=query");
  // The id is judged after trimming, so blanks alone count as empty and no URL is built.
  EXPECT_EQ(
      build_authorization_url(fixed_request(OAuthProvider::Google), " \t", scopes, std::nullopt).error().kind,
      Kind::EmptyClientId);
}

TEST(OAuthClient, EnvironmentOverridesTheBuildSetting) {
  // The environment belongs to the whole process: the variable is removed first so an inherited
  // value cannot decide the result, and removed last so that later tests do not see it.
  const char* name = "ZX_TEST_OAUTH_CLIENT";
  ::unsetenv(name);
  EXPECT_EQ(configured_value(name, " built-in "), "built-in");
  // A build setting of blanks alone counts as not set.
  EXPECT_EQ(configured_value(name, "  "), std::nullopt);
  ::setenv(name, " \t", 1);
  // A blank variable does not hide the build setting; only one with text left after trimming
  // overrides it.
  EXPECT_EQ(configured_value(name, "built-in"), "built-in");
  ::setenv(name, "  from-env\n", 1);
  EXPECT_EQ(configured_value(name, "built-in"), "from-env");
  EXPECT_EQ(configured_value(name, ""), "from-env");
  ::setenv(name, "\xff", 1);
  // The byte 0xFF cannot occur in UTF-8, and a variable holding it is not handed on as a value.
  EXPECT_EQ(configured_value(name, ""), std::nullopt);
  ::unsetenv(name);
}

TEST(OAuthClient, ScopesInOrder) {
  // The lists are compared as whole texts, so order counts too. Microsoft needs offline_access to
  // issue a refresh token, which Google is asked for in the authorization URL instead.
  EXPECT_EQ(joined_scopes(OAuthProvider::Google), "https://mail.google.com/ openid email profile");
  EXPECT_EQ(joined_scopes(OAuthProvider::Microsoft),
            "offline_access openid email profile https://outlook.office.com/IMAP.AccessAsUser.All "
            "https://outlook.office.com/SMTP.Send");
}

TEST(FormEncoding, KeepsOnlyTheUnreservedSet) {
  // A space becomes '+', so a real '+' has to become %2B. The é is escaped as its two UTF-8 bytes,
  // and '~' is escaped although plain URL encoding would keep it.
  EXPECT_EQ(core::form_urlencode("a b+c/é*-._~"), "a+b%2Bc%2F%C3%A9*-._%7E");
  // The empty piece between the two '&' is dropped, while a name without '=' and a value without a
  // name are kept. Both pairs named a stay in order, which leaves the choice between them to the
  // caller. In x+y%2Bz the '+' is turned into a space before %2B is decoded, or both would end as
  // spaces.
  const auto pairs = core::parse_form("a=1&&b&c=x+y%2Bz&a=2&=v");
  const core::FormPairs expected = {{"a", "1"}, {"b", ""}, {"c", "x y+z"}, {"a", "2"}, {"", "v"}};
  EXPECT_EQ(pairs, expected);
}

TEST(OAuthCallback, RequestLines) {
  const std::string good = "/oauth2/callback?code=c0de&state=STATE";
  struct Case {
    std::string request;
    std::optional<Kind> error;  // none: accepted
  };
  // Several cases fix the order of the checks: an error with a wrong state is a StateMismatch, so
  // a refusal counts only once the state fits, and the oversized line is reported as such although
  // it has no state either. STATE2 begins with the expected state, so comparing only a prefix
  // would let it through. The code is judged after decoding: +%20%09 is nothing but blanks.
  const Case cases[] = {
      {"GET " + good + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", std::nullopt},
      {"GET " + good + " HTTP/1.0\r\r\n", std::nullopt},
      {"GET " + good + " HTTP/1.1", std::nullopt},  // no line end at all
      {"POST " + good + " HTTP/1.1\r\n", Kind::WrongMethod},
      {"get " + good + " HTTP/1.1\r\n", Kind::WrongMethod},
      {"GET /other?code=c&state=STATE HTTP/1.1\r\n", Kind::WrongPath},
      {"GET oauth2/callback?code=c&state=STATE HTTP/1.1\r\n", Kind::WrongPath},
      {"GET /oauth2/callback/?code=c&state=STATE HTTP/1.1\r\n", Kind::WrongPath},
      {"GET " + good + " HTTP/2\r\n", Kind::InvalidHttpRequest},
      {"GET  " + good + " HTTP/1.1\r\n", Kind::InvalidHttpRequest},
      {"GET " + good + " HTTP/1.1 \r\n", Kind::InvalidHttpRequest},
      {"\r\n", Kind::InvalidHttpRequest},
      {"GET /oauth2/callback?code=c HTTP/1.1\r\n", Kind::MissingState},
      {"GET /oauth2/callback?code=c&state=STATX HTTP/1.1\r\n", Kind::StateMismatch},
      {"GET /oauth2/callback?code=c&state=STATE2 HTTP/1.1\r\n", Kind::StateMismatch},
      {"GET /oauth2/callback?error=access_denied&state=WRONG HTTP/1.1\r\n", Kind::StateMismatch},
      {"GET /oauth2/callback?state=STATE HTTP/1.1\r\n", Kind::MissingCode},
      {"GET /oauth2/callback?state=STATE&code=+%20%09 HTTP/1.1\r\n", Kind::MissingCode},
      {"GET /oauth2/callback?" + std::string(8200, 'x') + " HTTP/1.1\r\n", Kind::RequestTooLarge},
  };
  for (const auto& c : cases) {
    auto result = parse_oauth_callback_request(c.request, "STATE");
    if (!c.error) {
      // A failed ASSERT leaves the whole test, which keeps the value from being read where there
      // is none; the cases after it are then not run.
      ASSERT_TRUE(result) << c.request << " -> " << fmt_oauth_error_debug(result.error());
      EXPECT_EQ(result->code.view(), "c0de");
      EXPECT_EQ(result->state.view(), "STATE");
    } else {
      ASSERT_FALSE(result) << c.request;
      EXPECT_EQ(result.error().kind, *c.error) << c.request;
    }
  }
  EXPECT_EQ(parse_oauth_callback_request("GET " + good + " HTTP/1.1\r\n", "").error().kind,
            Kind::StateMismatch);
}

TEST(OAuthCallback, QueryValues) {
  auto spaced =
      parse_oauth_callback_request("GET /oauth2/callback?code=a+b&code=x%2By&state=S HTTP/1.1\r\n", "S");
  ASSERT_TRUE(spaced);
  EXPECT_EQ(spaced->code.view(), "x+y");  // the last value wins
  // A '+' inside the code is decoded to a space and kept; only a code that is blank throughout is
  // refused.
  auto plus = parse_oauth_callback_request("GET /oauth2/callback?state=S&code=a+b HTTP/1.1\r\n", "S");
  EXPECT_EQ(plus->code.view(), "a b");

  auto refused = parse_oauth_callback_request(
      "GET /oauth2/callback?state=S&error=access_denied&error_description=L%27utilisateur+a+refuse "
      "HTTP/1.1\r\n",
      "S");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), OAuthLoopbackError::provider("access_denied", "L'utilisateur a refuse"));
  // The error decides even when a code comes with it, and a missing description stays nullopt.
  auto bare = parse_oauth_callback_request("GET /oauth2/callback?state=S&error=x&code=c HTTP/1.1\r\n", "S");
  EXPECT_EQ(bare.error(), OAuthLoopbackError::provider("x", std::nullopt));
}

TEST(OAuthCallback, ResultPages) {
  // The message holds all five characters that HTML needs escaped: < > & and both quotes.
  const std::string ok = write_callback_page(true, "Fermez <cet> onglet & \"revenez\" l'ami");
  const std::string body_start = "<!doctype html><html lang=\"fr-CH\"><head><meta charset=\"utf-8\">";
  // The first empty line ends the headers; adding 4 skips its two line ends, so the body can be
  // measured on its own against Content-Length.
  const auto split = ok.find("\r\n\r\n");
  ASSERT_NE(split, std::string::npos);
  const std::string body = ok.substr(split + 4);
  EXPECT_EQ(
      ok.substr(0, split + 4),
      "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n"
      "Content-Security-Policy: default-src 'none'; style-src 'unsafe-inline'\r\nCache-Control: no-store\r\n"
      "Connection: close\r\nContent-Length: " +
          std::to_string(body.size()) + "\r\n\r\n");
  EXPECT_TRUE(body.starts_with(body_start));
  // Each character is escaped once: '<' gives &lt; and must not become &amp;lt; through a later
  // pass over '&'.
  EXPECT_NE(body.find("<h1>Connexion confirmee</h1><p>Fermez &lt;cet&gt; onglet &amp; &quot;revenez&quot; "
                      "l&#39;ami</p></main></body></html>"),
            std::string::npos);
  const std::string failed = write_callback_page(false, "Requete trop volumineuse.");
  EXPECT_TRUE(failed.starts_with("HTTP/1.1 400 Bad Request\r\n"));
  EXPECT_NE(failed.find("<h1>Connexion interrompue</h1><p>Requete trop volumineuse.</p>"), std::string::npos);
}

TEST(OAuthLoopbackErrorText, DebugForms) {
  EXPECT_EQ(fmt_oauth_error_debug(OAuthLoopbackError::of(Kind::StateMismatch)), "StateMismatch");
  // The text is printed quoted, with the quotes and the line end as backslash escapes, so a
  // message stays on one line of a log.
  EXPECT_EQ(fmt_oauth_error_debug(OAuthLoopbackError::io("connexion \"refusee\"\n")),
            R"(Io("connexion \"refusee\"\n"))");
  EXPECT_EQ(fmt_oauth_error_debug(OAuthLoopbackError::provider("invalid_grant", std::nullopt)),
            R"(ProviderError { code: "invalid_grant", description: None })");
  EXPECT_EQ(fmt_oauth_error_debug(OAuthLoopbackError::provider("invalid_client", "Client inconnu")),
            R"(ProviderError { code: "invalid_client", description: Some("Client inconnu") })");
  EXPECT_EQ(fmt_oauth_error_debug({Kind::Entropy, "erreur cryptographique : x", std::nullopt}),
            R"(Entropy("erreur cryptographique : x"))");
}

}  // namespace
}  // namespace zx::mail
