/*
 * Stands in for the network: send records the request, then answers from a map keyed by URL, else
 * from a queue of outcomes, else with a connection error. One mutex guards the map, the queue and
 * the record, so a test can add answers while other threads send. The objects from handle pass
 * their calls back to this transport and so share its answers and its record.
 */
#include "support/fake_http_transport.hpp"

namespace zx::test {

void FakeHttpTransport::reset() {
  std::lock_guard lock(mutex_);
  outcomes_.clear();
  by_url_.clear();
  sent_.clear();
}

void FakeHttpTransport::answer(Outcome outcome) {
  std::lock_guard lock(mutex_);
  outcomes_.push_back(std::move(outcome));
}

void FakeHttpTransport::answer_json(long status, std::string body) {
  core::http::Response response;
  response.status = status;
  response.body = std::move(body);
  // The lock is taken in the overload called here; holding the mutex already would deadlock, as it
  // is not recursive.
  answer(std::move(response));
}

void FakeHttpTransport::answer(const std::string& url, std::string body, std::string content_type) {
  core::http::Response response;
  response.status = 200;
  response.headers = {{"Content-Type", std::move(content_type)}};
  response.body = std::move(body);
  answer(url, std::move(response));
}

void FakeHttpTransport::answer(const std::string& url, core::http::Response response) {
  // An address set by the test is kept, so an answer can look as if it came after a redirect.
  if (response.effective_url.empty()) response.effective_url = url;
  std::lock_guard lock(mutex_);
  by_url_.insert_or_assign(url, std::move(response));
}

void FakeHttpTransport::fail(const std::string& url, core::http::ErrorKind kind) {
  std::lock_guard lock(mutex_);
  by_url_.insert_or_assign(url, std::unexpected(core::http::Error{kind, "fake failure"}));
}

FakeHttpTransport::Outcome FakeHttpTransport::send(const core::http::Request& request) {
  std::lock_guard lock(mutex_);
  // Recorded before an answer is chosen, so requests that end in an error are listed too.
  sent_.push_back(request);
  if (const auto it = by_url_.find(request.url); it != by_url_.end()) {
    // The real client's cap, so that callers' limits are exercised.
    if (it->second && it->second->body.size() > request.max_body_bytes)
      return std::unexpected(core::http::Error{core::http::ErrorKind::BodyTooLarge, "body too large"});
    return it->second;
  }
  if (outcomes_.empty())
    return std::unexpected(core::http::Error{core::http::ErrorKind::Connect, "no answer for " + request.url});
  // Copied, not moved, because the last outcome stays queued: with A and B queued, three requests
  // get A, B, B.
  Outcome next = outcomes_.front();
  if (outcomes_.size() > 1) outcomes_.pop_front();
  return next;
}

std::unique_ptr<core::http::Transport> FakeHttpTransport::handle() {
  struct Forwarder final : core::http::Transport {
    explicit Forwarder(FakeHttpTransport& to) : target(to) {}
    Outcome send(const core::http::Request& request) override { return target.send(request); }
    FakeHttpTransport& target;
  };
  // The forwarder holds a plain reference, so this transport must outlive it.
  return std::make_unique<Forwarder>(*this);
}

std::vector<core::http::Request> FakeHttpTransport::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::vector<std::string> FakeHttpTransport::urls() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& request : sent_) out.push_back(request.url);
  return out;
}

}  // namespace zx::test
