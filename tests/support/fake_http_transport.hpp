#pragma once
// An HTTP transport for tests, answering in one of two ways and recording every request sent:
// - keyed by URL: `answer(url, ...)` and `fail(url, ...)`, for callers that ask several URLs;
// - scripted: `answer(outcome)` outcomes are given in turn to requests whose URL has no keyed answer
//   (the last one repeats).
// A request with neither gets a connection error. Thread-safe.
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/http.hpp"

namespace zx::test {

class FakeHttpTransport final : public core::http::Transport {
 public:
  using Outcome = std::expected<core::http::Response, core::http::Error>;

  // Forgets the scripted outcomes, the keyed answers and the recorded requests.
  void reset();

  // Scripted outcomes.
  void answer(Outcome outcome);
  void answer_json(long status, std::string body);

  // Keyed answers: a 200 answer with this body and Content-Type, a whole answer, or a failure.
  void answer(const std::string& url, std::string body, std::string content_type = "application/json");
  void answer(const std::string& url, core::http::Response response);
  void fail(const std::string& url, core::http::ErrorKind kind = core::http::ErrorKind::Timeout);

  Outcome send(const core::http::Request& request) override;

  // A transport that forwards to this one, for code that owns the transport it is given.
  std::unique_ptr<core::http::Transport> handle();

  std::vector<core::http::Request> sent() const;
  std::vector<std::string> urls() const;

 private:
  mutable std::mutex mutex_;
  std::deque<Outcome> outcomes_;           // guarded by mutex_
  std::map<std::string, Outcome> by_url_;  // guarded by mutex_
  std::vector<core::http::Request> sent_;  // guarded by mutex_
};

}  // namespace zx::test
