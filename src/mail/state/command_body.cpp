/*
 * Turns a command's JSON arguments into typed values, and a command's error into JSON text.
 * read_command_args walks the declared specs, has read_arg_value turn each node into a std::any,
 * and files it under the spec's key, where get and opt later cast it back. A failed reading gives
 * a plain text, not a CommandError.
 */
#include "mail/state/command_body.hpp"

#include <fmt/format.h>

#include <exception>

#include "mail/records/app_settings.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/records/rule_records.hpp"

namespace zx::mail {

CommandError new_command_error(std::string_view code, std::string message_fr, bool retryable) {
  return {std::string(code), std::move(message_fr), retryable};
}

CommandError command_error_from_strs(std::string_view code, std::string_view message_fr, bool retryable) {
  return {std::string(code), std::string(message_fr), retryable};
}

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

// When building or writing the object throws, the result is a JSON string with the exception's
// text, so the receiver may meet either shape.
std::string to_invoke_error(const CommandError& error) {
  try {
    return core::json::write_compact(serialize_command_error_value(error));
  } catch (const std::exception& e) {
    return core::json::write_compact(nlohmann::json(std::string(e.what())));
  }
}

namespace json = core::json;

namespace {

// The std::any holds exactly T, and std::any_cast wants that same type: a Port is held as
// std::uint16_t, so get<int> on it throws std::bad_any_cast.
template <class T>
json::Read<std::any> as_any(json::Read<T> value) {
  if (!value) return std::unexpected(std::move(value.error()));
  return std::any(std::move(*value));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace

json::Read<std::any> read_arg_value(ArgType type, const json::Node& value) {
  switch (type) {
    case ArgType::Text:
      return as_any(json::read_string(value));
    case ArgType::Bool:
      return as_any(json::read_bool(value));
    case ArgType::Port:
      return as_any(json::read_integer<std::uint16_t>(value));
    case ArgType::Count:
      return as_any(json::read_integer<std::uint32_t>(value));
    case ArgType::Integer:
      return as_any(json::read_integer<std::int64_t>(value));
    case ArgType::TextList:
      return as_any(json::read_sequence(value, json::read_string));
    case ArgType::AddressList:
      return as_any(read_address_list_arg(value));
    case ArgType::AttachmentList:
      return as_any(read_attachment_list_arg(value));
    case ArgType::SettingsPatch:
      return as_any(read_app_settings_patch_arg(value));
    case ArgType::RuleConditionList:
      return as_any(read_rule_conditions_arg(value));
    case ArgType::RuleActionList:
      return as_any(read_rule_actions_arg(value));
  }
  // Each enumerator returns above, so only a value outside them gets here; a new ArgType needs its
  // own case.
  return std::unexpected(std::string("unknown argument type"));
}

void CommandArgs::set(std::string_view key, std::any value) {
  // Appends without looking for the key, and find returns the first match, so a second set of one
  // key stays hidden. Growth can move the values: don't keep a reference from get across a set.
  values_.emplace_back(std::string(key), std::move(value));
}

const std::any& CommandArgs::find(std::string_view key) const {
  // Static because a reference to it is returned. On this empty value opt gives none, while get
  // throws.
  static const std::any none;
  for (const auto& [k, v] : values_) {
    if (k == key) return v;
  }
  return none;
}

std::expected<CommandArgs, std::string> read_command_args(std::string_view command,
                                                          const std::vector<ArgSpec>& specs,
                                                          const CommandRequest& request) {
  CommandArgs args;
  // Without declared arguments the body is never parsed, so even raw bytes or malformed JSON are
  // accepted.
  if (specs.empty()) return args;
  if (request.args_are_bytes) {
    const std::string_view key = specs.front().key;
    return std::unexpected(invalid_args(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command,
                    key)));
  }
  auto body = json::parse_json_text(request.args_json);
  // No single argument is at fault when the whole body is unreadable, so the error names the first
  // declared key.
  if (!body) return std::unexpected(invalid_args(specs.front().key, command, body.error()));
  for (const ArgSpec& spec : specs) {
    // A body that is not an object holds no keys.
    const json::Node* value = body->is_object() ? body->find(spec.key) : nullptr;
    if (value == nullptr) {
      if (!spec.optional) {
        return std::unexpected(invalid_args(
            spec.key, command, fmt::format("command {} missing required key {}", command, spec.key)));
      }
      args.set(spec.key, {});
      continue;
    }
    // A null for a required argument is not caught here: it goes on to the reader of its type,
    // which decides.
    if (value->is_null() && spec.optional) {
      args.set(spec.key, {});
      continue;
    }
    auto read = read_arg_value(spec.type, *value);
    if (!read) return std::unexpected(invalid_args(spec.key, command, read.error()));
    args.set(spec.key, std::move(*read));
  }
  return args;
}

}  // namespace zx::mail
