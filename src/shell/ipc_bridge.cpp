/*
 * Joins web pages to native commands and events. A page's message reaches on_message, which
 * answers at once or passes an allowed command to the runner; the runner's answer returns through
 * the main loop to send_reply. In the other direction, emit() runs a script in the views whose
 * page has asked for that event. Both directions share the View records, which track_view creates.
 * No lock guards them, so the bridge belongs to the main thread, except for the callback that
 * completes a command.
 */
#include "shell/ipc_bridge.hpp"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "shell/bridge_scripts.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/page_origin.hpp"

namespace zx::shell {

// A name starting with "plugin:" is refused even from the program's own page; other names are
// refused from a foreign page alone.
std::optional<std::string> refuse_command(std::string_view name, bool from_own_page) {
  const bool application_command = !name.starts_with("plugin:");
  if (application_command && from_own_page) return std::nullopt;
  return "Command " + std::string(name) + " not allowed by ACL";
}

struct IpcBridge::View {
  IpcBridge* bridge;
  // Not owned; set to null when the web view is destroyed.
  WebKitWebView* web_view = nullptr;
  // Held by a reference of its own, so the message handler can still be disconnected after the web
  // view is gone.
  WebKitUserContentManager* manager;
  std::set<std::string> listened;  // event names the current page listens for
  bool holds = false;              // the current page holds something to keep before the window ends
};

namespace {

constexpr std::string_view kMailtoEvent = "mail:mailto-open";

// A missing property and one that is not a string both give an empty text; numbers and objects are
// not converted.
std::string property_text(JSCValue* object, const char* name) {
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(jsc_value_object_get_property(object, name),
                                                             &g_object_unref);
  if (!value || !jsc_value_is_string(value.get())) return {};
  std::unique_ptr<char, decltype(&g_free)> text(jsc_value_to_string(value.get()), &g_free);
  return text ? std::string(text.get()) : std::string();
}

// Accepts the boolean true itself; 1 or "true" count as false.
bool property_is_true(JSCValue* object, const char* name) {
  std::unique_ptr<JSCValue, decltype(&g_object_unref)> value(jsc_value_object_get_property(object, name),
                                                             &g_object_unref);
  return value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
}

bool shows_local_page(WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && is_local_app_url(uri);
}

// An answer travels back to the main thread before it touches the web view.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  CommandAnswer answer;
};

gboolean send_reply(gpointer data) {
  std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
  // The answer is inserted as ready JSON: [1,2] with ok set gives {"ok":[1,2]}. Text that is not
  // JSON, an empty one included, yields no object and takes the error branch.
  const std::string envelope = (pending->answer.ok ? R"({"ok":)" : R"({"err":)") + pending->answer.json + "}";
  JSCValue* value = jsc_value_new_from_json(pending->context, envelope.c_str());
  if (value != nullptr && jsc_value_is_object(value)) {
    webkit_script_message_reply_return_value(pending->reply, value);
  } else {
    webkit_script_message_reply_return_error_message(pending->reply, "Reponse de commande illisible.");
  }
  if (value != nullptr) g_object_unref(value);
  webkit_script_message_reply_unref(pending->reply);
  g_object_unref(pending->context);
  return G_SOURCE_REMOVE;
}

// A refused command fails like a command that answered an error: its text is the rejection.
void return_refusal(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  // Built by the JSON library because the text holds a command name sent by the page, whose quotes
  // must be escaped.
  const std::string envelope = nlohmann::json{{"err", text}}.dump();
  JSCValue* value = jsc_value_new_from_json(context, envelope.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

}  // namespace

IpcBridge::IpcBridge(CommandRunner runner) : runner_(std::move(runner)) {}

IpcBridge::~IpcBridge() {
  for (View* view : views_) {
    if (view->web_view != nullptr)
      g_object_weak_unref(G_OBJECT(view->web_view), &IpcBridge::on_view_gone, view);
    g_signal_handlers_disconnect_by_data(view->manager, view);
    g_object_unref(view->manager);
    delete view;
  }
}

// The page API goes into the page's own script world, the relay into the shell's world, where the
// message handler is registered, so page scripts do not see that handler. The caller receives a
// reference to the manager and must call track_view before loading a page, since no signal is
// connected yet.
WebKitUserContentManager* IpcBridge::new_content_manager() {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  const std::string world(kShellWorld);
  const std::string handler(kShellHandler);
  const std::string allowed = std::string(kPageOrigin) + "/*";
  const gchar* const allow_list[] = {allowed.c_str(), nullptr};
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, handler.c_str(),
                                                                         world.c_str());
  const std::string page_api(page_api_script());
  const std::string relay(relay_script());
  WebKitUserScript* api =
      webkit_user_script_new(page_api.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
  WebKitUserScript* relay_in_world = webkit_user_script_new_for_world(
      relay.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      world.c_str(), allow_list, nullptr);
  webkit_user_content_manager_add_script(manager, api);
  webkit_user_content_manager_add_script(manager, relay_in_world);
  webkit_user_script_unref(api);
  webkit_user_script_unref(relay_in_world);
  return manager;
}

void IpcBridge::track_view(WebKitWebView* web_view, WebKitUserContentManager* manager) {
  auto* view = new View{.bridge = this, .web_view = web_view, .manager = manager, .listened = {}};
  g_object_ref(manager);
  views_.push_back(view);
  const std::string signal = "script-message-with-reply-received::" + std::string(kShellHandler);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(&IpcBridge::on_message), view);
  g_signal_connect(web_view, "load-changed", G_CALLBACK(&IpcBridge::on_load_changed), view);
  // A weak reference, so that the bridge does not keep a closed view alive.
  g_object_weak_ref(G_OBJECT(web_view), &IpcBridge::on_view_gone, view);
}

// The pointer is cleared first because forget_closed_views picks the records to remove by that
// null. It deletes this record too, so nothing may use it afterwards.
void IpcBridge::on_view_gone(gpointer data, GObject*) {
  auto* view = static_cast<View*>(data);
  view->web_view = nullptr;
  view->bridge->forget_closed_views();
}

void IpcBridge::forget_closed_views() {
  std::erase_if(views_, [](View* view) {
    if (view->web_view != nullptr) return false;
    g_signal_handlers_disconnect_by_data(view->manager, view);
    g_object_unref(view->manager);
    delete view;
    return true;
  });
}

// Commit is the moment the old document gives way. Clearing sooner would deafen a page still in
// place; clearing at the finish would erase what the new page has already registered.
void IpcBridge::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  // A new document starts without listeners, holding nothing.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<View*>(data)->listened.clear();
  static_cast<View*>(data)->holds = false;
}

gboolean IpcBridge::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                               gpointer data) {
  auto* view = static_cast<View*>(data);
  if (view->web_view == nullptr || !jsc_value_is_object(message)) {
    webkit_script_message_reply_return_error_message(reply, "Origine refusee.");
    return TRUE;
  }
  // The relay runs only in the top frame of local pages; the view's own address is checked as well.
  const bool own_page = shows_local_page(view->web_view);
  const std::string kind = property_text(message, "kind");
  if (kind == "invoke") {
    const std::string command = property_text(message, "cmd");
    if (std::optional<std::string> refusal = refuse_command(command, own_page)) {
      return_refusal(reply, jsc_value_get_context(message), *refusal);
      return TRUE;
    }
    view->bridge->on_invoke(*view, command, property_text(message, "args"), reply,
                            jsc_value_get_context(message));
    return TRUE;
  }
  if (kind == "listen" && own_page) view->bridge->on_listen(*view, property_text(message, "event"));
  if (kind == "holds" && own_page) view->holds = property_is_true(message, "holds");
  // Other kinds, and "listen" or "holds" from a foreign page, are answered with null so that the
  // sender is not left waiting.
  JSCValue* nothing = jsc_value_new_null(jsc_value_get_context(message));
  webkit_script_message_reply_return_value(reply, nothing);
  g_object_unref(nothing);
  return TRUE;
}

void IpcBridge::on_invoke(View&, const std::string& command, std::string args,
                          WebKitScriptMessageReply* reply, JSCContext* context) {
  // The command may finish after the signal handler has returned, so the reply and context each
  // need a reference. send_reply releases both, hence the runner must call done exactly once. done
  // captures neither the bridge nor the view, so an answer may come after they are gone.
  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  auto done = [reply, context](CommandAnswer answer) {
    auto* pending = new PendingReply{.reply = reply, .context = context, .answer = std::move(answer)};
    // Always through the loop: invoking directly could run the reply on this pool thread.
    g_idle_add_full(G_PRIORITY_DEFAULT, &send_reply, pending, nullptr);
  };
  runner_(command, std::move(args), std::move(done));
}

void IpcBridge::on_listen(View& view, const std::string& event) {
  view.listened.insert(event);
  if (event != kMailtoEvent) return;
  // Held links go, oldest first, to the first page that listens; pages listening later do not get
  // them again.
  while (!held_mailto_.empty()) {
    deliver(view.web_view, kMailtoEvent, held_mailto_.front());
    held_mailto_.pop_front();
  }
}

// The null test keeps a null argument from matching a record whose view is gone.
bool IpcBridge::holds_something_to_keep(WebKitWebView* web_view) const {
  return std::ranges::any_of(views_, [web_view](const View* view) {
    return view->web_view == web_view && view->web_view != nullptr && view->holds;
  });
}

// An event without a listener is dropped, except a mailto one: a link that arrives before a page
// has asked for it waits in held_mailto_.
void IpcBridge::emit(std::string_view event, std::string payload_json) {
  bool delivered = false;
  for (View* view : views_) {
    if (view->web_view == nullptr || !view->listened.contains(std::string(event))) continue;
    deliver(view->web_view, event, payload_json);
    delivered = true;
  }
  if (!delivered && event == kMailtoEvent) held_mailto_.push_back(std::move(payload_json));
}

void IpcBridge::deliver(WebKitWebView* web_view, std::string_view event, const std::string& payload_json) {
  if (!shows_local_page(web_view)) return;
  // The name is quoted as JSON but the payload is inserted as it stands, so it must be valid JSON:
  // a:b with {"n":1} gives window.__zxShellDeliver("a:b", {"n":1});
  const std::string script =
      "window.__zxShellDeliver(" + nlohmann::json(std::string(event)).dump() + ", " + payload_json + ");";
  const std::string world(kShellWorld);
  webkit_web_view_evaluate_javascript(web_view, script.c_str(), static_cast<gssize>(script.size()),
                                      world.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace zx::shell
