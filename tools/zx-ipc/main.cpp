// zx-ipc: the real dispatcher on the data folder of the environment, spoken to in JSON lines.
//
//   stdin   {"id":1,"cmd":"mail_list_accounts","args":{}}
//   stdout  {"id":1,"ok":<result>}  or  {"id":1,"err":<CommandError object or plain string>}
//
// Events and shell effects are printed as lines as they happen ({"event":"mail:...","payload":...},
// {"shell":"tooltip","text":"..."}). Commands run concurrently, so answers may come in any order; at
// the end of the input every started command is answered before the harness exits. Native dialogs
// answer "cancelled". Test support: it never shows a window.
//
// Like the application it starts the background tasks (the outbox sender, one synchronisation task per
// enabled account, and one for each account added); `--no-background-tasks` leaves them all off for a
// quiet engine.
//
// Like the application it holds the data folder while it runs: on a folder held by another process
// (the program, another zx-ipc) it writes "zx-ipc: Le dossier de donnees Mail ... est deja utilise ..."
// on standard error and ends with code 101 (after 2 s), having changed nothing in it. A process that is
// ending (another zx-ipc whose input is over, awaiting a server's reply) is waited for, and then it
// starts. Its own end begins with the end of its input: the started commands answer, and the outbox
// sender takes a reply to a message's end for up to 3 s.
#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/json/node.hpp"
#include "core/json/writer.hpp"
#include "core/net/network_setup.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/state/recording_app_handle.hpp"

namespace {

using zx::mail::CommandAnswer;

class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

std::string answer_line(const std::string& id_json, const CommandAnswer& answer) {
  return "{\"id\":" + id_json + (answer ? ",\"ok\":" + *answer : ",\"err\":" + answer.error()) + "}";
}

// One request line; a line that is not a request is answered with a plain error string.
void handle_line(const std::string& text, zx::mail::Dispatcher& dispatcher, Output& out) {
  // The request wraps the arguments one level deep; anything deeper than the engine takes is refused
  // here, before a tree is built and written back out recursively.
  if (zx::core::json::nesting_exceeds(text, zx::core::json::kMaxNestingDepth + 1)) {
    out.line(answer_line("null", std::unexpected(zx::core::json::write_compact(
                                     nlohmann::json("zx-ipc: request nested too deeply")))));
    return;
  }
  nlohmann::json request = nlohmann::json::parse(text, nullptr, false);
  std::string id = "null";
  if (request.is_object() && request.contains("id")) id = zx::core::json::write_compact(request["id"]);
  if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
    out.line(answer_line(id, std::unexpected(zx::core::json::write_compact(nlohmann::json(
                                 "zx-ipc: expected {\"id\":...,\"cmd\":\"...\",\"args\":{...}}")))));
    return;
  }
  zx::mail::CommandRequest call;
  call.name = request["cmd"].get<std::string>();
  call.args_json = request.contains("args") ? zx::core::json::write_compact(request["args"]) : "{}";
  const std::string name = call.name;
  const bool taken = dispatcher.dispatch_command(
      std::move(call), [id, &out](CommandAnswer answer) { out.line(answer_line(id, answer)); });
  if (!taken) out.line(answer_line(id, std::unexpected(zx::mail::command_not_found(name))));
}

}  // namespace

int main(int argc, char** argv) {
  bool background_tasks = true;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) != "--no-background-tasks") {
      std::fprintf(stderr, "zx-ipc: unknown argument %s (usage: zx-ipc [--no-background-tasks])\n", argv[i]);
      return 2;
    }
    background_tasks = false;
  }
  zx::core::prepare_network_once();  // before any thread, as libcurl asks
  Output out;
  auto app =
      std::make_shared<zx::mail::RecordingAppHandle>([&out](const std::string& line) { out.line(line); });
  const zx::mail::DataDirChoice data_dir = zx::mail::resolve_data_dir();
  auto hold = zx::mail::hold_data_folder(data_dir);  // shared with the state's
  if (!hold) {
    std::fprintf(stderr, "zx-ipc: %s\n", hold.error().text.c_str());
    return 101;
  }
  auto state = zx::mail::open_mail_state(data_dir);
  if (!state) {
    std::fprintf(stderr, "zx-ipc: %s\n", state.error().c_str());
    return 101;
  }
  zx::mail::keep_stored_files_private(**state);
  if (background_tasks) {
    zx::mail::start_background_tasks(**state, app);
  } else {
    // An account added by a command would otherwise start its task, whose events reach a caller that
    // asked for none.
    (*state)->set_account_task({});
  }
  {  // every started command has answered at the end of this block
    zx::mail::Dispatcher dispatcher(*state, app);
    std::string text;
    while (std::getline(std::cin, text)) {
      if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
      handle_line(text, dispatcher, out);
    }
    hold->announce_stop();  // a start from here on waits for this end
  }
  return 0;
}
