// The tests' command relay in front of a real Dovecot goes when its test ends, whatever its clients are
// doing: a player or a task of the client still sending commands through it as the test ends (a LOGOUT,
// the next command of a batch) must not hold the test until the test runner's limit.
#include "support/imap_command_proxy.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "mail/imap/imap_connect.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

TEST(ImapCommandProxyTest, TheRelayGoesWhileItsClientsStillSendCommands) {
  test::TempDir dir;
  const test::TestCertificates certs = test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir.path());
  test::DovecotServer server(certs, "alice", "pw");
  // Owned by the thread that ends it; left behind, never freed, when it does not end.
  auto* relay = new test::ImapCommandProxy(server.implicit_tls_port(), certs);

  ImapConnectOptions options;
  options.ca_file = certs.ca_file.string();
  std::atomic<int> signed_in = 0;
  std::vector<std::jthread> clients;
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&, port = relay->port()] {
      auto session = imap_connect("127.0.0.1", port, core::ConnectionSecurity::ImplicitTls,
                                  PasswordLogin{"alice", core::SecretString(std::string("pw"))}, options);
      if (!session) return;
      ++signed_in;
      // Until the relay cuts the connection, or no answer comes within the limit.
      while (session->noop(10s)) {
      }
    });
  }
  ASSERT_EQ(test::eventually(
                4, [&] { return signed_in.load(); }, 60s),
            4);

  auto ended = std::make_shared<std::atomic<bool>>(false);
  std::thread([relay, ended] {
    delete relay;
    *ended = true;
  }).detach();
  EXPECT_TRUE(test::eventually(
      true, [&] { return ended->load(); }, 30s))
      << "the relay still waits for its connections 30 s after it was asked to go";
}

}  // namespace
}  // namespace zx::mail
