#pragma once
// The native side of the pages' IPC: invoke requests from the top frame of a local page reach the
// command runner; answers and "mail:" events go back to the pages. Main thread only, except the answer
// callback handed to the runner, which may be called from any thread.
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace zx::shell {

// Which commands the pages may send over the IPC channel. The application's own commands from the
// program's own pages go to the dispatcher unchecked (it answers unknown names as not found); a page of
// any other origin reaches nothing, and no shell or plugin command ("plugin:{module}|{command}") is
// offered to the pages: events travel through the bridge's own listen message.

// The refusal text "Command {name} not allowed by ACL", or none when the command may run.
std::optional<std::string> refuse_command(std::string_view name, bool from_own_page);

// A command's answer: the result JSON, or the error JSON (a CommandError object or a plain string).
struct CommandAnswer {
  bool ok = false;
  std::string json;
};
using AnswerCallback = std::function<void(CommandAnswer)>;
// Runs one command; must return at once and call the callback exactly once, from any thread.
using CommandRunner = std::function<void(std::string name, std::string args_json, AnswerCallback done)>;

class IpcBridge {
 public:
  explicit IpcBridge(CommandRunner runner);
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  // Installs the page API, the relay and the handler in a new content manager for one web view; the view
  // is then reached by every event. Call `track_view` once the view exists.
  WebKitUserContentManager* new_content_manager();
  void track_view(WebKitWebView* view, WebKitUserContentManager* manager);

  // Whether the view's page said it holds something to keep before its window ends (window_ending.hpp);
  // a new document holds nothing until it says so.
  bool holds_something_to_keep(WebKitWebView* view) const;

  // Sends an event to every window whose page listens for it. "mail:mailto-open" sent while no page
  // listens is held and delivered when a page registers its listener, so start-up links are not lost.
  void emit(std::string_view event, std::string payload_json);

  struct View;  // one tracked web view (internal)

 private:
  void deliver(WebKitWebView* view, std::string_view event, const std::string& payload_json);
  void on_listen(View& view, const std::string& event);
  void on_invoke(View& view, const std::string& command, std::string args, WebKitScriptMessageReply* reply,
                 JSCContext* context);
  void forget_closed_views();
  static gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                             gpointer data);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_view_gone(gpointer data, GObject* view);

  CommandRunner runner_;
  std::vector<View*> views_;
  std::deque<std::string> held_mailto_;
};

}  // namespace zx::shell
