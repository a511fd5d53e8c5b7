/*
 * Opens the web context to automation sessions, gives each one the existing main window's view to
 * drive, and can route the context's traffic through a proxy.
 */
#include "shell/automation.hpp"

#include <string>

#include "shell/main_window.hpp"

namespace zx::shell {
namespace {

// Null when no main window exists at the time the session asks for its view.
WebKitWebView* main_web_view(WebKitAutomationSession*, gpointer app) {
  GtkWindow* window = find_window(static_cast<GtkApplication*>(app), kMainLabel);
  return window != nullptr ? window_web_view(window) : nullptr;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer app) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "Zerbanix Mail");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  // The session learns its view through this signal, so it is connected as soon as the session
  // starts.
  g_signal_connect(session, "create-web-view", G_CALLBACK(&main_web_view), app);
}

}  // namespace

void allow_automation(WebKitWebContext* web_context, GtkApplication* app) {
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  g_signal_connect(web_context, "automation-started", G_CALLBACK(&on_automation_started), app);
}

void route_web_requests_through(WebKitWebContext* web_context, const std::string& proxy_url) {
  // The null list names no hosts that would bypass the proxy.
  WebKitNetworkProxySettings* settings = webkit_network_proxy_settings_new(proxy_url.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(
      webkit_web_context_get_website_data_manager(web_context), WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
}

}  // namespace zx::shell
