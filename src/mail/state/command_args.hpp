#pragma once
// A command's arguments: their declared types, and the values read from a request's JSON body.
#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/node.hpp"
#include "core/json/reader.hpp"

namespace zx::mail {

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

}  // namespace zx::mail
