/*
 * Runs a small HTTP server on one background thread: it accepts a connection, does the TLS
 * handshake if configured, parses one request, records it, looks up a handler by path and writes
 * the reply. The routes and the recorded requests are shared with the test's threads under one
 * mutex, while the socket and TLS context are set up before the thread starts and released only
 * after it has ended.
 */
#include "support/http_test_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

#include "core/text.hpp"

namespace zx::test {
namespace {

// One accepted connection, plain or TLS.
class Connection {
 public:
  // Takes over both handles and releases them on destruction; `ssl` is null for plain HTTP.
  Connection(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Connection() {
    if (ssl_ != nullptr) {
      // Comes before `close`, because the TLS closing message still has to go out through the
      // descriptor.
      SSL_shutdown(ssl_);
      SSL_free(ssl_);
    }
    close(fd_);
  }
  long read(char* buffer, std::size_t size) {
    if (ssl_ != nullptr) return SSL_read(ssl_, buffer, static_cast<int>(size));
    return recv(fd_, buffer, size, 0);
  }
  // One call may take only part of the data, so it loops until all is sent; false means the client
  // is gone or the send limit ran out.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl_ != nullptr ? SSL_write(ssl_, data.data(), static_cast<int>(data.size()))
                                     : send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  int fd_;
  SSL* ssl_;
};

// Reads up to the blank line that ends the head, then as much body as Content-Length announces.
// Gives none if the connection ends, fails or times out before that.
std::optional<SeenRequest> read_request(Connection& connection) {
  std::string data;
  char buffer[16384];
  std::size_t head_end = std::string::npos;
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    const long n = connection.read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    data.append(buffer, static_cast<std::size_t>(n));
  }
  SeenRequest request;
  const std::string head = data.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  const std::string request_line = head.substr(0, line_end);
  const std::size_t sp1 = request_line.find(' ');
  // For "GET /a?b=1 HTTP/1.1" the spaces are at 3 and 10, so the method is 3 characters long and
  // the target is the 6 from position 4, "/a?b=1".
  const std::size_t sp2 = request_line.find(' ', sp1 + 1);
  request.method = request_line.substr(0, sp1);
  request.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
  // `line_end` is the break before the next header; it becomes npos at the last line, or at once
  // when the head is only a request line.
  while (line_end != std::string::npos) {
    const std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    const std::string line =
        head.substr(start, line_end == std::string::npos ? std::string::npos : line_end - start);
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.headers.emplace_back(line.substr(0, colon), std::string(core::trim(line.substr(colon + 1))));
  }
  // The reads that completed the head may already have brought the start of the body; 4 skips the
  // blank line's "\r\n\r\n".
  request.body = data.substr(head_end + 4);
  const std::size_t length = std::stoul(request.header("content-length").value_or("0"));
  while (request.body.size() < length) {
    const long n = connection.read(buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    request.body.append(buffer, static_cast<std::size_t>(n));
  }
  return request;
}

void write_reply(Connection& connection, const Reply& reply) {
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Test\r\nConnection: close\r\n";
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  if (!reply.omit_content_length && reply.stream_bytes == 0)
    head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  head += "\r\n";
  if (!connection.write(head) || !connection.write(reply.body)) return;
  const std::string chunk(64 * 1024, 'x');
  // The last piece is cut to fit: 100000 bytes go out as 65536 and then 34464. A failed write ends
  // the stream early.
  for (std::size_t sent = 0; sent < reply.stream_bytes; sent += chunk.size())
    if (!connection.write(
            std::string_view(chunk).substr(0, std::min(chunk.size(), reply.stream_bytes - sent))))
      return;
}

}  // namespace

struct HttpTestServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() { SSL_CTX_free(ctx); }
};

// Compares names without regard to ASCII case and gives the first match when a header is repeated.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (core::ascii_iequals(key, name)) return value;
  return std::nullopt;
}

HttpTestServer::HttpTestServer(const TestCertificates* tls) {
  // A client that hangs up early must not end the test process.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls != nullptr) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    BIO* cert_bio =
        BIO_new_mem_buf(tls->server_cert_pem.data(), static_cast<int>(tls->server_cert_pem.size()));
    X509* cert = PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr);
    BIO* key_bio = BIO_new_mem_buf(tls->server_key_pem.data(), static_cast<int>(tls->server_key_pem.size()));
    EVP_PKEY* key = PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr);
    const bool ok = cert != nullptr && key != nullptr && SSL_CTX_use_certificate(tls_->ctx, cert) == 1 &&
                    SSL_CTX_use_PrivateKey(tls_->ctx, key) == 1;
    // The context holds its own references to the certificate and key, so these are released
    // whether or not it accepted them.
    X509_free(cert);
    EVP_PKEY_free(key);
    BIO_free(cert_bio);
    BIO_free(key_bio);
    if (!ok) throw std::runtime_error("test server: TLS identity refused");
  }
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free one; `getsockname` below reads back which.
  address.sin_port = 0;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listen_fd_, 16) != 0)
    throw std::runtime_error("test server: cannot listen on 127.0.0.1");
  socklen_t length = sizeof address;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  // Started last, since `serve` uses the listening socket and the TLS context straight away.
  thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

HttpTestServer::~HttpTestServer() {
  thread_.request_stop();
  // The thread still polls the listening socket, so it must end before that is closed. This can
  // wait for a connection in progress.
  thread_.join();
  close(listen_fd_);
}

// Replaces any earlier handler for the path, and may be called while the server is running.
void HttpTestServer::on(const std::string& path, Handler handler) {
  std::lock_guard lock(mutex_);
  routes_[path] = std::move(handler);
}

void HttpTestServer::on(const std::string& path, Reply reply) {
  on(path, [reply](const SeenRequest&) { return reply; });
}

std::string HttpTestServer::origin() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::vector<SeenRequest> HttpTestServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void HttpTestServer::serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd pfd{listen_fd_, POLLIN, 0};
    // Wakes at least every 50 ms so that a stop request is noticed even when no client connects.
    if (poll(&pfd, 1, 50) <= 0) continue;
    const int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) handle_connection(fd);
  }
}

void HttpTestServer::handle_connection(int fd) {
  // Bounds each single read or write to 5 seconds; a silent client would otherwise block the only
  // serving thread, and with it the destructor.
  timeval limit{5, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(tls_->ctx);
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      // No `Connection` owns the handles yet, so they are released by hand here.
      SSL_free(ssl);
      close(fd);
      return;
    }
  }
  Connection connection(fd, ssl);
  const auto request = read_request(connection);
  if (!request) return;
  Handler handler;
  {
    std::lock_guard lock(mutex_);
    // Recorded before the reply is written, so a client that has its answer will find its request
    // in `seen`.
    seen_.push_back(*request);
    const std::string path = request->target.substr(0, request->target.find('?'));
    // The handler is copied out and called after the lock is released, so it may itself call `on`
    // or `seen` without deadlocking on the mutex.
    if (const auto it = routes_.find(path); it != routes_.end()) handler = it->second;
  }
  write_reply(connection, handler ? handler(*request) : Reply{404, {}, "not found"});
}

}  // namespace zx::test
