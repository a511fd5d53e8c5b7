#pragma once
// Runs one command through a real dispatcher and waits for its answer, with a deadline so a body that
// never answers fails its test instead of hanging the run.
#include <nlohmann/json.hpp>
#include <string>

#include "mail/engine/dispatcher.hpp"

namespace zx::test {

// The command's answer, or the error "no answer" when none came within a minute.
mail::CommandAnswer call_command(mail::Dispatcher& dispatcher, std::string name, std::string args);

// An answer as JSON: the result, or the error value (a CommandError object, or the shell's plain-text
// refusal as a JSON string). `ok` false and a null value when no answer came (the test is failed).
struct JsonAnswer {
  bool ok = false;
  nlohmann::json value;
};

JsonAnswer call_command_json(mail::Dispatcher& dispatcher, std::string name, std::string args);

}  // namespace zx::test
