/*
 * Carries bytes over one socket, in the clear until a TLS handshake succeeds and through OpenSSL
 * from then on; a non-null ssl_ is the switch. Reads, writes and the handshake share one shape:
 * try the call at once, wait in poll() only when the socket is not ready, then try again. That
 * wait ends early on the deadline or on a stop. The stream owns its descriptor, its SSL object and
 * its stop wake, and an fd_ of -1 marks it closed.
 */
#include "core/net/net_stream.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "core/ip_address.hpp"
#include "core/net/fd_wait.hpp"
#include "core/net/tcp_connect.hpp"

namespace zx::core {
namespace {

// A long write (a message of megabytes) goes out in pieces, the stop looked at between them: the
// kernel may take megabytes at once, slowly on a busy machine, and a stop must not wait for them all.
constexpr std::size_t kWritePiece = 256 * 1024;

// What a TLS call asks for next.
enum class TlsNeed { Done, Read, Write, Closed, Failed };

// Must directly follow the TLS call it judges: SSL_get_error reads the thread's error queue, and
// the syscall case reads errno, so callers clear both before each attempt.
TlsNeed tls_need(SSL* ssl, int result) {
  if (result > 0) return TlsNeed::Done;
  switch (SSL_get_error(ssl, result)) {
    case SSL_ERROR_WANT_READ:
      return TlsNeed::Read;
    case SSL_ERROR_WANT_WRITE:
      return TlsNeed::Write;
    case SSL_ERROR_ZERO_RETURN:
      return TlsNeed::Closed;
    case SSL_ERROR_SYSCALL:
      // With SSL_OP_IGNORE_UNEXPECTED_EOF an EOF is a zero return; a syscall error with an empty
      // queue and errno 0 is the same end seen earlier.
      return (ERR_peek_error() == 0 && errno == 0) ? TlsNeed::Closed : TlsNeed::Failed;
    default:
      return TlsNeed::Failed;
  }
}

// The verify result is looked at first because it names the certificate problem, where the queue
// would only report a failed handshake. The queue is then emptied, as its entries are not used.
NetError tls_failure(SSL* ssl) {
  const long verify = SSL_get_verify_result(ssl);
  if (verify != X509_V_OK) {
    ERR_clear_error();
    return NetError::failed(std::string("certificate verify failed: ") +
                            X509_verify_cert_error_string(verify));
  }
  if (errno != 0 && ERR_peek_error() == 0) return NetError::from_errno(errno);
  return NetError::failed(take_tls_error_text("TLS failure"));
}

// Sets whom the certificate must be issued to: an address literal is matched as an IP, anything
// else as a host name. It has to run before SSL_connect, which sends the SNI name and checks the
// certificate.
bool set_peer_identity(SSL* ssl, const std::string& server_name) {
  if (parse_ip_literal(server_name)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), server_name.c_str()) == 1;
  }
  // Names only: RFC 6066 forbids address literals in SNI.
  return SSL_set_tlsext_host_name(ssl, server_name.c_str()) == 1 &&
         SSL_set1_host(ssl, server_name.c_str()) == 1;
}

}  // namespace

NetStream::NetStream(int fd, std::stop_token stop)
    : fd_(fd), wake_(std::make_unique<StopWake>(std::move(stop))) {}

// The source is left with fd_ at -1 and no wake_, so its destructor closes nothing.
NetStream::NetStream(NetStream&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      ssl_(std::exchange(other.ssl_, nullptr)),
      wake_(std::move(other.wake_)) {}

NetStream& NetStream::operator=(NetStream&& other) noexcept {
  if (this != &other) {
    // Releases the current socket and TLS state first; overwriting the members would leak them.
    close();
    fd_ = std::exchange(other.fd_, -1);
    ssl_ = std::exchange(other.ssl_, nullptr);
    wake_ = std::move(other.wake_);
  }
  return *this;
}

NetStream::~NetStream() {
  close();
}

void NetStream::set_stop(std::stop_token stop) {
  // The new wake is built before the old one is dropped, so if its eventfd cannot be created the
  // old one stays in place.
  wake_ = std::make_unique<StopWake>(std::move(stop));
}

std::stop_token NetStream::stop_token() const {
  // Needs a wake_, which a moved-from stream lacks until set_stop gives it one.
  return wake_->token();
}

void NetStream::close() {
  // The SSL object goes before the descriptor it uses. SSL_set_fd does not hand over ownership, so
  // the socket still needs its own close. The exchanges make a second call do nothing.
  if (ssl_) SSL_free(std::exchange(ssl_, nullptr));
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<NetStream, NetError> NetStream::connect(const std::string& host, std::uint16_t port,
                                                      Deadline deadline, std::stop_token stop) {
  // Built without a descriptor so that its wake can already interrupt the connection attempt.
  NetStream stream(-1, std::move(stop));
  auto fd = tcp_connect(host, port, deadline, *stream.wake_);
  if (!fd) return std::unexpected(fd.error());
  stream.fd_ = *fd;
  return stream;
}

// Takes ownership of fd. It should be non-blocking: deadline and stop are only watched in poll(),
// which is reached after a call reports EAGAIN or a TLS want.
NetStream NetStream::adopt(int fd, std::stop_token stop) {
  return NetStream(fd, std::move(stop));
}

std::expected<void, NetError> NetStream::wait(short events, Deadline deadline) const {
  if (fd_ < 0) return std::unexpected(NetError::failed("stream is closed"));
  return wait_for_fd(fd_, events, deadline, *wake_);
}

std::expected<void, NetError> NetStream::start_tls(const TlsClientConfig& config,
                                                   const std::string& server_name, Deadline deadline) {
  if (fd_ < 0 || ssl_) return std::unexpected(NetError::failed("stream is closed or already secured"));
  ERR_clear_error();
  SSL* ssl = SSL_new(config.context());
  if (!ssl || SSL_set_fd(ssl, fd_) != 1 || !set_peer_identity(ssl, server_name)) {
    if (ssl) SSL_free(ssl);
    return std::unexpected(NetError::failed(take_tls_error_text("cannot set up TLS")));
  }
  // The deadline is a fixed point in time, so all rounds of the handshake share it instead of each
  // getting a new allowance.
  while (true) {
    ERR_clear_error();
    errno = 0;
    const TlsNeed need = tls_need(ssl, SSL_connect(ssl));
    if (need == TlsNeed::Done) break;
    std::expected<void, NetError> ready;
    if (need == TlsNeed::Read || need == TlsNeed::Write) {
      ready = wait(need == TlsNeed::Read ? POLLIN : POLLOUT, deadline);
    } else {
      ready = std::unexpected(need == TlsNeed::Closed ? NetError::closed() : tls_failure(ssl));
    }
    if (!ready) {
      SSL_free(ssl);
      return std::unexpected(ready.error());
    }
  }
  // Set only after the handshake, so a failed attempt is freed above and close() never sees it.
  ssl_ = ssl;
  return {};
}

std::expected<std::size_t, NetError> NetStream::read_some(std::span<char> out, Deadline deadline) {
  // Comes before any use of wake_, which is null in a moved-from stream.
  if (fd_ < 0) return std::unexpected(NetError::failed("stream is closed"));
  // A peer sending without pause never lets a read wait, and only a wait would see the stop.
  if (wake_->stop_requested()) return std::unexpected(NetError::stopped());
  return ssl_ ? read_tls(out, deadline) : read_plain(out, deadline);
}

std::expected<std::size_t, NetError> NetStream::read_plain(std::span<char> out, Deadline deadline) {
  while (true) {
    const ssize_t n = recv(fd_, out.data(), out.size(), 0);
    if (n > 0) return static_cast<std::size_t>(n);
    // Zero means the peer ended its side, provided out is not empty: a zero-length recv also
    // returns 0.
    if (n == 0) return std::unexpected(NetError::closed());
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(NetError::from_errno(errno));
    if (auto ready = wait(POLLIN, deadline); !ready) return std::unexpected(ready.error());
  }
}

std::expected<std::size_t, NetError> NetStream::read_tls(std::span<char> out, Deadline deadline) {
  while (true) {
    ERR_clear_error();
    errno = 0;
    std::size_t got = 0;
    // Reading comes before waiting because decrypted bytes may already sit inside the SSL object,
    // where poll() on the socket cannot see them.
    const int result = SSL_read_ex(ssl_, out.data(), out.size(), &got);
    const TlsNeed need = tls_need(ssl_, result);
    if (need == TlsNeed::Done) return got;
    if (need == TlsNeed::Closed) return std::unexpected(NetError::closed());
    if (need == TlsNeed::Failed) return std::unexpected(tls_failure(ssl_));
    // A TLS read can need the socket to be writable, for instance to answer a key update, so the
    // wait follows what OpenSSL asked for.
    if (auto ready = wait(need == TlsNeed::Read ? POLLIN : POLLOUT, deadline); !ready)
      return std::unexpected(ready.error());
  }
}

std::expected<void, NetError> NetStream::write_all(std::string_view data, Deadline deadline) {
  if (fd_ < 0) return std::unexpected(NetError::failed("stream is closed"));
  while (!data.empty()) {
    if (wake_->stop_requested()) return std::unexpected(NetError::stopped());
    const std::string_view piece = data.substr(0, kWritePiece);
    auto written = ssl_ ? write_tls(piece, deadline) : write_plain(piece, deadline);
    if (!written) return std::unexpected(written.error());
    // Drops only what was taken, which may be less than the piece. When pieces go out whole, 600
    // KiB leaves as 256, 256 and 88 KiB.
    data.remove_prefix(*written);
  }
  return {};
}

std::expected<std::size_t, NetError> NetStream::write_plain(std::string_view data, Deadline deadline) {
  while (true) {
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, where SIGPIPE would by default
    // end the process.
    const ssize_t n = send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno == EINTR) continue;
    if (errno == EPIPE || errno == ECONNRESET) return std::unexpected(NetError::closed());
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::unexpected(NetError::from_errno(errno));
    if (auto ready = wait(POLLOUT, deadline); !ready) return std::unexpected(ready.error());
  }
}

std::expected<std::size_t, NetError> NetStream::write_tls(std::string_view data, Deadline deadline) {
  while (true) {
    ERR_clear_error();
    errno = 0;
    std::size_t written = 0;
    // Each retry passes the same pointer and length, as OpenSSL requires after a want; changing
    // them could fail as a bad write retry.
    const TlsNeed need = tls_need(ssl_, SSL_write_ex(ssl_, data.data(), data.size(), &written));
    if (need == TlsNeed::Done) return written;
    if (need == TlsNeed::Closed) return std::unexpected(NetError::closed());
    if (need == TlsNeed::Failed) {
      if (errno == EPIPE || errno == ECONNRESET) return std::unexpected(NetError::closed());
      return std::unexpected(tls_failure(ssl_));
    }
    if (auto ready = wait(need == TlsNeed::Read ? POLLIN : POLLOUT, deadline); !ready)
      return std::unexpected(ready.error());
  }
}

}  // namespace zx::core
