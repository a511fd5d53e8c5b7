#pragma once
// An HTTP transport for tests: answers every request with the next scripted outcome (the last one
// repeats) and records what was sent. Thread-safe.
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/http.hpp"

namespace zx::test {

class FakeHttpTransport final : public core::http::Transport {
 public:
  using Outcome = std::expected<core::http::Response, core::http::Error>;

  // Forgets the scripted outcomes and the recorded requests.
  void reset() {
    std::lock_guard lock(mutex_);
    outcomes_.clear();
    sent_.clear();
  }

  void answer(Outcome outcome) {
    std::lock_guard lock(mutex_);
    outcomes_.push_back(std::move(outcome));
  }
  void answer_json(long status, std::string body) {
    core::http::Response response;
    response.status = status;
    response.body = std::move(body);
    answer(std::move(response));
  }

  Outcome send(const core::http::Request& request) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(request);
    if (outcomes_.empty())
      return std::unexpected(core::http::Error{core::http::ErrorKind::Connect, "no answer scripted"});
    Outcome next = outcomes_.front();
    if (outcomes_.size() > 1) outcomes_.pop_front();
    return next;
  }

  // A transport that forwards to this one, for code that owns the transport it is given.
  std::unique_ptr<core::http::Transport> handle() {
    struct Forwarder final : core::http::Transport {
      explicit Forwarder(FakeHttpTransport& to) : target(to) {}
      Outcome send(const core::http::Request& request) override { return target.send(request); }
      FakeHttpTransport& target;
    };
    return std::make_unique<Forwarder>(*this);
  }

  std::vector<core::http::Request> sent() const {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  mutable std::mutex mutex_;
  std::deque<Outcome> outcomes_;
  std::vector<core::http::Request> sent_;
};

}  // namespace zx::test
