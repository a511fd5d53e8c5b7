#include "support/fake_http_transport.hpp"

namespace zx::test {

void FakeHttpTransport::answer(const std::string& url, std::string body, std::string content_type) {
  core::http::Response response;
  response.status = 200;
  response.headers = {{"Content-Type", std::move(content_type)}};
  response.body = std::move(body);
  answer(url, std::move(response));
}

void FakeHttpTransport::answer(const std::string& url, core::http::Response response) {
  if (response.effective_url.empty()) response.effective_url = url;
  answers_.insert_or_assign(url, std::move(response));
}

void FakeHttpTransport::fail(const std::string& url, core::http::ErrorKind kind) {
  answers_.insert_or_assign(url, std::unexpected(core::http::Error{kind, "fake failure"}));
}

std::expected<core::http::Response, core::http::Error> FakeHttpTransport::send(
    const core::http::Request& request) {
  requests_.push_back(request);
  const auto it = answers_.find(request.url);
  if (it == answers_.end())
    return std::unexpected(core::http::Error{core::http::ErrorKind::Connect, "no answer for " + request.url});
  if (it->second && it->second->body.size() > request.max_body_bytes)
    return std::unexpected(core::http::Error{core::http::ErrorKind::BodyTooLarge, "body too large"});
  return it->second;
}

std::vector<std::string> FakeHttpTransport::urls() const {
  std::vector<std::string> out;
  for (const auto& request : requests_) out.push_back(request.url);
  return out;
}

}  // namespace zx::test
