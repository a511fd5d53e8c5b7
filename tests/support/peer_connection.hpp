#pragma once
// The server side of one loopback test connection, plain or TLS (with the test CA's server
// certificate), for scripted peers. Blocking with short timeouts; a test thread owns it.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

#include "support/test_ca.hpp"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;

namespace zx::test {

// A server TLS context with the test certificate; shared by the connections of one peer.
std::shared_ptr<SSL_CTX> make_server_tls_context(const TestCertificates& certificates);

// A port of 127.0.0.1 where nothing listens (the OS picked it and it was let go at once).
std::uint16_t closed_loopback_port();

// A client socket connected to 127.0.0.1 at `port`, or -1 when nothing answers there.
int connect_loopback(std::uint16_t port);

// A socket listening on 127.0.0.1 at a port the OS picks.
class LoopbackListener {
 public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  std::uint16_t port() const { return port_; }
  // The next connection, or -1 when `stop` is requested first.
  int accept(const std::stop_token& stop) const;

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class PeerConnection {
 public:
  explicit PeerConnection(int fd) : fd_(fd) {}
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Server side of the handshake; false when it fails (the client refused the certificate, say).
  bool accept_tls(SSL_CTX* context);
  // A line without its CRLF, or none when the client closed, `stop` was requested or nothing came for
  // `timeout`. Bytes after the line stay buffered for the next read.
  std::optional<std::string> read_line(const std::stop_token& stop,
                                       std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // Exactly `count` bytes, under the same conditions.
  std::optional<std::string> read_bytes(std::size_t count, const std::stop_token& stop,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(10));
  // False when the client is gone.
  bool send(std::string_view bytes);
  // Waits until the client closes, or `stop` or `timeout` comes first.
  void wait_for_close(const std::stop_token& stop, std::chrono::milliseconds timeout);
  // Whether a read found the client gone (a read that timed out leaves this false).
  bool closed() const { return closed_; }
  // Drops bytes already buffered (the plain bytes read before a TLS upgrade).
  std::string take_buffer() { return std::exchange(buffer_, {}); }

 private:
  bool fill(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline);

  int fd_;
  SSL* ssl_ = nullptr;
  std::string buffer_;
  bool closed_ = false;
};

}  // namespace zx::test
