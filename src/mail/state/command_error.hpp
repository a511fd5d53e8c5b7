#pragma once
// The error every command answers with, and its JSON form as the page receives it.
#include <string>
#include <string_view>

#include "core/json/writer.hpp"

namespace zx::mail {

// The four codes; no others exist. VALIDATION and OAUTH_NOT_CONFIGURED are not retryable,
// INTERNAL and NETWORK are.
inline constexpr std::string_view kValidation = "VALIDATION";
inline constexpr std::string_view kInternal = "INTERNAL";
inline constexpr std::string_view kNetwork = "NETWORK";
inline constexpr std::string_view kOauthNotConfigured = "OAUTH_NOT_CONFIGURED";

struct CommandError {
  std::string code;
  std::string message_fr;  // a complete French sentence, shown to the user unchanged
  bool retryable = false;

  bool operator==(const CommandError&) const = default;
};

CommandError new_command_error(std::string_view code, std::string message_fr, bool retryable);
CommandError command_error_from_strs(std::string_view code, std::string_view message_fr, bool retryable);
CommandError internal_error(std::string message_fr);

// {code, message_fr, retryable} in that key order.
core::json::Ordered serialize_command_error_value(const CommandError& error);

// The IPC error value as JSON text: the object above, or, should writing it fail, the writer's own
// error text as a JSON string.
std::string to_invoke_error(const CommandError& error);

}  // namespace zx::mail
