/*
 * Checks the proxy that fetches blocked remote images for the reader and writes them into the HTML
 * as data URLs. A local HTTP server plays the image host and records requests, so the tests can
 * tell a refused address from a fetch whose result was thrown away. An image that cannot be used
 * ends as a bare <img>, so no remote reference is left for a mail view to load.
 */
#include "mail/content/image_proxy.hpp"

#include <gtest/gtest.h>

#include "mail/content/cid_images.hpp"
#include "support/http_test_server.hpp"

namespace zx::mail {
namespace {

using test::HttpTestServer;
using test::Reply;

// Writes the marker that the sanitiser leaves on a blocked image. The URL goes in as it is, so a
// caller must already have written "&" as "&amp;".
std::string blocked_img(const std::string& url) {
  return "<img data-zx-remote-src=\"" + url + "\">";
}

// Image hosts are names that a connect-to rule sends to the loopback server; the test policy lets the
// proxy reach 127.0.0.1 only.
struct ImageProxyFetch : ::testing::Test {
  HttpTestServer server;
  ImageProxyNetwork network;

  void SetUp() override {
    network.address_policy = [](const core::IpAddress& ip) { return ip == core::IpAddress::v4(0x7F000001); };
    // The port is known only once the server runs, so the rule is built here. It maps port 80 of
    // the image host, the default for the http URLs that url() makes without a port.
    network.overrides.connect_to = {"img.example.test:80:127.0.0.1:" + std::to_string(server.port())};
  }
  static std::string url(const std::string& path) { return "http://img.example.test" + path; }
};

TEST(ImageProxy, ListsDistinctDecodedUrls) {
  // The repeated URL is listed once, the cid: reference is not remote, and the last marker has no
  // closing quote, so its URL is not taken.
  const std::string html = blocked_img("https://a.test/1.png?x=1&amp;y=2") +
                           blocked_img("https://a.test/2.png") +
                           blocked_img("https://a.test/1.png?x=1&amp;y=2") + blocked_img("cid:part1") +
                           "<p>data-zx-remote-src=\"https://a.test/unclosed";
  EXPECT_EQ(list_blocked_image_urls(html),
            (std::vector<std::string>{"https://a.test/1.png?x=1&y=2", "https://a.test/2.png"}));
}

TEST_F(ImageProxyFetch, WithoutBlockedImagesOnlySanitises) {
  const auto out = proxy_remote_images("<p onclick=\"x()\">Hi<script>bad()</script></p>", network);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<p>Hi</p>");
  // With nothing to fetch, no request may go out.
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(ImageProxyFetch, InlinesAcceptedImagesAndDropsTheRest) {
  server.on("/ok.png", Reply{200, {{"Content-Type", "image/png"}}, "PNG"});
  server.on("/caps.jpg", Reply{200, {{"Content-Type", "image/JPG; charset=x"}}, "JPG"});
  server.on("/a.png", Reply{200, {{"Content-Type", "image/png"}}, "AMP"});
  server.on("/svg", Reply{200, {{"Content-Type", "image/svg+xml"}}, "<svg/>"});
  server.on("/untyped", Reply{200, {}, "???"});
  server.on("/missing", Reply{404, {{"Content-Type", "image/png"}}, "no"});
  server.on("/empty", Reply{200, {{"Content-Type", "image/png"}}, ""});
  // One byte over 5 MiB, with the size limit as the only reason to refuse it.
  server.on("/huge", Reply{200, {{"Content-Type", "image/png"}}, std::string(5 * 1024 * 1024 + 1, 'x')});
  Reply streamed{200, {{"Content-Type", "image/png"}}, ""};
  streamed.stream_bytes = 6 * 1024 * 1024;
  server.on("/streamed", streamed);
  // The target is an address the test policy allows and a path that serves a good image, so the
  // bare <img> expected for it comes from the redirect and not from its target.
  server.on("/to-loopback",
            Reply{302, {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/ok.png"}}, ""});

  std::string html;
  for (const char* path : {"/ok.png", "/caps.jpg", "/svg", "/untyped", "/missing", "/empty", "/huge",
                           "/streamed", "/to-loopback"})
    html += blocked_img(url(path));
  // The server matches the path without its query, and the "&amp;" here is HTML escaping that is
  // undone before the fetch.
  html += blocked_img(url("/a.png?x=1&amp;y=2"));

  const auto out = proxy_remote_images(html, network);
  ASSERT_TRUE(out);
  // Seven bare images stand for svg, untyped, missing, empty, huge, streamed and to-loopback, in
  // the order they were added. One failure does not stop the images after it.
  const std::string expected = "<img src=\"" + make_data_url("image/png", "PNG") + "\"><img src=\"" +
                               make_data_url("image/jpeg", "JPG") + "\"><img><img><img><img><img><img><img>" +
                               "<img src=\"" + make_data_url("image/png", "AMP") + "\">";
  EXPECT_EQ(*out, expected);
  EXPECT_EQ(server.seen().at(0).header("accept"), "image/png,image/jpeg,image/gif,image/webp");
  EXPECT_EQ(server.seen().at(0).header("user-agent"), "ZerbanixMail-ImageProxy/2.0");
}

TEST_F(ImageProxyFetch, NeverReachesForbiddenAddresses) {
  server.on("/ok.png", Reply{200, {{"Content-Type", "image/png"}}, "PNG"});
  // The production policy: the name resolves (through the connect-to rule) to loopback, which is
  // refused before any connection, although the URL's text names a public-looking host.
  const auto out = proxy_remote_images(blocked_img(url("/ok.png")) + blocked_img("http://[::1]/x.png") +
                                           blocked_img("http://10.0.0.1/x.png") +
                                           blocked_img("http://printer.local/x.png"),
                                       ImageProxyNetwork{{}, network.overrides});
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "<img><img><img><img>");
  // The connect-to rule still leads to the running server, so a connection that slipped past the
  // policy would show up here as a request.
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(ImageProxyFetch, FetchesAtMostTwentyUrls) {
  std::string html;
  // Every path is different, so the cap is what stops the last fetch and not the merging of equal
  // URLs.
  for (int i = 1; i <= 21; ++i) {
    server.on("/" + std::to_string(i), Reply{200, {{"Content-Type", "image/gif"}}, "G"});
    html += blocked_img(url("/" + std::to_string(i)));
  }
  const auto out = proxy_remote_images(html, network);
  ASSERT_TRUE(out);
  EXPECT_EQ(server.seen().size(), 20u);
  EXPECT_TRUE(out->ends_with("\"><img>"));  // the 21st lost its remote reference
  EXPECT_EQ(out->find("data-zx-remote-src"), std::string::npos);
}

}  // namespace
}  // namespace zx::mail
