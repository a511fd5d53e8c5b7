#pragma once
// The running desktop application: the GTK application, the shared web context with the page scheme,
// the IPC bridge, the windows, and the setup hook that opens the state and builds the main window.
// Every member is called on the main thread unless it says otherwise.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "shell/app_context.hpp"
#include "shell/app_menu.hpp"
#include "shell/external_open_log.hpp"
#include "shell/ipc_bridge.hpp"
#include "shell/main_window.hpp"
#include "shell/tray_icon.hpp"
#include "shell/window_ending.hpp"
#include "shell/window_state.hpp"

namespace zx::shell {

class Application;

// What the setup hook asks of the engine; later parts of the program plug in here.
struct SetupHooks {
  // Opens the mail state and answers the runner of the pages' commands, or the French failure text.
  std::function<std::expected<CommandRunner, std::string>(Application&)> open_state;
  // Hands one start-up mailto: link to the composer; its error text is dropped.
  std::function<void(Application&, const std::string& url)> handle_mailto_link;
  // Start-up work the window need not wait for, begun once it is shown and its page is loading; it ends
  // with `Application::finish_start` on the main thread, and the pages' commands wait until then.
  std::function<void(Application&)> after_window = {};
};

struct ApplicationOptions {
  // Lets a WebDriver session drive the main window (page tests only; see automation.hpp).
  bool allow_automation = false;
  std::string test_proxy_url;      // with automation only
  std::string test_dialog_answer;  // with automation only: a path every file dialog answers at once
};

class Application {
 public:
  Application(AppContext context, SetupHooks hooks, ApplicationOptions options = {});
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Runs the event loop, then hides every window and the tray icon; answers the process exit code (0, 1 or
  // 101). The program's name on the session bus is given up as the loop ends, so a launch meanwhile starts
  // anew.
  int run(int argc, char** argv);

  // Sends an event to every window's page (see IpcBridge::emit).
  void emit(std::string_view event, std::string payload_json);
  // Shows, un-minimises and focuses the window "main" when it exists.
  void show_main_window();
  void open_url(const std::string& url);
  void show_notification(const std::string& title, const std::string& body);
  // The tray icon with the unread total; a second call only refreshes it. Without a tray host the icon
  // stays unseen.
  void build_tray(std::uint64_t unread_total);
  void update_tray_tooltip(std::uint64_t unread_total);
  // Builds and shows one more window of the mail page under `label`, with its saved geometry.
  std::expected<GtkWindow*, std::string> open_window(std::string_view label);
  // Main thread: the start-up work is done; commands held until now run in the order they came.
  void finish_start();
  // "Quitter": once every window's page has kept what its composer holds, ends the event loop with exit
  // code 0, saving the windows' geometry (window_ending.hpp).
  void quit();
  // Puts another page, or the same one again, in `window` once its page has kept what its composer
  // holds, as before the window's end (window_ending.hpp).
  void leave_page(GtkWindow* window, std::function<void()> leave) {
    ending_.leave_page(window, std::move(leave));
  }
  GtkApplication* gtk_app() const { return app_; }
  // The page tests' stand-in for a user's choice in the file dialogs; empty in the shipped program.
  const std::string& test_dialog_answer() const { return test_dialog_answer_; }

 private:
  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self);
  static void on_shutdown(GApplication*, gpointer self);
  static gboolean on_stop_signal(gpointer self);
  bool setup();
  void hide_windows();
  void end_loop();
  // A second launch of the program handed over its command line.
  void forward_second_instance(const std::vector<std::string>& args);
  void on_tray_item(const std::string& id);
  void run_command(std::string name, std::string args_json, AnswerCallback done);

  AppContext context_;
  SetupHooks hooks_;
  GtkApplication* app_;
  WebKitWebContext* web_context_;
  IpcBridge bridge_;
  ExternalOpenLog open_log_;
  WindowServices services_;
  WindowStateKeeper window_states_;
  AppMenu menu_;
  std::unique_ptr<TrayIcon> tray_;
  WindowEnding ending_;
  struct HeldCommand {
    std::string name;
    std::string args_json;
    AnswerCallback done;
  };

  CommandRunner runner_;  // set by the setup hook, before any page can call
  bool starting_ = false;
  std::vector<HeldCommand> held_commands_;
  std::vector<std::string> startup_args_;
  std::optional<int> exit_code_;
  std::string test_dialog_answer_;
  // A stop signal came: the program ends whatever its pages answer (on_stop_signal).
  bool session_ending_ = false;
};

}  // namespace zx::shell
