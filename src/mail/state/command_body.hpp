#pragma once
// What a command body is: the row it answers (what it receives, its arguments in signature order), the
// context it runs with and the result it gives. The table of the 49 rows is the engine's
// (mail/engine/command_table.hpp); the bodies live with their command areas (mail/commands/).
#include <any>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/reader.hpp"
#include "core/json/writer.hpp"
#include "mail/state/app_handle.hpp"

namespace zx::mail {

// The error every command answers with, and its JSON form as the page receives it.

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

// A command's arguments: their declared types, and the values read from a request's JSON body.

// JSON types of the arguments: text (string), bool, port (integer 0..65535), count (integer
// 0..4294967295), integer (signed 64-bit), and lists of texts or of records.
enum class ArgType {
  Text,               // std::string
  Bool,               // bool
  Port,               // std::uint16_t
  Count,              // std::uint32_t
  Integer,            // std::int64_t
  TextList,           // std::vector<std::string>
  AddressList,        // std::vector<AddressEntry>
  AttachmentList,     // std::vector<AttachmentDto>
  SettingsPatch,      // AppSettingsPatch
  RuleConditionList,  // std::vector<RuleCondition>
  RuleActionList,     // std::vector<RuleAction>
};

struct ArgSpec {
  std::string_view key;  // snake_case, matched exactly
  ArgType type;
  bool optional = false;  // absent or null means none
};

// Reads one present, non-null argument value of that type; the error is the JSON reader's text.
core::json::Read<std::any> read_arg_value(ArgType type, const core::json::Node& value);

// The values of one call, by key. Bodies read them with the C++ type of the argument's declared type
// (see ArgType); asking with another type is a programming fault that the dispatcher answers as an
// internal error.
class CommandArgs {
 public:
  void set(std::string_view key, std::any value);

  // A required argument.
  template <class T>
  const T& get(std::string_view key) const {
    return std::any_cast<const T&>(find(key));
  }
  // An optional argument: none when it was absent or null.
  template <class T>
  std::optional<T> opt(std::string_view key) const {
    const std::any& value = find(key);
    if (!value.has_value()) return std::nullopt;
    return std::any_cast<const T&>(value);
  }

  const std::string& text(std::string_view key) const { return get<std::string>(key); }
  std::optional<std::string> opt_text(std::string_view key) const { return opt<std::string>(key); }
  bool flag(std::string_view key) const { return get<bool>(key); }
  std::optional<bool> opt_flag(std::string_view key) const { return opt<bool>(key); }

 private:
  // The value of `key`; an empty value for an argument never set.
  const std::any& find(std::string_view key) const;

  std::vector<std::pair<std::string, std::any>> values_;
};

// How the page sent the arguments.
struct CommandRequest {
  std::string name;
  std::string args_json = "{}";  // the arguments object as JSON text
  bool args_are_bytes = false;   // the page sent raw bytes instead of a JSON object
};

// Reads every argument of `specs` in order from the request; the first one that fails ends the
// reading with the plain error text "invalid args `{key}` for command `{command}`: {detail}".
std::expected<CommandArgs, std::string> read_command_args(std::string_view command,
                                                          const std::vector<ArgSpec>& specs,
                                                          const CommandRequest& request);

class MailState;

struct CommandSpec {
  std::string_view name;
  bool takes_app = false;    // the body receives the application handle
  bool takes_state = false;  // the body receives MailState
  std::vector<ArgSpec> args;
};

// What a body receives. `state` is set when its row takes the state; `app` is always set. Both stay
// valid for the whole call; work that outlives the call goes to `state->tasks()`.
struct CommandContext {
  const CommandSpec& spec;
  MailState* state = nullptr;
  std::shared_ptr<AppHandle> app;
  CommandArgs args;
};

// A body's result as JSON text: the text a record's writer made, or a written JSON value (a record
// built as `Ordered`, a list from record_list_array).
struct CommandJson {
  std::string text;
  CommandJson(std::string json_text) : text(std::move(json_text)) {}
  CommandJson(const core::json::Ordered& value) : text(core::json::write_compact(value)) {}
};

// A body's outcome: its result, or the error the page receives as {code, message_fr, retryable}.
using CommandResult = std::expected<CommandJson, CommandError>;

// A command body. It runs on a pool thread, may block, and never answers the page itself.
using CommandBody = std::function<CommandResult(CommandContext& context)>;

using CommandBodies = std::unordered_map<std::string, CommandBody>;

// The result {"ok": true} of the commands that only acknowledge. Lists of records are written with
// record_list_array (mail/records/json_lists.hpp).
inline core::json::Ordered ok_result() {
  core::json::Ordered out = core::json::Ordered::object();
  out["ok"] = true;
  return out;
}

}  // namespace zx::mail
