// The loopback listener on a real socket, with the test acting as the browser.
#include "mail/auth/loopback_listener.hpp"

#include <gtest/gtest.h>

#include <future>
#include <string>

#include "support/loopback_browser.hpp"

namespace zx::mail {
namespace {

// Bounded waits let a test whose browser never gets through end with an error instead of hanging.
CallbackWaitLimits quick_limits() {
  return {std::chrono::seconds(10), std::chrono::seconds(30)};
}

TEST(LoopbackListener, AnswersTheBrowserOnceAndReturnsTheCode) {
  auto listener = bind_loopback_listener();
  ASSERT_TRUE(listener) << fmt_oauth_error_debug(listener.error());
  ASSERT_NE(listener->port(), 0);
  // The wait blocks, so it runs on its own thread while this one plays the browser. The future is
  // declared after the listener it refers to, so an early return joins the thread before the
  // listener is destroyed.
  auto waiting = std::async(std::launch::async,
                            [&] { return wait_for_oauth_callback(*listener, "S7", quick_limits()); });

  const std::string page = test::browse_loopback(
      listener->port(), "GET /oauth2/callback?code=4%2F0Ab&state=S7 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto callback = waiting.get();
  ASSERT_TRUE(callback) << fmt_oauth_error_debug(callback.error());
  // The code arrives percent-encoded, and %2F has become a slash here.
  EXPECT_EQ(callback->code.view(), "4/0Ab");
  EXPECT_TRUE(page.starts_with("HTTP/1.1 200 OK\r\n")) << page;
  EXPECT_NE(page.find("Vous pouvez fermer cet onglet et revenir dans Zerbanix Mail."), std::string::npos);

  // Only one request is served: once the listener is released, the port refuses connections.
  const std::uint16_t port = listener->port();
  *listener = LoopbackListener{};
  EXPECT_EQ(test::browse_loopback(port, "GET / HTTP/1.1\r\n\r\n"), "connect failed");
}

TEST(LoopbackListener, RefusedCallbacksGetTheFailurePage) {
  struct Case {
    std::string request;
    OAuthLoopbackError::Kind kind;
    std::string message;
  };
  // The first request is well formed but carries a state other than the expected S7. The second
  // sends over 9000 bytes without ever ending its request line, so it has to be refused on size
  // before it can be parsed.
  const Case cases[] = {
      {"GET /oauth2/callback?code=c&state=WRONG HTTP/1.1\r\n\r\n", OAuthLoopbackError::Kind::StateMismatch,
       "La verification de securite OAuth2 a echoue. Reessayez depuis Zerbanix Mail."},
      {"GET /?" + std::string(9000, 'a'), OAuthLoopbackError::Kind::RequestTooLarge,
       "Requete trop volumineuse."},
  };
  for (const auto& c : cases) {
    // Each case binds its own listener, because one listener serves a single request.
    auto listener = bind_loopback_listener();
    ASSERT_TRUE(listener);
    auto waiting = std::async(std::launch::async,
                              [&] { return wait_for_oauth_callback(*listener, "S7", quick_limits()); });
    const std::string page = test::browse_loopback(listener->port(), c.request);
    auto callback = waiting.get();
    ASSERT_FALSE(callback);
    EXPECT_EQ(callback.error().kind, c.kind);
    EXPECT_TRUE(page.starts_with("HTTP/1.1 400 Bad Request\r\n")) << page.substr(0, 40);
    EXPECT_NE(page.find(c.message), std::string::npos);
  }
}

TEST(LoopbackListener, AbandonedLoginsEndByStopOrDeadline) {
  auto listener = bind_loopback_listener();
  ASSERT_TRUE(listener);
  std::stop_source stop;
  auto waiting = std::async(std::launch::async, [&] {
    return wait_for_oauth_callback(*listener, "S", quick_limits(), stop.get_token());
  });
  // The stop may come before or after the wait has begun; the token keeps the request, so the wait
  // ends either way.
  stop.request_stop();
  auto stopped = waiting.get();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().kind, OAuthLoopbackError::Kind::Io);

  // The same listener can be waited on again after a stopped wait. No browser connects, so the 50
  // millisecond limit ends this one, with the same error kind as a stop.
  auto expired =
      wait_for_oauth_callback(*listener, "S", {std::chrono::seconds(1), std::chrono::milliseconds(50)});
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().kind, OAuthLoopbackError::Kind::Io);
}

}  // namespace
}  // namespace zx::mail
