#include "shell/startup_report.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <iostream>
#include <string>

#include "shell/startup_texts.hpp"

namespace zx::shell {
namespace {

std::atomic<bool> display_available{false};

}  // namespace

void set_display_available(bool available) {
  display_available = available;
}

void show_fatal_error_box(std::string_view title, std::string_view message, bool offer_download) {
  if (!display_available) return;
  const std::string text = offer_download ? download_offer_text(message) : std::string(message);
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                             offer_download ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  const int answer = gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  if (offer_download && answer == GTK_RESPONSE_YES) {
    const std::string url(kWebRuntimeDownloadUrl);
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);  // its result is of no consequence
  }
}

void report_startup_failure(const AppProfile& profile, std::string_view detail) {
  const std::string message = startup_failure_message(profile.product_name, detail);
  std::cerr << message << '\n';
  show_fatal_error_box(startup_failure_title(profile.product_name), message,
                       mentions_missing_web_runtime(detail));
}

void report_missing_runtime(const AppProfile& profile) {
  const std::string message = missing_runtime_message(profile.product_name);
  std::cerr << message << '\n';
  show_fatal_error_box(missing_runtime_title(profile.product_name), message, true);
}

}  // namespace zx::shell
