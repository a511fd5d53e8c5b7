#include "shell/main_window.hpp"

#include <fmt/format.h>

#include "shell/bridge_scripts.hpp"
#include "shell/context_menu.hpp"
#include "shell/frame_keys.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/network_hints.hpp"
#include "shell/page_origin.hpp"

namespace zx::shell {
namespace {

constexpr const char* kLabelKey = "zx-window-label";
constexpr const char* kWebViewKey = "zx-web-view";
constexpr std::string_view kBaseUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/131.0.0.0 "
    "Safari/537.36 Edg/131.0.0.0";

const char* action_uri(WebKitNavigationAction* action) {
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  return request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
}

const char* request_uri(WebKitNavigationPolicyDecision* decision) {
  return action_uri(webkit_navigation_policy_decision_get_navigation_action(decision));
}

void on_new_window_request(WindowServices& services, const char* uri) {
  const std::string url = uri != nullptr ? uri : "";
  if (decide_new_window(url) == NavigationDecision::OpenExternal) open_external_rate_limited(services, url);
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto& services = *static_cast<WindowServices*>(data);
  const char* uri = request_uri(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    // A link with a target (every link of the reader's frame has one) or the page's own request. A page
    // never gets a second web view: the request is always refused.
    on_new_window_request(services, uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  const std::string url = uri != nullptr ? uri : "";
  const NavigationDecision verdict = decide_navigation(url);
  if (verdict == NavigationDecision::OpenExternal) open_external_rate_limited(services, url);
  if (verdict == NavigationDecision::Allow) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// window.open, the link-click script's road, asks for a web view here without a policy decision first. A
// page never gets a second web view: the request is decided as a new window's and always refused.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  on_new_window_request(*static_cast<WindowServices*>(data), action_uri(action));
  return nullptr;
}

WebKitWebView* new_web_view(const AppProfile& profile, WindowServices& services) {
  WebKitUserContentManager* manager = services.bridge->new_content_manager();
  const std::string clicks(link_click_init_script());
  WebKitUserScript* click_script =
      webkit_user_script_new(clicks.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, click_script);
  webkit_user_script_unref(click_script);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_user_agent(settings, user_agent_for(profile).c_str());
  // A page test reads the page's console from the program's output.
  if (services.controlled_by_automation)
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // Every window.open reaches the new-window policy, which refuses the window itself.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
  // The page draws text, lists and a sanitised message, nothing a GPU speeds up, while compositing keeps a GL
  // context (and, without a GPU, the software rasteriser's buffers) that more than doubles the web process.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  turn_off_network_hints(settings);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(
      WEBKIT_TYPE_WEB_VIEW, "web-context", services.web_context, "user-content-manager", manager, "settings",
      settings, "is-controlled-by-automation", services.controlled_by_automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  services.bridge->track_view(view, manager);
  g_object_unref(manager);
  g_signal_connect(view, "decide-policy", G_CALLBACK(&on_decide_policy), &services);
  g_signal_connect(view, "create", G_CALLBACK(&on_create), &services);
  hand_frame_keys_to_page(view);
  use_own_context_menu(view, services);
  return view;
}

}  // namespace

std::string user_agent_for(const AppProfile& profile) {
  return fmt::format("{} ZerbanixDesktop/{} ({})", kBaseUserAgent, kAppVersion, profile.id);
}

std::expected<GtkWindow*, std::string> build_main_window(GtkApplication* app, std::string_view label,
                                                         const AppProfile& profile,
                                                         WindowServices& services) {
  WebKitWebView* view = new_web_view(profile, services);
  if (view == nullptr) return std::unexpected(std::string("La vue WebKitGTK n'a pas pu etre creee."));
  GtkWidget* window = gtk_application_window_new(app);
  const std::string title(profile.product_name);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  gtk_widget_set_size_request(GTK_WIDGET(view), kMinWidth, kMinHeight);
  g_object_set_data_full(G_OBJECT(window), kLabelKey, g_strdup(std::string(label).c_str()), &g_free);
  g_object_set_data(G_OBJECT(window), kWebViewKey, view);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  webkit_web_view_load_uri(view, entry_url(profile).c_str());
  return GTK_WINDOW(window);
}

std::string window_label(GtkWindow* window) {
  const auto* label = static_cast<const char*>(g_object_get_data(G_OBJECT(window), kLabelKey));
  return label != nullptr ? label : "";
}

GtkWindow* find_window(GtkApplication* app, std::string_view label) {
  for (GList* item = gtk_application_get_windows(app); item != nullptr; item = item->next) {
    if (window_label(GTK_WINDOW(item->data)) == label) return GTK_WINDOW(item->data);
  }
  return nullptr;
}

WebKitWebView* window_web_view(GtkWindow* window) {
  return static_cast<WebKitWebView*>(g_object_get_data(G_OBJECT(window), kWebViewKey));
}

void open_external_rate_limited(WindowServices& services, const std::string& url) {
  if (services.open_log->admit(now_unix_millis())) services.open_url(url);
}

}  // namespace zx::shell
