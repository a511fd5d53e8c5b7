/*
 * Sends one command through the dispatcher and waits at most 60 s for its answer; the JSON form
 * builds on the plain one and parses results and errors alike.
 */
#include "support/command_call.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace zx::test {

namespace {
constexpr const char* kNoAnswer = "no answer";
}

mail::CommandAnswer call_command(mail::Dispatcher& dispatcher, std::string name, std::string args) {
  auto future = dispatcher.dispatch_command(mail::CommandRequest{std::move(name), std::move(args)});
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
    return std::unexpected(std::string(kNoAnswer));
  return future.get();
}

JsonAnswer call_command_json(mail::Dispatcher& dispatcher, std::string name, std::string args) {
  const mail::CommandAnswer answer = call_command(dispatcher, std::move(name), std::move(args));
  if (!answer && answer.error() == kNoAnswer) {  // answers are JSON texts, never this bare word
    // `ADD_FAILURE` fails the test without leaving the function, so the caller goes on with a null
    // value.
    ADD_FAILURE() << kNoAnswer;
    return {};
  }
  return answer ? JsonAnswer{true, nlohmann::json::parse(*answer)}
                : JsonAnswer{false, nlohmann::json::parse(answer.error())};
}

}  // namespace zx::test
