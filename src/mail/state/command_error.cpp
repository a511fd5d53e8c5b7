/*
 * Builds the error values that commands answer with and turns them into JSON text. The retry flag
 * is taken as the caller gives it, without being checked against the code.
 */
#include "mail/state/command_error.hpp"

#include <exception>

namespace zx::mail {

CommandError new_command_error(std::string_view code, std::string message_fr, bool retryable) {
  return {std::string(code), std::move(message_fr), retryable};
}

CommandError command_error_from_strs(std::string_view code, std::string_view message_fr, bool retryable) {
  return {std::string(code), std::string(message_fr), retryable};
}

// Marked retryable in every case, so a failure that a retry cannot cure needs another constructor.
CommandError internal_error(std::string message_fr) {
  return new_command_error(kInternal, std::move(message_fr), true);
}

core::json::Ordered serialize_command_error_value(const CommandError& error) {
  core::json::Ordered out = core::json::Ordered::object();
  out["code"] = error.code;
  out["message_fr"] = error.message_fr;
  out["retryable"] = error.retryable;
  return out;
}

std::string to_invoke_error(const CommandError& error) {
  try {
    return core::json::write_compact(serialize_command_error_value(error));
  } catch (const std::exception& e) {
    // A JSON string instead of an object: a reader of this text must accept both shapes.
    return core::json::write_compact(nlohmann::json(std::string(e.what())));
  }
}

}  // namespace zx::mail
