#include "shell/application.hpp"

#include <glib-unix.h>

#include <csignal>
#include <iostream>
#include <nlohmann/json.hpp>
#include <utility>

#include "mail/records/mailto_request.hpp"
#include "shell/automation.hpp"
#include "shell/deep_link.hpp"
#include "shell/hang_up.hpp"
#include "shell/page_scheme.hpp"
#include "shell/startup_report.hpp"
#include "shell/tray_icon.hpp"
#include "shell/window_state.hpp"

namespace zx::shell {
namespace {

constexpr int kExitStartupFailed = 1;
constexpr int kExitSetupFailed = 101;

void launch_default_handler(const std::string& url) {
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

std::string not_found_json(std::string_view name) {
  return nlohmann::json("Command " + std::string(name) + " not found").dump();
}

}  // namespace

Application::Application(AppContext context, SetupHooks hooks, ApplicationOptions options)
    : context_(std::move(context)),
      hooks_(std::move(hooks)),
      app_(gtk_application_new(std::string(context_.profile.identifier).c_str(),
                               G_APPLICATION_HANDLES_COMMAND_LINE)),
      web_context_(webkit_web_context_new()),
      bridge_([this](std::string name, std::string args, AnswerCallback done) {
        run_command(std::move(name), std::move(args), std::move(done));
      }),
      services_{.web_context = web_context_,
                .bridge = &bridge_,
                .open_log = &open_log_,
                .open_url = &launch_default_handler,
                .controlled_by_automation = options.allow_automation},
      window_states_(window_state_file(context_.profile.identifier)),
      menu_(*this, context_.profile),
      ending_({.end_program = [this] { end_loop(); },
               .end_window =
                   [this](GtkWindow* window) {
                     window_states_.save();
                     gtk_widget_destroy(GTK_WIDGET(window));
                   },
               .holds_something =
                   [this](GtkWindow* window) {
                     return bridge_.holds_something_to_keep(window_web_view(window));
                   }}) {
  register_page_scheme(web_context_, context_);
  if (options.allow_automation) {
    allow_automation(web_context_, app_);
    test_dialog_answer_ = options.test_dialog_answer;
    if (!options.test_proxy_url.empty()) route_web_requests_through(web_context_, options.test_proxy_url);
  }
  g_signal_connect(app_, "startup", G_CALLBACK(&Application::on_startup), this);
  g_signal_connect(app_, "command-line", G_CALLBACK(&Application::on_command_line), this);
  g_signal_connect(app_, "shutdown", G_CALLBACK(&Application::on_shutdown), this);
  // A polite stop from the session ends like "Quitter" (the composers are kept first, within the limit,
  // whatever the pages answer): the loop ends and the geometry is saved. A desktop's logout sends SIGHUP
  // after SIGTERM, or alone: it ends the program the same way, and one that comes while the end is under
  // way joins it instead of killing the process.
  g_unix_signal_add(SIGTERM, &Application::on_stop_signal, this);
  g_unix_signal_add(SIGINT, &Application::on_stop_signal, this);
  // Started with nohup (SIGHUP ignored), the program goes on when its terminal closes, as asked.
  if (hang_up_ends_the_program()) g_unix_signal_add(SIGHUP, &Application::on_stop_signal, this);
}

Application::~Application() {
  g_object_unref(app_);
  g_object_unref(web_context_);
}

int Application::run(int argc, char** argv) {
  startup_args_.assign(argv, argv + argc);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app_), nullptr, &error)) {
    const std::string detail = error != nullptr ? error->message : "GApplication";
    g_clear_error(&error);
    report_startup_failure(context_.profile, detail);
    return kExitStartupFailed;
  }
  const int status = g_application_run(G_APPLICATION(app_), argc, argv);
  hide_windows();
  return exit_code_.value_or(status);
}

// "Quitter" ends the loop with the windows and the tray icon still up; the end of the program may wait a
// little after this (a server's reply), out of sight: an icon left meanwhile would answer no click.
void Application::hide_windows() {
  for (GList* item = gtk_application_get_windows(app_); item != nullptr; item = item->next)
    gtk_widget_hide(GTK_WIDGET(item->data));
  tray_.reset();
  if (GdkDisplay* display = gdk_display_get_default()) gdk_display_flush(display);
}

void Application::on_startup(GApplication*, gpointer self) {
  auto& app = *static_cast<Application*>(self);
  if (!app.setup()) g_application_quit(G_APPLICATION(app.app_));
}

void Application::on_shutdown(GApplication*, gpointer self) {
  static_cast<Application*>(self)->window_states_.save();
}

gboolean Application::on_stop_signal(gpointer self) {
  auto& app = *static_cast<Application*>(self);
  // The pages get no more of the core's news: a page that redraws its lists for each message the sync
  // stores would take the keys typed before the end, and save its composer, that much later.
  app.session_ending_ = true;
  // The session is ending. Each page is asked once the keys typed before the signal are in, within the end's
  // own limit, so a page that never takes them does not hold the end past it; nothing is shown once those
  // keys are in (a hidden window takes no more of them) while the pages keep what their composers hold.
  app.ending_.end_program(app.app_, EndAsker::Desktop);
  after_typed_keys(app.app_, [&app] { app.hide_windows(); });
  return G_SOURCE_CONTINUE;
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  // The first process's own command line was read by the setup hook.
  if (!g_application_command_line_get_is_remote(command_line)) return 0;
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  const std::vector<std::string> args(argv, argv + argc);
  g_strfreev(argv);
  static_cast<Application*>(self)->forward_second_instance(args);
  return 0;
}

void Application::forward_second_instance(const std::vector<std::string>& args) {
  const std::optional<std::string> link = deep_link_from_args(args);
  if (link && has_mailto_scheme(*link) && hooks_.handle_mailto_link) {
    // A link that comes while the program keeps its composers before a quit opens the composer instead.
    ending_.call_off();
    hooks_.handle_mailto_link(*this, *link);
  }
  // The window is brought forward, not otherwise shown or moved.
  if (GtkWindow* window = target_window(app_)) {
    gtk_window_deiconify(window);
    gtk_window_present(window);
  }
}

bool Application::setup() {
  std::expected<CommandRunner, std::string> runner =
      hooks_.open_state ? hooks_.open_state(*this)
                        : std::expected<CommandRunner, std::string>(CommandRunner{});
  if (!runner) {
    std::cerr << setup_failure_line(runner.error()) << '\n';
    exit_code_ = kExitSetupFailed;
    return false;
  }
  runner_ = std::move(*runner);
  menu_.install();
  std::expected<GtkWindow*, std::string> window = open_window(kMainLabel);
  if (!window) {
    report_startup_failure(context_.profile, window.error());
    exit_code_ = kExitStartupFailed;
    return false;
  }
  const std::optional<std::string> link = deep_link_from_args(startup_args_);
  if (link && has_mailto_scheme(*link) && hooks_.handle_mailto_link) hooks_.handle_mailto_link(*this, *link);
  if (hooks_.after_window) {
    starting_ = true;
    hooks_.after_window(*this);
  }
  return true;
}

void Application::finish_start() {
  starting_ = false;
  std::vector<HeldCommand> held = std::exchange(held_commands_, {});
  for (HeldCommand& command : held)
    run_command(std::move(command.name), std::move(command.args_json), std::move(command.done));
}

void Application::run_command(std::string name, std::string args_json, AnswerCallback done) {
  if (starting_) {
    held_commands_.push_back({std::move(name), std::move(args_json), std::move(done)});
    return;
  }
  if (!runner_) return done(CommandAnswer{.ok = false, .json = not_found_json(name)});
  runner_(std::move(name), std::move(args_json), std::move(done));
}

void Application::emit(std::string_view event, std::string payload_json) {
  if (session_ending_) return;
  bridge_.emit(event, std::move(payload_json));
}

void Application::show_main_window() {
  GtkWindow* window = find_window(app_, kMainLabel);
  if (window == nullptr) return;
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

void Application::open_url(const std::string& url) {
  launch_default_handler(url);
}

}  // namespace zx::shell

namespace zx::shell {

std::expected<GtkWindow*, std::string> Application::open_window(std::string_view label) {
  std::expected<GtkWindow*, std::string> window = build_main_window(app_, label, context_.profile, services_);
  if (!window) return window;
  window_states_.attach(*window, std::string(label));
  ending_.watch(*window);
  gtk_widget_show_all(GTK_WIDGET(*window));
  return window;
}

void Application::show_notification(const std::string& title, const std::string& body) {
  show_desktop_notification(context_.profile.product_name, title, body);
}

void Application::quit() {
  ending_.end_program(app_, EndAsker::User);
}

void Application::end_loop() {
  // A stop signal taken while a failed start's box is up may end the loop once the failure is recorded;
  // the program still ends with the failure's code.
  if (!exit_code_) exit_code_ = 0;
  window_states_.save();
  g_application_quit(G_APPLICATION(app_));
}

}  // namespace zx::shell

namespace zx::shell {

void Application::build_tray(std::uint64_t unread_total) {
  if (tray_) return update_tray_tooltip(unread_total);
  tray_ = std::make_unique<TrayIcon>(unread_total, [this](const std::string& id) { on_tray_item(id); });
}

void Application::update_tray_tooltip(std::uint64_t unread_total) {
  // GTK windows carry no badge count, so the tray alone shows the total.
  if (tray_) tray_->set_unread_total(unread_total);
}

void Application::on_tray_item(const std::string& id) {
  if (id == "click" || id == "tray_open") return show_main_window();
  if (id == "tray_compose") {
    show_main_window();
    // An empty compose request opens an empty composer.
    return emit("mail:mailto-open", core::json::write_compact(mail::serialize_mailto_request({})));
  }
  if (id == "tray_sync") return emit("mail:tray-sync-request", R"({"source":"tray"})");
  if (id == "tray_quit") return quit();
}

}  // namespace zx::shell
