/*
 * Checks the way of a token request: the form is built for a provider, posted to its token
 * endpoint, and the answer is read into tokens with an expiry time or into an error. Most answers
 * come from a fake transport, which also records what was sent; one test runs the real HTTP client
 * over TLS against a local server. The mail address of the login is then taken from the middle
 * part of an ID token.
 */
#include "mail/auth/token_requests.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "core/base64.hpp"
#include "core/clock.hpp"
#include "core/form_urlencoded.hpp"
#include "mail/auth/oauth_client.hpp"
#include "support/fake_http_transport.hpp"
#include "support/http_test_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace zx::mail {
namespace {

using Kind = OAuthLoopbackError::Kind;

// Order and repeats are kept, so comparing the names also checks the sequence of the pairs and
// that none is sent twice.
std::vector<std::string> names_of(const core::SecretString& form) {
  std::vector<std::string> names;
  for (const auto& [name, value] : core::parse_form(form.view())) names.push_back(name);
  return names;
}

TEST(TokenForms, PairsPerProvider) {
  using V = std::vector<std::string>;
  // These five pairs are common to both providers; what a provider adds comes after them.
  const V exchange = {"grant_type", "client_id", "code", "redirect_uri", "code_verifier"};
  EXPECT_EQ(names_of(authorization_code_form(OAuthProvider::Google, "id", std::nullopt, "c", "r", "v")),
            exchange);
  // The secret is trimmed and goes last, and the slash in the code is escaped along with the
  // redirect address.
  auto google =
      authorization_code_form(OAuthProvider::Google, "id", " s3cret ", "c/1", "http://127.0.0.1:1/x", "v");
  EXPECT_EQ(
      google.view(),
      "grant_type=authorization_code&client_id=id&code=c%2F1&redirect_uri=http%3A%2F%2F127.0.0.1%3A1%2Fx"
      "&code_verifier=v&client_secret=s3cret");
  // A secret handed in for Microsoft is not sent; the scope takes its place as the last pair.
  auto microsoft = authorization_code_form(OAuthProvider::Microsoft, "id", "ignored", "c", "r", "v");
  V with_scope = exchange;
  with_scope.push_back("scope");
  EXPECT_EQ(names_of(microsoft), with_scope);
  // parse_form has decoded the value, so it is compared with the plain list of scopes, spaces and
  // all.
  EXPECT_EQ(core::parse_form(microsoft.view()).back().second, joined_scopes(OAuthProvider::Microsoft));

  EXPECT_EQ(names_of(refresh_token_form(OAuthProvider::Google, "id", std::nullopt, "rt")),
            (V{"grant_type", "client_id", "refresh_token"}));
  EXPECT_EQ(names_of(refresh_token_form(OAuthProvider::Google, "id", "s", "rt")),
            (V{"grant_type", "client_id", "refresh_token", "client_secret"}));
  // The refresh follows the same rule as the exchange: a scope for Microsoft, a secret for Google
  // when there is one.
  EXPECT_EQ(names_of(refresh_token_form(OAuthProvider::Microsoft, "id", std::nullopt, "rt")),
            (V{"grant_type", "client_id", "refresh_token", "scope"}));
}

// The code exchange's reading of the token endpoint's answers, whatever their HTTP status.
TEST(TokenAnswers, MappedToTokensOrErrors) {
  test::FakeHttpTransport fake;
  OAuthNetwork network;
  // The lambda holds fake by reference, so fake is declared before network and outlives it.
  network.make_transport = [&] {
    return std::expected<std::unique_ptr<core::http::Transport>, core::http::Error>(fake.handle());
  };
  auto exchange = [&](long status, std::string body) {
    // Clearing the fake first keeps answers and recorded requests of one case out of the next.
    fake.reset();
    fake.answer_json(status, std::move(body));
    return tokens_from_answer(send_token_request(network, OAuthProvider::Google, core::SecretString("a=1")),
                              "reponse token invalide : ");
  };

  auto refused = exchange(400, R"({"error":"invalid_grant","error_description":"Code expire"})");
  EXPECT_EQ(refused.error(), OAuthLoopbackError::provider("invalid_grant", "Code expire"));

  // The time used inside the call is not known, so the clock is read before and after it and the
  // expiry has to lie between the two. Without expires_in, a lifetime of 3600 seconds is assumed.
  const auto before = static_cast<std::uint64_t>(core::now_unix());
  auto minimal = exchange(200, R"({"access_token":"at"})");
  ASSERT_TRUE(minimal);
  EXPECT_EQ(minimal->access_token.view(), "at");
  EXPECT_EQ(minimal->refresh_token.view(), "");
  EXPECT_FALSE(minimal->id_token);
  EXPECT_GE(minimal->expires_at_unix, before + 3600);
  EXPECT_LE(minimal->expires_at_unix, static_cast<std::uint64_t>(core::now_unix()) + 3600);

  // The ID token loses its outer blanks. A description without an error member does not turn the
  // answer into a refusal.
  auto full = exchange(200, R"({"access_token":"at","refresh_token":"rt","id_token":" x.y.z ","expires_in":60,
                                "error_description":"ignored","token_type":"Bearer"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->refresh_token.view(), "rt");
  EXPECT_EQ(full->id_token->view(), "x.y.z");

  // The lifetime is 2^64-1 seconds. Adding the current time would wrap round to a moment long
  // past, so the sum stops at the maximum.
  auto forever = exchange(200, R"({"access_token":"at","expires_in":18446744073709551615})");
  EXPECT_EQ(forever->expires_at_unix, std::numeric_limits<std::uint64_t>::max());

  // An empty access token is treated like a missing one, even when a refresh token is there.
  EXPECT_EQ(exchange(200, R"({"access_token":""})").error().kind, Kind::MissingCode);
  EXPECT_EQ(exchange(200, R"({"refresh_token":"rt"})").error().kind, Kind::MissingCode);

  // The three bodies are no JSON at all, valid JSON with text after it, and a string where a
  // number is needed. All end as Io, led by the prefix the caller passed in.
  for (const char* body : {"<html>Erreur</html>", R"({"access_token":"at"} x)", R"({"expires_in":"60"})"}) {
    auto invalid = exchange(500, body);
    ASSERT_FALSE(invalid) << body;
    EXPECT_EQ(invalid.error().kind, Kind::Io) << body;
    EXPECT_TRUE(invalid.error().text.starts_with("reponse token invalide : ")) << invalid.error().text;
  }

  fake.reset();
  // A failure of the transport keeps its own text: the prefix is for answers that came but could
  // not be read.
  fake.answer(std::unexpected(core::http::Error{core::http::ErrorKind::Timeout, "Operation timed out"}));
  auto timeout =
      tokens_from_answer(send_token_request(network, OAuthProvider::Google, core::SecretString("a=1")),
                         "reponse token invalide : ");
  EXPECT_EQ(timeout.error(), OAuthLoopbackError::io("Operation timed out"));

  const auto sent = fake.sent();
  // The fake was cleared just before the timeout, so this one entry is the timed-out request,
  // which was not tried a second time.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].url, "https://oauth2.googleapis.com/token");
  EXPECT_EQ(sent[0].body, "a=1");
}

TEST(TokenAnswers, ExpiryArithmetic) {
  // 1000 plus the assumed 3600 gives 4600.
  EXPECT_EQ(expiry_from_now(1000, std::nullopt), 4600u);
  // A clock before 1970 counts as 0, so the result is 0 + 10; converting -5 to unsigned would give
  // a huge number.
  EXPECT_EQ(expiry_from_now(-5, 10), 10u);
  // 10 + (max - 5) would pass the maximum by 5 and wrap to 4, hence the stop at max.
  EXPECT_EQ(expiry_from_now(10, std::numeric_limits<std::uint64_t>::max() - 5),
            std::numeric_limits<std::uint64_t>::max());
}

// The real HTTP client against a loopback HTTPS server that stands in for the provider's host.
TEST(TokenRequest, RealClientAgainstLoopbackServer) {
  test::TempDir dir;
  // The certificate carries the provider's host name, since the client checks the name in the URL
  // and not the address it connects to.
  const auto certs = test::make_test_certificates({"oauth2.googleapis.com"}, {}, dir.path());
  test::HttpTestServer server(&certs);
  server.on("/token", test::Reply{200,
                                  {{"Content-Type", "application/json"}},
                                  R"({"access_token":"fresh","expires_in":3599})"});
  OAuthNetwork network;
  network.overrides.ca_file = certs.ca_file.string();
  // The entry reads host:port:new host:new port. Only the connection is redirected; URL, TLS name
  // and certificate check stay with the provider's host.
  network.overrides.connect_to = {"oauth2.googleapis.com:443:127.0.0.1:" + std::to_string(server.port())};

  auto answer = send_token_request(network, OAuthProvider::Google,
                                   refresh_token_form(OAuthProvider::Google, "id", std::nullopt, "r/t"));
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->access_token->view(), "fresh");
  EXPECT_EQ(answer->expires_in, 3599u);

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, "/token");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  EXPECT_EQ(seen[0].header("user-agent"), "ZerbanixMail/2.0.1");
  // The slash of the refresh token arrives escaped, so the form reached the server as built.
  EXPECT_EQ(seen[0].body, "grant_type=refresh_token&client_id=id&refresh_token=r%2Ft");
}

// Header and signature are the same in each token; only the payload varies. The "==" is added
// whatever the length: the 18 bytes of the padded case need no padding, so the reader has to
// accept it where it is superfluous.
std::string id_token_with(std::string_view payload_json, bool padded = false) {
  std::string payload = core::base64url_no_pad(payload_json);
  if (padded) payload += "==";
  return "eyJhbGciOiJSUzI1NiJ9." + payload + ".c2ln";
}

TEST(IdToken, AddressFromTheFirstQualifyingMember) {
  struct Case {
    std::string token;
    std::optional<std::string> address;
  };
  // The members are tried in the order email, preferred_username, upn, and one that does not
  // qualify is passed over. Blanks inside, a second '@', an empty side or a control character rule
  // it out, as does a value that is no string. Outer blanks are removed first, so the "\n" of the
  // trimmed case does no harm. ASCII letters are lowercased, while Ü stays as it is.
  const Case cases[] = {
      {id_token_with(R"({"email":"Anna.Muster@Example.CH"})"), "anna.muster@example.ch"},
      {id_token_with(R"({"email":"a b@x.ch","preferred_username":"ab@x.ch"})"), "ab@x.ch"},
      {id_token_with(
           R"({"email":"a@b@x.ch","preferred_username":"@x.ch","upn":"UPN@Firma.onmicrosoft.com"})"),
       "upn@firma.onmicrosoft.com"},
      {id_token_with(R"({"email":"  trimmed@x.ch\n"})"), "trimmed@x.ch"},
      {id_token_with(R"({"email":"x@","upn":"tab\t@x.ch"})"), std::nullopt},
      {id_token_with(R"({"email":"ctl\u0085@x.ch"})"), std::nullopt},
      {id_token_with(R"({"email":42,"preferred_username":"Ü@x.ch"})"), "Ü@x.ch"},
      {id_token_with(R"({"email":"p@x.ch"})", true), "p@x.ch"},
      {id_token_with(R"(["a@x.ch"])"), std::nullopt},
      {"eyJhbGciOiJSUzI1NiJ9." + core::base64url_no_pad(std::string_view(R"({"email":"a@x.ch"})")),
       std::nullopt},                                                     // one dot
      {id_token_with(R"({"email":"a@x.ch"})") + ".extra", std::nullopt},  // three dots
      {"h.====.s", std::nullopt},
      {"h..s", std::nullopt},
      {"h.@@@.s", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(email_from_id_token(c.token), c.address) << c.token;
}

}  // namespace
}  // namespace zx::mail
