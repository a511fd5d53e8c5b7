/*
 * Carries the byte traffic of scripted test peers over loopback sockets, plain or through OpenSSL.
 * A listener hands out accepted descriptors, and a PeerConnection takes one over and closes it at
 * its end. Reads go through fill, which appends whatever arrived to buffer_, and read_line and
 * read_bytes cut their results from the front of that buffer. Waits are polled in short slices, so
 * a requested stop ends them soon even when the client stays quiet.
 */
#include "support/peer_connection.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace zx::test {

std::uint16_t closed_loopback_port() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // sin_port is still 0, which asks the OS for a free port; getsockname then writes the chosen one
  // into address.
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}
int connect_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

namespace {

// False covers a stop, a passed deadline and a poll error alike; a signal that interrupts poll
// only starts another 20 ms slice.
bool wait_readable(int fd, const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    const int ready = poll(&p, 1, 20);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
  return false;
}

}  // namespace

std::shared_ptr<SSL_CTX> make_server_tls_context(const TestCertificates& certificates) {
  // SSL_write has no counterpart to MSG_NOSIGNAL, so without this a write to a client that left
  // would kill the whole test process.
  std::signal(SIGPIPE, SIG_IGN);
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> cert_bio(
      BIO_new_mem_buf(certificates.server_cert_pem.data(),
                      static_cast<int>(certificates.server_cert_pem.size())),
      &BIO_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> key_bio(
      BIO_new_mem_buf(certificates.server_key_pem.data(),
                      static_cast<int>(certificates.server_key_pem.size())),
      &BIO_free);
  X509* cert = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr);
  EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr);
  const bool ok = cert && key && SSL_CTX_use_certificate(context.get(), cert) == 1 &&
                  SSL_CTX_use_PrivateKey(context.get(), key) == 1;
  // The context holds its own references to both, so these are dropped on success and failure
  // alike; null is accepted.
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!ok) throw std::runtime_error("test TLS server context");
  return context;
}

LoopbackListener::LoopbackListener() {
  fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd_, 16) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("loopback listener");
  port_ = ntohs(address.sin_port);
}

LoopbackListener::~LoopbackListener() {
  close(fd_);
}

int LoopbackListener::accept(const std::stop_token& stop) const {
  // With no real deadline, a stop or a poll error ends the wait. A failed accept4, as when the
  // client has already left, goes back to waiting.
  while (wait_readable(fd_, stop, std::chrono::steady_clock::time_point::max())) {
    const int fd = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return -1;
}

PeerConnection::~PeerConnection() {
  // SSL_free leaves the descriptor open, because SSL_set_fd does not hand over its ownership.
  if (ssl_) SSL_free(ssl_);
  close(fd_);
}

bool PeerConnection::accept_tls(SSL_CTX* context) {
  // OpenSSL reads from the socket alone: plain bytes already in buffer_ stay there and would come
  // out of the next read as if they had arrived over TLS, unless take_buffer removes them first.
  ssl_ = SSL_new(context);
  SSL_set_fd(ssl_, fd_);
  // The socket is blocking; a client that never answers is cut off by this receive timeout.
  timeval timeout{10, 0};
  setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return SSL_accept(ssl_) == 1;
}

bool PeerConnection::fill(const std::stop_token& stop, std::chrono::steady_clock::time_point deadline) {
  // Bytes OpenSSL has already decrypted no longer make the socket readable, so they are asked for
  // before polling. After a 6000-byte record, the first read takes 4096 and the other 1904 wait
  // inside OpenSSL, where poll would not see them.
  if (!(ssl_ && SSL_pending(ssl_) > 0) && !wait_readable(fd_, stop, deadline)) return false;
  char chunk[4096];
  const long n = ssl_ ? SSL_read(ssl_, chunk, sizeof chunk) : recv(fd_, chunk, sizeof chunk, 0);
  if (n <= 0) {
    closed_ = true;
    return false;
  }
  buffer_.append(chunk, static_cast<std::size_t>(n));
  return true;
}

std::optional<std::string> PeerConnection::read_line(const std::stop_token& stop,
                                                     std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::size_t end;
  // The deadline covers the whole line, however many pieces it comes in. On failure a partial line
  // stays in buffer_ for the next call. With "NOOP\r\nQUIT\r\n" buffered, end is 4, "NOOP" is
  // returned, 6 bytes are erased and "QUIT\r\n" remains.
  while ((end = buffer_.find("\r\n")) == std::string::npos) {
    if (!fill(stop, deadline)) return std::nullopt;
  }
  std::string line = buffer_.substr(0, end);
  buffer_.erase(0, end + 2);
  return line;
}

std::optional<std::string> PeerConnection::read_bytes(std::size_t count, const std::stop_token& stop,
                                                      std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (buffer_.size() < count) {
    if (!fill(stop, deadline)) return std::nullopt;
  }
  std::string bytes = buffer_.substr(0, count);
  buffer_.erase(0, count);
  return bytes;
}

bool PeerConnection::send(std::string_view bytes) {
  if (ssl_)
    return SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size());
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

void PeerConnection::wait_for_close(const std::stop_token& stop, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // What arrives meanwhile is kept in buffer_, so a later read_line can still return it.
  while (fill(stop, deadline)) {
  }
}

}  // namespace zx::test
