#include "shell/run.hpp"

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "mail/engine/dispatcher.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/state/data_dir.hpp"
#include "mail/state/events.hpp"
#include "shell/application.hpp"
#include "shell/gtk_app_handle.hpp"
#include "shell/startup_report.hpp"
#include "shell/web_runtime.hpp"

namespace zx::shell {

namespace {

constexpr int kExitStartupFailed = 1;
constexpr int kExitContextFailed = 101;
// How long the end waits for a draft a page saved at the last moment: written within milliseconds, it may
// wait its turn behind what the sync is storing.
constexpr std::chrono::milliseconds kDraftSavesEndLimit{2000};

void end_engine();

}  // namespace

int run(int argc, char** argv, RunOptions options) {
  const AppProfile& profile = kMailProfile;
  const bool has_runtime = check_web_runtime(argc, argv).has_value();
  set_display_available(has_runtime);
  if (!has_runtime) {
    report_missing_runtime(profile);
    return kExitStartupFailed;
  }
  std::expected<AppContext, ContextFailure> context = build_app_context_on_large_stack(embedded_assets());
  if (!context) {
    if (context.error() == ContextFailure::ThreadNotCreated) {
      std::cerr << "unable to create thread with 8MiB stack\n";
    } else {
      std::cerr << "the generated application context failed during its creation\n";
    }
    return kExitContextFailed;
  }
  Application app(std::move(*context), mail_setup_hooks(),
                  {.allow_automation = options.allow_automation,
                   .test_proxy_url = options.test_proxy_url,
                   .test_dialog_answer = options.test_dialog_answer});
  const int code = app.run(argc, argv);
  end_engine();  // the windows are gone: nothing the user sees waits for it
  return code;
}

namespace {

// The engine lives until the process ends: its tasks end with the process instead of holding its exit,
// so these parts are never released. Only the outbox sender is waited for, briefly (end_engine).
struct Engine {
  mail::DataFolderLock data_folder;  // taken first, held until the process ends
  std::shared_ptr<GtkAppHandle> handle;
  std::shared_ptr<mail::MailState> state;
  std::shared_ptr<mail::Dispatcher> dispatcher;
  std::jthread recount;
  mail::OutboxSenderTask sender;  // main thread
};

Engine& engine() {
  static auto* parts = new Engine;
  return *parts;
}

CommandRunner runner_for(std::shared_ptr<mail::Dispatcher> dispatcher) {
  return [dispatcher](std::string name, std::string args_json, AnswerCallback done) {
    mail::CommandRequest request{.name = name, .args_json = std::move(args_json), .args_are_bytes = false};
    const bool taken = dispatcher->dispatch_command(std::move(request), [done](mail::CommandAnswer answer) {
      done(answer ? CommandAnswer{.ok = true, .json = std::move(*answer)}
                  : CommandAnswer{.ok = false, .json = std::move(answer.error())});
    });
    if (!taken) done(CommandAnswer{.ok = false, .json = mail::command_not_found(name)});
  };
}

// Runs in the first instance only: a second launch in the same session has handed its command line
// over to it before. One that finds the data folder held by another process (another session's copy,
// zx-ipc) says so in a message box, then ends like any failed setup, having changed nothing there.
std::expected<CommandRunner, std::string> open_state(Application& app) {
  Engine& parts = engine();
  const mail::DataDirChoice data_dir = mail::resolve_data_dir();
  auto held = mail::hold_data_folder(data_dir);
  if (!held) {
    if (held.error().in_use) report_data_folder_in_use(kMailProfile, data_dir.path.string());
    return std::unexpected(held.error().text);
  }
  parts.data_folder = std::move(*held);
  parts.handle = std::make_shared<GtkAppHandle>(app);
  std::expected<std::shared_ptr<mail::MailState>, std::string> state = mail::open_mail_state(data_dir);
  if (!state) return std::unexpected(state.error());
  parts.state = std::move(*state);
  parts.dispatcher = std::make_shared<mail::Dispatcher>(parts.state, parts.handle);
  return runner_for(parts.dispatcher);
}

std::uint64_t unread_total_or_none(const mail::MailState& state) noexcept {
  try {
    return mail::unread_total_at_start(state);
  } catch (...) {
    return 0;  // the tray then shows no count, as after a failed read
  }
}

// The recount reads every message's index entries, a few hundred milliseconds at 100,000 messages. Off the
// main thread it runs while the web process starts, which needs the main loop to answer it; the page's
// commands, which read the counts, wait for it.
void recount_then_finish_start(Application&) {
  Engine& parts = engine();
  parts.recount = std::jthread([state = parts.state, handle = parts.handle] {
    const std::uint64_t unread = unread_total_or_none(*state);
    handle->post_to_app([state, handle, unread](Application& app) {
      app.build_tray(unread);
      engine().sender = mail::start_background_tasks(*state, handle);
      app.finish_start();
    });
    mail::keep_stored_files_private(*state);  // every blob file: no wait of the start for it
  });
}

// A mailto: link to the composer: the main window comes forward and the page gets the request. A link
// that cannot be read is dropped without a message.
void handle_mailto_link(Application&, const std::string& url) {
  const std::shared_ptr<GtkAppHandle>& handle = engine().handle;
  if (!handle) return;
  (void)mail::handle_mailto_link(*handle, url);
}

// Once the event loop is over (main thread): the drafts the pages saved last are waited for, then the
// outbox sender, each within its limit; the engine's other tasks end with the process.
void end_engine() {
  Engine& parts = engine();
  // A start meanwhile (a restart just after quitting) waits for this process instead of being refused.
  parts.data_folder.announce_stop();
  // An end cut by its limit may leave a page's last save on its way: the process does not end under it.
  if (parts.dispatcher) (void)parts.dispatcher->wait_for_draft_saves(kDraftSavesEndLimit);
  // A reply to a message's end already on its way is taken, so that a message the server accepts then
  // is recorded sent rather than left of unknown status; a sender that does not end in time is cut
  // with the process.
  (void)parts.sender.stop_within(mail::kOutboxSenderStopLimit);
}

}  // namespace

SetupHooks mail_setup_hooks() {
  return SetupHooks{
      .open_state = &open_state,
      .handle_mailto_link = &handle_mailto_link,
      .after_window = &recount_then_finish_start,
  };
}

}  // namespace zx::shell
