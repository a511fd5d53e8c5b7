/*
 * Words the start-up failures and reports them, first on standard error and then in a message box
 * if a display is available. The text functions only format, so both outputs carry the same
 * message. set_display_available(true) has to come before a report that should show its box. While
 * the box is open, stop signals are tied to its main loop, so it can end without a user.
 */
#include "shell/startup_report.hpp"

#include <fmt/format.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <array>
#include <atomic>
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "shell/hang_up.hpp"

namespace zx::shell {

// The text is lowered first, so a new marker must be written in lower case to match. The answer
// decides both the wording of a failure and whether the download is offered.
bool mentions_missing_web_runtime(std::string_view text) {
  const std::string lower = core::ascii_lower(text);
  // The first three are the markers the system always knew; the last names our runtime.
  constexpr std::array<std::string_view, 4> markers{"webview2", "webview runtime",
                                                    "webviewruntimenotinstalled", "webkitgtk"};
  for (std::string_view marker : markers) {
    if (lower.find(marker) != std::string::npos) return true;
  }
  return false;
}

std::string missing_runtime_message(std::string_view product_name) {
  return fmt::format(
      "{} ne peut pas démarrer car WebKitGTK n'est pas installé ou n'est pas disponible sur cette session."
      "\n\nVeuillez installer WebKitGTK depuis la page officielle de WebKitGTK :\n{}",
      product_name, kWebRuntimeDownloadUrl);
}

std::string missing_runtime_title(std::string_view product_name) {
  return fmt::format("{} : WebKitGTK requis", product_name);
}

std::string startup_failure_title(std::string_view product_name) {
  return fmt::format("{} : démarrage impossible", product_name);
}

// A detail that names the web runtime is replaced by the installation advice and not shown itself;
// any other detail is quoted after the general sentence.
std::string startup_failure_message(std::string_view product_name, std::string_view detail) {
  if (mentions_missing_web_runtime(detail)) return missing_runtime_message(product_name);
  return fmt::format("{} n'a pas pu démarrer.\n\nDétail : {}", product_name, detail);
}

std::string data_folder_in_use_title(std::string_view product_name) {
  return fmt::format("{} : dossier de données déjà utilisé", product_name);
}

// The fields are numbered because the product name appears twice; fmt does not allow mixing
// numbered and plain fields in one string.
std::string data_folder_in_use_message(std::string_view product_name, std::string_view folder) {
  return fmt::format(
      "{0} est déjà ouvert sur ce dossier de données, dans une autre session ou par un autre programme :"
      "\n\n{1}\n\nUn seul programme à la fois peut s'en servir, pour qu'aucun message ne parte deux fois. "
      "Fermez l'autre copie, puis relancez {0}.",
      product_name, folder);
}

// Worded as a question to fit the Yes and No buttons that show_fatal_error_box picks with the same
// flag.
std::string download_offer_text(std::string_view message) {
  return fmt::format("{}\n\nVoulez-vous ouvrir la page officielle de téléchargement maintenant ?", message);
}

std::string setup_failure_line(std::string_view detail) {
  return fmt::format("Failed to setup app: error encountered during setup hook: {}", detail);
}

namespace {

// False until the runtime check has reported, so a failure before that goes to standard error
// alone: GTK cannot build a dialog without a display.
std::atomic<bool> display_available{false};

}  // namespace

void set_display_available(bool available) {
  display_available = available;
}

namespace {

// Lives on the stack of run_until_answered_or_stopped; the signal sources hold a pointer to it and
// must be gone before that function returns.
struct StopAnswer {
  GtkDialog* dialog;
  int response;
};

// Runs from the main loop, not inside the signal handler, so calling GTK is allowed. The source is
// kept because the caller removes it by its id, which would no longer be valid if it had ended
// itself here.
gboolean answer_on_stop(gpointer answer) {
  const auto* stop = static_cast<const StopAnswer*>(answer);
  gtk_dialog_response(stop->dialog, stop->response);
  return G_SOURCE_CONTINUE;
}

// A stop signal (the session's logout, a kill, the terminal closed) answers the box as its button does, or
// "Non" to the offer to open a page: a box shown at start-up would otherwise hold the logout until the
// user answers it, since the program's own answer to a stop signal only ends a program whose window is
// up. A program started with nohup goes on through the hang-up, box and all, as asked.
int run_until_answered_or_stopped(GtkDialog* dialog, int stop_response) {
  StopAnswer answer{dialog, stop_response};
  std::vector<guint> sources{g_unix_signal_add(SIGTERM, &answer_on_stop, &answer),
                             g_unix_signal_add(SIGINT, &answer_on_stop, &answer)};
  // Adding a source installs a handler even where SIGHUP was being ignored, hence the question
  // first.
  if (hang_up_ends_the_program()) sources.push_back(g_unix_signal_add(SIGHUP, &answer_on_stop, &answer));
  // Runs a nested main loop, which is also what delivers the signal sources; the response they
  // send makes it return.
  const int response = gtk_dialog_run(dialog);
  for (const guint source : sources) g_source_remove(source);
  return response;
}

}  // namespace

void show_fatal_error_box(std::string_view title, std::string_view message, bool offer_download) {
  if (!display_available) return;
  const std::string text = offer_download ? download_offer_text(message) : std::string(message);
  // The text goes through "%s", so a percent sign in a path or an error detail is not read as a
  // format.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                             offer_download ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
  const int answer =
      run_until_answered_or_stopped(GTK_DIALOG(dialog), offer_download ? GTK_RESPONSE_NO : GTK_RESPONSE_OK);
  gtk_widget_destroy(dialog);
  // Only an explicit yes opens the page: closing the box gives another response, and a stop signal
  // answers no.
  if (offer_download && answer == GTK_RESPONSE_YES) {
    const std::string url(kWebRuntimeDownloadUrl);
    g_app_info_launch_default_for_uri(url.c_str(), nullptr, nullptr);  // its result is of no consequence
  }
}

// The message and the offer both depend on the same test of `detail`, so the advice to install and
// the Yes/No buttons appear together or not at all.
void report_startup_failure(const AppProfile& profile, std::string_view detail) {
  const std::string message = startup_failure_message(profile.product_name, detail);
  std::cerr << message << '\n';
  show_fatal_error_box(startup_failure_title(profile.product_name), message,
                       mentions_missing_web_runtime(detail));
}

// No download is offered, as the remedy is to close the other program.
void report_data_folder_in_use(const AppProfile& profile, std::string_view folder) {
  const std::string message = data_folder_in_use_message(profile.product_name, folder);
  std::cerr << message << '\n';
  show_fatal_error_box(data_folder_in_use_title(profile.product_name), message, false);
}

// Needs no test of a detail: the caller already knows the runtime is missing, so the download is
// offered whenever the box can be shown.
void report_missing_runtime(const AppProfile& profile) {
  const std::string message = missing_runtime_message(profile.product_name);
  std::cerr << message << '\n';
  show_fatal_error_box(missing_runtime_title(profile.product_name), message, true);
}

}  // namespace zx::shell
