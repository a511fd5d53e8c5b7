// The transport against loopback peers: connecting, deadlines, the stop descriptor and TLS checks.
#include "core/net/net_stream.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/peer_connection.hpp"
#include "support/temp_dir.hpp"

namespace zx::core {
namespace {

using namespace std::chrono_literals;
using test::LoopbackListener;
using test::PeerConnection;

// Counts from the moment of the call, so a fresh call before each step gives that step its own
// five seconds.
Deadline soon(std::chrono::milliseconds limit = 5s) {
  return deadline_after(limit);
}

// Reads until at least count bytes have arrived. A failed read ends the loop and its error text is
// appended in angle brackets, so a mismatch shows both what came in and why it stopped. The result
// can exceed count, because one read takes up to 64 bytes.
std::string read_text(NetStream& stream, std::size_t count) {
  std::string text;
  char buffer[64];
  while (text.size() < count) {
    auto n = stream.read_some(buffer, soon());
    if (!n) return text + "<" + n.error().text + ">";
    text.append(buffer, *n);
  }
  return text;
}

TEST(NetStreamTest, ExchangesBytesWithAPlainPeerAndSeesItsClose) {
  LoopbackListener listener;
  // Declared after the listener, so it is destroyed first. Its destructor requests a stop and
  // joins, which keeps a failed ASSERT from leaving a thread on a dead listener.
  std::jthread peer([&](std::stop_token stop) {
    PeerConnection connection(listener.accept(stop));
    const auto line = connection.read_line(stop);
    connection.send("echo " + line.value_or("?") + "\r\n");
  });
  auto stream = NetStream::connect("localhost", listener.port(), soon(), {});
  ASSERT_TRUE(stream) << stream.error().text;
  ASSERT_TRUE(stream->write_all("hello\r\n", soon()));
  // Twelve bytes are "echo " (5), "hello" (5) and the line end (2).
  EXPECT_EQ(read_text(*stream, 12), "echo hello\r\n");
  // Once joined, the peer's connection object is gone, so the next read meets the close and not a
  // peer that is merely quiet.
  peer.join();
  char buffer[8];
  const auto after = stream->read_some(buffer, soon());
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind, NetError::Kind::Closed);
}

TEST(NetStreamTest, RefusedConnectionCarriesTheSystemText) {
  // Borrows a port from a listener that is destroyed at the end of the block, leaving a number on
  // which nobody listens.
  std::uint16_t port = 0;
  {
    LoopbackListener closed_again;
    port = closed_again.port();
  }
  const auto stream = NetStream::connect("127.0.0.1", port, soon(), {});
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().kind, NetError::Kind::Failed);
  EXPECT_NE(stream.error().text.find("Connection refused"), std::string::npos) << stream.error().text;
}

TEST(NetStreamTest, UnknownNameIsAResolutionFailure) {
  const auto stream = NetStream::connect("no-such-host.invalid", 143, soon(), {});
  ASSERT_FALSE(stream);
  EXPECT_NE(stream.error().text.find("failed to lookup address information"), std::string::npos)
      << stream.error().text;
}

TEST(NetStreamTest, SilentPeerEndsTheReadAtTheDeadline) {
  LoopbackListener listener;
  std::jthread peer(
      [&](std::stop_token stop) { PeerConnection(listener.accept(stop)).wait_for_close(stop, 5s); });
  auto stream = NetStream::connect("127.0.0.1", listener.port(), soon(), {});
  ASSERT_TRUE(stream);
  char buffer[8];
  // Taken before the deadline is computed, so less than 150 ms elapsed can only mean that the read
  // gave up early.
  const auto started = std::chrono::steady_clock::now();
  const auto read = stream->read_some(buffer, soon(150ms));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, NetError::Kind::TimedOut);
  EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);
}

TEST(NetStreamTest, StopRequestEndsAWaitWithoutDeadlineAtOnce) {
  LoopbackListener listener;
  std::jthread peer(
      [&](std::stop_token stop) { PeerConnection(listener.accept(stop)).wait_for_close(stop, 10s); });
  std::stop_source stop;
  // The stop token is handed over at connect, not at the read, so the stream has to keep honouring
  // it afterwards.
  auto stream = NetStream::connect("127.0.0.1", listener.port(), soon(), stop.get_token());
  ASSERT_TRUE(stream);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  char buffer[8];
  const auto started = std::chrono::steady_clock::now();
  // Without a deadline, only the stop at 100 ms or the peer's close after 10 s can end this read.
  // The one-second bound below tells the two apart.
  const auto read = stream->read_some(buffer, Deadline::max());
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().kind, NetError::Kind::Stopped);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
}

class NetStreamTlsTest : public ::testing::Test {
 protected:
  NetStreamTlsTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_context_(test::make_server_tls_context(certs_)) {}

  // A TLS peer that greets once the handshake is done; returns what the client got or the failure.
  std::string handshake(const std::string& server_name, const std::optional<std::string>& ca_file) {
    // The peer serves one connection per call. If the client returns early, the thread's
    // destructor requests a stop, which ends a pending accept.
    std::jthread peer([&](std::stop_token stop) {
      PeerConnection connection(listener_.accept(stop));
      if (connection.accept_tls(server_context_.get())) connection.send("* OK secure\r\n");
    });
    auto config = build_tls_client_config(ca_file);
    if (!config) return "config: " + config.error();
    auto stream = NetStream::connect("127.0.0.1", listener_.port(), soon(), {});
    if (!stream) return "connect: " + stream.error().text;
    if (auto tls = stream->start_tls(**config, server_name, soon()); !tls) return "tls: " + tls.error().text;
    return read_text(*stream, 13);
  }

  // Declaration order matters: the certificates are written into dir_, and the server context is
  // built from certs_.
  test::TempDir dir_;
  test::TestCertificates certs_;
  std::shared_ptr<SSL_CTX> server_context_;
  LoopbackListener listener_;
};

TEST_F(NetStreamTlsTest, VerifiesTheCertificateByNameOrByAddress) {
  EXPECT_EQ(handshake("localhost", certs_.ca_file.string()), "* OK secure\r\n");
  EXPECT_EQ(handshake("127.0.0.1", certs_.ca_file.string()), "* OK secure\r\n");
}

TEST_F(NetStreamTlsTest, RefusesAnotherNameAnotherAddressAndAnUntrustedIssuer) {
  // Same server and same trusted CA as in the accepted cases; only the expected name differs, so
  // the refusal comes from the name check.
  for (const char* name : {"mail.example.org", "127.0.0.2"}) {
    const std::string answer = handshake(name, certs_.ca_file.string());
    EXPECT_TRUE(answer.starts_with("tls: certificate verify failed")) << name << ": " << answer;
  }
  // The system's roots do not include the test CA.
  const std::string untrusted = handshake("localhost", std::nullopt);
  EXPECT_TRUE(untrusted.starts_with("tls: certificate verify failed")) << untrusted;
}

TEST(TlsClientConfigTest, MissingCaFileIsAConfigurationFailure) {
  const auto config = build_tls_client_config("/nonexistent/ca.pem");
  ASSERT_FALSE(config);
  EXPECT_FALSE(config.error().empty());
}

}  // namespace
}  // namespace zx::core
