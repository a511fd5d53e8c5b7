#pragma once
// One window of the mail page: a web view on the entry page, the navigation policy, the link-click
// script and the IPC bridge. Main thread only.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_profile.hpp"
#include "shell/external_open_log.hpp"
#include "shell/ipc_bridge.hpp"

namespace zx::shell {

// Opens a URL with the system's default handler; returns at once.
using UrlOpener = std::function<void(const std::string& url)>;

// What every window shares; owned by the application and outliving its windows.
struct WindowServices {
  WebKitWebContext* web_context;
  IpcBridge* bridge;
  ExternalOpenLog* open_log;
  UrlOpener open_url;
  bool controlled_by_automation = false;  // page tests only
};

inline constexpr std::string_view kMainLabel = "main";
inline constexpr int kDefaultWidth = 1280;
inline constexpr int kDefaultHeight = 820;
inline constexpr int kMinWidth = 960;
inline constexpr int kMinHeight = 640;

std::string user_agent_for(const AppProfile& profile);

// Builds a window labelled `label` on the profile's entry page; the caller shows it.
std::expected<GtkWindow*, std::string> build_main_window(GtkApplication* app, std::string_view label,
                                                         const AppProfile& profile, WindowServices& services);

// The label given at build time, or empty for a window that is not ours.
std::string window_label(GtkWindow* window);
GtkWindow* find_window(GtkApplication* app, std::string_view label);
WebKitWebView* window_web_view(GtkWindow* window);

// Opens the URL through the rate limit: at most 3 in 30 s, one second apart; refusals are silent.
void open_external_rate_limited(WindowServices& services, const std::string& url);

}  // namespace zx::shell
