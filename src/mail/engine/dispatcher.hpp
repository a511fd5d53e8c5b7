#pragma once
// Routes the pages' commands to their bodies. Installed once by the shell (and by zx-ipc), it serves
// every window alike and holds no state of its own besides the pool that runs the commands.
//
// Threads: dispatch_command may be called from any thread, the shell's main thread included; nothing
// of the command runs on the calling thread. Each command runs on a pool thread, several at once, and
// answers may arrive in any order.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/tasks.hpp"
#include "mail/engine/command_table.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/command_body.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// The answer to one request, both sides as JSON text: the result on success; on failure the error
// value, either a CommandError object {code, message_fr, retryable} (the body failed) or a plain JSON
// string (the name or an argument was refused).
using CommandAnswer = std::expected<std::string, std::string>;

// Called exactly once per taken request, on a pool thread. The shell posts it to its main loop.
using Responder = std::function<void(CommandAnswer answer)>;

// The JSON string "Command {name} not found", the shell's answer to a request that was not taken.
std::string command_not_found(std::string_view name);

class Dispatcher {
 public:
  // `state` may be null only in tests of the "state not managed" answer; `bodies` defaults to every
  // body added so far.
  Dispatcher(std::shared_ptr<MailState> state, std::shared_ptr<AppHandle> app,
             CommandBodies bodies = registered_command_bodies(), std::size_t max_threads = 64);
  // Waits for the running commands to answer. A command blocked in a native dialog waits for it, so
  // the shell answers its pending dialogs (as failures) before releasing the dispatcher.
  ~Dispatcher();

  // False when the name does not begin with "mail_", is not one of the 49, or has no body yet: the
  // request was not taken and `respond` is not called (the shell answers command_not_found). True:
  // the command was started and `respond` will be called once with its answer.
  bool dispatch_command(CommandRequest request, Responder respond);

  // The same as a future; a request not taken resolves at once to the not-found string.
  std::future<CommandAnswer> dispatch_command(CommandRequest request);

  // Waits until every draft save taken so far has been written (or refused), at most `limit`; true when
  // none is left. The program's end calls it once its windows are gone: a save a page made at the last
  // moment is still on its way then, and the process must not end under it.
  bool wait_for_draft_saves(std::chrono::milliseconds limit);

 private:
  CommandAnswer run(const CommandSpec& spec, const CommandBody& body, const CommandRequest& request);
  void draft_save_done();

  std::shared_ptr<MailState> state_;
  std::shared_ptr<AppHandle> app_;
  CommandBodies bodies_;
  std::mutex saves_mutex_;
  std::condition_variable saves_done_;
  int draft_saves_ = 0;  // taken and not yet answered; guarded by saves_mutex_
  core::TaskPool pool_;  // last: joined before the bodies and the state go
};

}  // namespace zx::mail
