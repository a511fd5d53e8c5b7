/*
 * Prints a window's page in two steps: a script asks the page to ready itself, and its answer,
 * arriving later on the main loop, decides whether the print operation runs. One heap request
 * carries the window, the target path and the timer from the question to on_ready, which takes
 * ownership and frees it on every path. An error, a false answer or a timeout ends without
 * printing and without a report.
 */
#include "shell/message_print.hpp"

#include <webkit2/webkit2.h>

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "shell/main_window.hpp"

namespace zx::shell {
namespace {

// Runs as the body of an async function, which is why it may use return; a page without the shell
// object, or without printing on it, answers false.
constexpr std::string_view kReadyScript =
    "const shell = window.__ZERBANIX_SHELL__;"
    "return !!(shell && shell.printing && shell.printing.askBeforePrint());";
// The page readies its copy at once; one that does not answer by then is not printed.
constexpr guint kReadyLimitMs = 5000;

// Holds its own reference on the window, so the pointer stays valid if the window closes before
// the page answers.
struct PrintRequest {
  GtkWindow* window;
  std::string pdf_path;
  GCancellable* cancellable = g_cancellable_new();
  guint timer = 0;

  PrintRequest(GtkWindow* asked_for, std::string path)
      : window(GTK_WINDOW(g_object_ref(asked_for))), pdf_path(std::move(path)) {}
  PrintRequest(const PrintRequest&) = delete;
  PrintRequest& operator=(const PrintRequest&) = delete;
  ~PrintRequest() {
    // An answer in time leaves the timer pending; removed here, it cannot fire on a freed request.
    if (timer != 0) g_source_remove(timer);
    g_object_unref(cancellable);
    g_object_unref(window);
  }
};

void print_to_file(WebKitPrintOperation* print, const std::string& pdf_path) {
  GtkPrintSettings* settings = gtk_print_settings_new();
  // The path must be absolute, as a relative one has no file URI.
  gchar* uri = g_filename_to_uri(pdf_path.c_str(), nullptr, nullptr);
  // GTK's own printer that writes a file, named in the desktop's language.
  gtk_print_settings_set_printer(settings, g_dgettext("gtk30", "Print to File"));
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_URI, uri);
  gtk_print_settings_set(settings, GTK_PRINT_SETTINGS_OUTPUT_FILE_FORMAT, "pdf");
  webkit_print_operation_set_print_settings(print, settings);
  webkit_print_operation_print(print);
  g_free(uri);
  g_object_unref(settings);
}

void print_page(const PrintRequest& request) {
  WebKitWebView* view = window_web_view(request.window);
  // A window destroyed meanwhile is kept in memory by the request but is no longer realized, so
  // this stops before its view is used.
  if (view == nullptr || !gtk_widget_get_realized(GTK_WIDGET(request.window))) return;
  WebKitPrintOperation* print = webkit_print_operation_new(view);
  if (request.pdf_path.empty()) {
    webkit_print_operation_run_dialog(print, request.window);
  } else {
    print_to_file(print, request.pdf_path);
  }
  g_object_unref(print);
}

void on_ready(GObject* view, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<PrintRequest> request(static_cast<PrintRequest*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (error != nullptr) return g_error_free(error);  // no answer in time, or no page: nothing printed
  const bool ready = jsc_value_is_boolean(value) && jsc_value_to_boolean(value);
  g_object_unref(value);
  if (ready) print_page(*request);
}

gboolean on_limit(gpointer data) {
  auto* request = static_cast<PrintRequest*>(data);
  request->timer = 0;  // this source ends as it returns
  g_cancellable_cancel(request->cancellable);
  return G_SOURCE_REMOVE;
}

}  // namespace

void print_shown_message(GtkWindow* window, const std::string& pdf_path) {
  WebKitWebView* view = window_web_view(window);
  if (view == nullptr) return;
  auto* request = new PrintRequest(window, pdf_path);
  // The request outlives its timer: the answer (or the cancellation the timer causes) frees it.
  request->timer = g_timeout_add(kReadyLimitMs, &on_limit, request);
  webkit_web_view_call_async_javascript_function(view, kReadyScript.data(),
                                                 static_cast<gssize>(kReadyScript.size()), nullptr, nullptr,
                                                 nullptr, request->cancellable, &on_ready, request);
}

}  // namespace zx::shell
