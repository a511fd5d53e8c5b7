#pragma once
// A client byte stream over TCP, plain or TLS, where every wait has a deadline and the stop signal
// given at connection ends any wait at once.
//
// Contract: owned by one thread at a time; not copyable, movable. Every failure leaves the stream
// unusable only in the sense the caller decides: the transport itself does not reconnect. Closing
// happens when the stream is released (no TLS close_notify is sent: a mail session ends with its own
// protocol's goodbye first).
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/net/fd_wait.hpp"
#include "core/net/net_error.hpp"
#include "core/net/tls_client_config.hpp"

typedef struct ssl_st SSL;

namespace zx::core {

class StopWake;

class NetStream {
 public:
  // Resolves and connects (see tcp_connect) before `deadline`.
  static std::expected<NetStream, NetError> connect(const std::string& host, std::uint16_t port,
                                                    Deadline deadline, std::stop_token stop);
  // Over an already connected socket (tests, socketpairs); takes ownership of `fd`.
  static NetStream adopt(int fd, std::stop_token stop);

  NetStream(NetStream&&) noexcept;
  NetStream& operator=(NetStream&&) noexcept;
  ~NetStream();

  // Runs the TLS handshake on the connection. `server_name` is checked against the certificate as an
  // IP address when it is an address literal, else as a DNS name, which is also sent as SNI. On
  // failure the stream stays plain and should be dropped.
  std::expected<void, NetError> start_tls(const TlsClientConfig& config, const std::string& server_name,
                                          Deadline deadline);

  // Reads at least one byte into `out`. A peer that closed the connection gives Closed. Once the stop
  // is requested, reads and writes give Stopped, even while the peer keeps bytes coming.
  std::expected<std::size_t, NetError> read_some(std::span<char> out, Deadline deadline);
  std::expected<void, NetError> write_all(std::string_view data, Deadline deadline);

  // From now on waits end when `stop` is requested (instead of the signal given so far).
  void set_stop(std::stop_token stop);
  std::stop_token stop_token() const;

  bool is_tls() const { return ssl_ != nullptr; }
  bool is_open() const { return fd_ >= 0; }
  void close();

 private:
  NetStream(int fd, std::stop_token stop);

  std::expected<void, NetError> wait(short events, Deadline deadline) const;
  std::expected<std::size_t, NetError> read_plain(std::span<char> out, Deadline deadline);
  std::expected<std::size_t, NetError> read_tls(std::span<char> out, Deadline deadline);
  std::expected<std::size_t, NetError> write_plain(std::string_view data, Deadline deadline);
  std::expected<std::size_t, NetError> write_tls(std::string_view data, Deadline deadline);

  int fd_ = -1;
  SSL* ssl_ = nullptr;
  std::unique_ptr<StopWake> wake_;
};

}  // namespace zx::core
