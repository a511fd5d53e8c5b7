/*
 * Exercises the HTTP client against a local server that answers by path and records the requests
 * it receives. A test typically builds settings, creates a client, sends a request and compares
 * the response or the kind of error, while the server's record shows what really left the client.
 * The HTTPS fixture adds a certificate for an invented name and a connect-to rule leading that
 * name to loopback, so certificate checks need no DNS. The final test needs no server and checks
 * how body bytes become text.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "core/http.hpp"
#include "support/http_test_server.hpp"

namespace zx::core::http {
namespace {

using test::HttpTestServer;
using test::Reply;

// Redirects are off unless a test asks for them, and plain HTTP is allowed because most of these
// servers speak it. Tests of refusal or TLS narrow the protocols themselves.
ClientSettings plain_settings(unsigned max_redirects = 0) {
  ClientSettings settings;
  settings.user_agent = "ZerbanixTest/1";
  settings.connect_timeout = std::chrono::seconds(5);
  settings.total_timeout = std::chrono::seconds(20);
  settings.max_redirects = max_redirects;
  settings.protocols = {Protocol::Http, Protocol::Https};
  return settings;
}

std::unique_ptr<Client> make_client(ClientSettings settings, Overrides overrides = {}) {
  auto client = Client::create(std::move(settings), std::move(overrides));
  EXPECT_TRUE(client) << client.error().text;
  return std::move(*client);
}

Request get(std::string url) {
  Request request;
  request.url = std::move(url);
  return request;
}

TEST(HttpClient, SendsHeadersAndReadsTheAnswer) {
  HttpTestServer server;
  // The blanks around `v` must be gone when the header is read back, and the lookup by `x-two`
  // shows that case does not matter in header names.
  server.on("/a", Reply{201, {{"Content-Type", "text/plain"}, {"X-Two", "  v  "}}, "hello"});
  auto client = make_client(plain_settings());
  Request request = get(server.origin() + "/a?x=1");
  // The third value on the Authorization header must not change what is sent: the server still has
  // to receive the header whole.
  request.headers = {{"Accept", "image/png"}, {"Authorization", "Bearer tok", true}};
  const auto response = client->send(request);
  ASSERT_TRUE(response) << response.error().text;
  EXPECT_EQ(response->status, 201);
  EXPECT_EQ(response->body, "hello");
  EXPECT_EQ(response->header("x-two"), "v");
  EXPECT_EQ(response->effective_url, server.origin() + "/a?x=1");
  const auto seen = server.seen().at(0);
  EXPECT_EQ(seen.method, "GET");
  EXPECT_EQ(seen.target, "/a?x=1");
  EXPECT_EQ(seen.header("user-agent"), "ZerbanixTest/1");
  EXPECT_EQ(seen.header("accept"), "image/png");
  EXPECT_EQ(seen.header("authorization"), "Bearer tok");
}

TEST(HttpClient, PostsBodiesAndForms) {
  HttpTestServer server;
  server.on("/p", Reply{200, {}, "ok"});
  auto client = make_client(plain_settings());

  Request post = get(server.origin() + "/p");
  post.method = "POST";
  post.body = "a=1&b=2";
  post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  ASSERT_TRUE(client->send(post));

  Request form = get(server.origin() + "/p");
  form.method = "POST";
  // The first part has a file name and a type, the second has neither, so both shapes of a
  // multipart part are checked in one request.
  form.form = {{"file", "PDFBYTES", "a.pdf", "application/pdf"},
               {"source", "zerbanix-mail-v2", std::nullopt, std::nullopt}};
  ASSERT_TRUE(client->send(form));

  const auto seen = server.seen();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].body, "a=1&b=2");
  EXPECT_EQ(seen[0].header("content-type"), "application/x-www-form-urlencoded");
  // An Expect header would make the client wait for the server's go-ahead before sending the body,
  // so none may be sent.
  EXPECT_EQ(seen[0].header("expect"), std::nullopt);
  // The boundary is generated, so only the text before it can be compared.
  EXPECT_TRUE(seen[1].header("content-type")->starts_with("multipart/form-data; boundary="));
  EXPECT_NE(
      seen[1].body.find("name=\"file\"; filename=\"a.pdf\"\r\nContent-Type: application/pdf\r\n\r\nPDFBYTES"),
      std::string::npos);
  // The blank line directly after the name proves that a part without file name and type gets
  // neither header.
  EXPECT_NE(seen[1].body.find("name=\"source\"\r\n\r\nzerbanix-mail-v2"), std::string::npos);
}

TEST(HttpClient, FollowsRedirectsUpToTheLimit) {
  HttpTestServer server;
  const std::string origin = server.origin();
  // Two hops lead to `/end`, the first with a relative Location that has to be resolved against
  // the current address, the second with an absolute one.
  server.on("/r1", Reply{302, {{"Location", "/r2"}}, ""});
  server.on("/r2", Reply{301, {{"Location", origin + "/end"}}, ""});
  server.on("/end", Reply{200, {{"X-Final", "1"}}, "done"});

  // The limit counts redirects, not requests: with 2 allowed, three requests are made and the last
  // answer is returned.
  const auto followed = make_client(plain_settings(2))->send(get(origin + "/r1"));
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, "done");
  EXPECT_EQ(followed->effective_url, origin + "/end");
  EXPECT_EQ(followed->header("x-final"), "1");
  EXPECT_EQ(followed->header("location"), std::nullopt);  // headers of the redirects are dropped

  // With 1 allowed the first hop is followed and the second is an error; the 301 is not handed
  // back as a response.
  const auto too_many = make_client(plain_settings(1))->send(get(origin + "/r1"));
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().kind, ErrorKind::TooManyRedirects);

  // Zero means redirects are not followed at all, which is no error: the caller receives the 302
  // and its Location to deal with.
  const auto handed_back = make_client(plain_settings(0))->send(get(origin + "/r1"));
  ASSERT_TRUE(handed_back);
  EXPECT_EQ(handed_back->status, 302);
  EXPECT_EQ(handed_back->header("location"), "/r2");
}

TEST(HttpClient, RefusesProtocolsOutsideTheAllowedSet) {
  HttpTestServer server;
  server.on("/to-ftp", Reply{302, {{"Location", "ftp://127.0.0.1/x"}}, ""});
  ClientSettings https_only = plain_settings(3);
  https_only.protocols = {Protocol::Https};
  // The server's address is plain http, so this client must refuse the URL before connecting,
  // whatever the path would answer.
  const auto direct = make_client(https_only)->send(get(server.origin() + "/to-ftp"));
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().kind, ErrorKind::ProtocolRefused);
  EXPECT_TRUE(server.seen().empty());  // nothing was sent

  // Here http is allowed and the first request goes out. The refusal concerns the ftp address in
  // the Location, so the protocol set applies to each hop and not just to the first URL.
  const auto redirected = make_client(plain_settings(3))->send(get(server.origin() + "/to-ftp"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ErrorKind::ProtocolRefused);
}

TEST(HttpClient, AddressPolicyVetoesEveryConnectionIncludingRedirects) {
  HttpTestServer server;
  // A name that the connect-to rule sends to another loopback address, which the policy refuses.
  server.on("/hop", Reply{302, {{"Location", "http://elsewhere.test/x"}}, ""});
  server.on("/ok", Reply{200, {}, "fine"});
  ClientSettings settings = plain_settings(3);
  settings.address_policy = [](const IpAddress& ip) { return ip == IpAddress::v4(0x7F000001); };
  Overrides overrides;
  overrides.connect_to = {"elsewhere.test:80:127.0.0.2:" + std::to_string(server.port())};
  auto client = make_client(settings, overrides);

  EXPECT_TRUE(client->send(get(server.origin() + "/ok")));
  const auto redirected = client->send(get(server.origin() + "/hop"));
  ASSERT_FALSE(redirected);
  EXPECT_EQ(redirected.error().kind, ErrorKind::AddressRefused);

  // The existing client was given a copy of the settings, so a changed policy takes effect only in
  // a new client.
  settings.address_policy = [](const IpAddress&) { return false; };
  const auto refused = make_client(settings)->send(get(server.origin() + "/ok"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::AddressRefused);
  // The two are `/ok` and the first leg of `/hop`.
  EXPECT_EQ(server.seen().size(), 2u);  // the refused connections never reached the server
}

TEST(HttpClient, CapsTheBodyWhileItStreams) {
  HttpTestServer server;
  server.on("/exact", Reply{200, {}, std::string(1000, 'a')});
  // One byte over the limit of 1000 set below, while `/exact` meets it precisely: the limit itself
  // is still accepted.
  server.on("/declared", Reply{200, {}, std::string(1001, 'a')});
  Reply streamed{200, {}, ""};
  streamed.stream_bytes = 8 * 1024 * 1024;  // no Content-Length: only the streaming cap stops it
  server.on("/streamed", streamed);
  auto client = make_client(plain_settings());

  Request request = get(server.origin() + "/exact");
  request.max_body_bytes = 1000;
  const auto exact = client->send(request);
  ASSERT_TRUE(exact) << exact.error().text;
  EXPECT_EQ(exact->body.size(), 1000u);

  for (const char* path : {"/declared", "/streamed"}) {
    request.url = server.origin() + path;
    const auto too_large = client->send(request);
    ASSERT_FALSE(too_large) << path;
    EXPECT_EQ(too_large.error().kind, ErrorKind::BodyTooLarge) << path;
  }

  // In this mode passing the limit is not an error: the status is kept and the body comes back
  // empty, not cut to the first 1000 bytes.
  request.oversized_body = Request::OversizedBody::Empty;
  for (const char* path : {"/declared", "/streamed"}) {
    request.url = server.origin() + path;
    const auto emptied = client->send(request);
    ASSERT_TRUE(emptied) << path << ": " << emptied.error().text;
    EXPECT_EQ(emptied->status, 200) << path;
    EXPECT_EQ(emptied->body, "") << path;
  }
}

TEST(HttpClient, StopsOnTimeoutAndOnStopRequest) {
  HttpTestServer server;
  // The 1500 ms delay exceeds the 200 ms limit of the first client but stays far below the 20 s of
  // the second, so a cancelled request cannot be mistaken for a timeout.
  server.on("/slow", [](const test::SeenRequest&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return Reply{200, {}, "late"};
  });
  ClientSettings settings = plain_settings();
  settings.total_timeout = std::chrono::milliseconds(200);
  const auto timed_out = make_client(settings)->send(get(server.origin() + "/slow"));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ErrorKind::Timeout);

  std::stop_source stop;
  // The stop is requested before sending, which makes the outcome independent of timing and shows
  // that an already stopped token is honoured.
  stop.request_stop();
  Request request = get(server.origin() + "/slow");
  request.stop = stop.get_token();
  const auto cancelled = make_client(plain_settings())->send(request);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
}

// Gives each test its own folder, certificate and HTTPS server. `certs_` is declared before
// `server_`, which receives its address, so the server is destroyed first.
class HttpsClient : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("zx-http-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
            std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    // The folder must exist before the certificates are made, because the CA file is written into
    // it.
    std::filesystem::create_directories(dir_);
    certs_ = test::make_test_certificates({"service.test"}, {}, dir_);
    server_ = std::make_unique<HttpTestServer>(&certs_);
    server_->on("/doc", Reply{200, {}, "secure"});
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Leads `host` on port 443 to the server's real port on loopback, so test URLs need no port.
  // Without `with_ca` the client is not told about the test CA.
  Overrides overrides(const std::string& host, bool with_ca) const {
    Overrides o;
    if (with_ca) o.ca_file = certs_.ca_file.string();
    o.connect_to = {host + ":443:127.0.0.1:" + std::to_string(server_->port())};
    return o;
  }

  std::filesystem::path dir_;
  test::TestCertificates certs_;
  std::unique_ptr<HttpTestServer> server_;
};

TEST_F(HttpsClient, VerifiesTheCertificateAndTheName) {
  ClientSettings settings = plain_settings();
  settings.protocols = {Protocol::Https};
  const auto ok =
      make_client(settings, overrides("service.test", true))->send(get("https://service.test/doc"));
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->body, "secure");

  // Only the CA file differs from the request that succeeded, so the failure comes from the
  // unknown issuer.
  const auto unknown_ca =
      make_client(settings, overrides("service.test", false))->send(get("https://service.test/doc"));
  ASSERT_FALSE(unknown_ca);
  EXPECT_EQ(unknown_ca.error().kind, ErrorKind::Tls);

  // The CA is known this time, but the certificate names service.test alone, so the failure comes
  // from the name.
  const auto wrong_name =
      make_client(settings, overrides("other.test", true))->send(get("https://other.test/doc"));
  ASSERT_FALSE(wrong_name);
  EXPECT_EQ(wrong_name.error().kind, ErrorKind::Tls);
}

TEST(HttpBodyText, DecodesTheNamedCharset) {
  struct Case {
    const char* content_type;
    std::string body;
    std::string text;
  };
  // Without a charset the bytes are read as UTF-8. The byte 0x80 tells windows-1252, where it is
  // the euro sign, from ISO-8859-1, where it is a control character. 0xFF cannot occur in UTF-8
  // and becomes U+FFFD instead of failing the whole text. The literal is split after it because
  // `b` would otherwise be read as another hex digit.
  const Case cases[] = {
      {"text/plain", "caf\xC3\xA9", "café"},
      {"text/plain; charset=ISO-8859-1", "caf\xE9", "café"},
      {"text/xml; charset=\"windows-1252\"", "\x80", "€"},
      {"text/plain; charset=utf-8",
       "a\xFF"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) {
    Response response;
    response.headers = {{"Content-Type", c.content_type}};
    response.body = c.body;
    EXPECT_EQ(body_text(response), c.text) << c.content_type;
  }
  // An unknown charset yields no text at all, rather than a guess at the encoding.
  Response unknown;
  unknown.headers = {{"Content-Type", "text/plain; charset=x-no-such"}};
  EXPECT_FALSE(body_text(unknown));
}

}  // namespace
}  // namespace zx::core::http
