#pragma once
// An HTTP transport keyed by URL, for callers of the HTTP client: answers what the test set for each
// URL (a connection error for any other) and records every request in order.
#include <map>
#include <string>
#include <vector>

#include "core/http.hpp"

namespace zx::test {

class FakeHttpTransport final : public core::http::Transport {
 public:
  // A 200 answer with this body and Content-Type.
  void answer(const std::string& url, std::string body, std::string content_type = "application/json");
  void answer(const std::string& url, core::http::Response response);
  void fail(const std::string& url, core::http::ErrorKind kind = core::http::ErrorKind::Timeout);

  std::expected<core::http::Response, core::http::Error> send(const core::http::Request& request) override;

  const std::vector<core::http::Request>& requests() const { return requests_; }
  std::vector<std::string> urls() const;

 private:
  std::map<std::string, std::expected<core::http::Response, core::http::Error>> answers_;
  std::vector<core::http::Request> requests_;
};

}  // namespace zx::test
