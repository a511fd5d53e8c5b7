#pragma once
// What a command body is: the row it answers (what it receives, its arguments in signature order), the
// context it runs with and the result it gives. The table of the 49 rows is the engine's
// (mail/engine/command_table.hpp); the bodies live with their command areas (mail/commands/).
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/json/writer.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/command_args.hpp"
#include "mail/state/command_error.hpp"

namespace zx::mail {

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
