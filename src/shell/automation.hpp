#pragma once
// WebDriver automation of the main window, for the page tests. Only the page-test program built with the
// tests turns it on (RunOptions::allow_automation); the shipped program never does, so no environment
// variable, argument or setting can open its windows to a driver.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace zx::shell {

// Accepts automation sessions on `web_context`; each session drives the window labelled "main".
// Main thread only; `app` must outlive the web context.
void allow_automation(WebKitWebContext* web_context, GtkApplication* app);

// Sends every network request of the web views through the proxy at `proxy_url`, so that a page test
// sees each request that leaves the page origin.
void route_web_requests_through(WebKitWebContext* web_context, const std::string& proxy_url);

}  // namespace zx::shell
