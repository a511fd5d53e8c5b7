#pragma once
// A loopback HTTP/1.1 server for tests, plain or TLS, on 127.0.0.1 and a port the OS picks. Answers
// are given per path by the test; each connection carries one request and is closed after the answer.
// Every request is recorded. Connections are served one at a time on the server's own thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/test_ca.hpp"

namespace zx::test {

struct SeenRequest {
  std::string method;
  std::string target;  // path and query as sent
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Sends this many bytes of "x" after the body without any Content-Length, until the client hangs up.
  std::size_t stream_bytes = 0;
  // Sends no Content-Length (the body ends with the connection).
  bool omit_content_length = false;
};

class HttpTestServer {
 public:
  using Handler = std::function<Reply(const SeenRequest&)>;

  // Plain HTTP without `tls`; HTTPS with the server certificate of `tls` otherwise.
  explicit HttpTestServer(const TestCertificates* tls = nullptr);
  ~HttpTestServer();
  HttpTestServer(const HttpTestServer&) = delete;
  HttpTestServer& operator=(const HttpTestServer&) = delete;

  // `path` is matched against the target without its query. Unrouted paths get 404.
  void on(const std::string& path, Handler handler);
  void on(const std::string& path, Reply reply);

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT".
  std::string origin() const;
  std::vector<SeenRequest> seen() const;

 private:
  struct Tls;
  void serve(std::stop_token stop);
  void handle_connection(int fd);

  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::unique_ptr<Tls> tls_;
  mutable std::mutex mutex_;
  std::map<std::string, Handler> routes_;  // guarded by mutex_
  std::vector<SeenRequest> seen_;          // guarded by mutex_
  std::jthread thread_;
};

}  // namespace zx::test
