/*
 * Carries calls from other threads to the GTK main loop as queued work, each piece run with the
 * application if that is still attached by then. The handle and the queued work share one Link,
 * whose pointer detach() clears, so work left in the queue can outlive the handle. File dialogs
 * add a way back: the main loop fulfils a promise while the calling thread waits on its future and
 * looks from time to time whether the application is gone.
 */
#include "shell/gtk_app_handle.hpp"

#include <glib.h>
#include <gtk/gtk.h>

#include <chrono>
#include <functional>
#include <future>

#include "shell/application.hpp"

namespace zx::shell {

namespace {

using namespace std::chrono_literals;
using Link = GtkAppHandle::Link;
using Work = std::function<void(Application&)>;

constexpr const char* kGone = "Application fermee.";

// The shared pointer keeps the mutex and the pointer it guards alive until the work has run, even
// after the handle is destroyed.
struct Posted {
  std::shared_ptr<Link> link;
  Work work;
};

gboolean run_posted(gpointer data) {
  std::unique_ptr<Posted> posted(static_cast<Posted*>(data));
  Application* app = nullptr;
  {
    // The lock covers the read alone: work that came back to emit() or detach() on this thread
    // would deadlock on the mutex. The pointer stays good afterwards because detach() belongs to
    // this same thread.
    std::lock_guard lock(posted->link->mutex);
    app = posted->link->app;
  }
  if (app != nullptr) posted->work(*app);
  return G_SOURCE_REMOVE;
}

void post(const std::shared_ptr<Link>& link, Work work) {
  // Queued for the loop, never invoked in place: g_main_context_invoke would run GTK on the caller's
  // thread whenever the main thread is not inside the loop.
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new Posted{link, std::move(work)}, nullptr);
}

bool attached(const std::shared_ptr<Link>& link) {
  std::lock_guard lock(link->mutex);
  return link->app != nullptr;
}

struct DialogSpec {
  GtkFileChooserAction action;
  std::string title;
  bool multiple = false;
  std::string proposed_name;
};

using Choices = std::optional<std::vector<std::string>>;

// Lives on the heap because the waiting thread may give up first; a late response must still find
// a promise to fulfil.
struct DialogRun {
  std::promise<Choices> answer;
};

// Takes back ownership of the DialogRun. A response other than accept leaves the choices without a
// value, which stands for a cancelled dialog, not for an error.
void on_dialog_response(GtkNativeDialog* dialog, int response, gpointer data) {
  std::unique_ptr<DialogRun> run(static_cast<DialogRun*>(data));
  Choices choices;
  if (response == GTK_RESPONSE_ACCEPT) {
    choices.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* item = files; item != nullptr; item = item->next) {
      GFile* file = G_FILE(item->data);
      // A file without a local path (a network location) is answered by its URL.
      char* path = g_file_get_path(file);
      // Both strings are allocated by GLib, so the one g_free below fits either.
      char* text = path != nullptr ? path : g_file_get_uri(file);
      choices->emplace_back(text);
      g_free(text);
    }
    g_slist_free_full(files, g_object_unref);
  }
  run->answer.set_value(std::move(choices));
  g_object_unref(dialog);
}

// Shows the dialog on the main loop and waits for the user, or for the application to go away.
mail::DialogAnswer<std::vector<std::string>> run_file_dialog(const std::shared_ptr<Link>& link,
                                                             DialogSpec spec) {
  // Must not be reached on the main thread: the wait below would block the loop that has to show
  // the dialog and receive its response.
  auto* run = new DialogRun;
  std::future<Choices> answer = run->answer.get_future();
  post(link, [run, spec](Application& app) {
    // A configured test answer stands for the user's choice, whatever the kind of dialog, and no
    // dialog is shown.
    if (!app.test_dialog_answer().empty()) {
      run->answer.set_value(Choices(std::in_place, 1, app.test_dialog_answer()));
      delete run;
      return;
    }
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(spec.title.c_str(), nullptr, spec.action, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), spec.multiple);
    if (spec.action == GTK_FILE_CHOOSER_ACTION_SAVE) {
      gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), spec.proposed_name.c_str());
      // Saving over an existing file replaces it: the user confirms that in the dialog itself.
      gtk_file_chooser_set_do_overwrite_confirmation(GTK_FILE_CHOOSER(dialog), TRUE);
    }
    g_signal_connect(dialog, "response", G_CALLBACK(&on_dialog_response), run);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  });
  // Once the link is detached, work still queued is skipped and cannot fulfil the promise, so the
  // wait is cut into 200 ms slices with a look at the link after each.
  while (answer.wait_for(200ms) != std::future_status::ready) {
    if (!attached(link)) return std::unexpected(std::string(kGone));
  }
  return answer.get();
}

// Keeps three outcomes apart: an error passes through, a cancelled or empty choice becomes an
// empty optional, and a list of "/a" and "/b" becomes "/a".
mail::DialogAnswer<std::string> single(mail::DialogAnswer<std::vector<std::string>> answer) {
  if (!answer) return std::unexpected(answer.error());
  if (!answer->has_value() || (*answer)->empty()) return std::optional<std::string>();
  return std::optional<std::string>((*answer)->front());
}

}  // namespace

GtkAppHandle::GtkAppHandle(Application& app) : link_(std::make_shared<Link>()) {
  link_->app = &app;
}

GtkAppHandle::~GtkAppHandle() {
  detach();
}

// May run twice, as the destructor calls it again. It does not wait for the dialog threads, which
// notice at the end of their current slice.
void GtkAppHandle::detach() {
  std::lock_guard lock(link_->mutex);
  link_->app = nullptr;
}

// Success means the event was queued, not delivered: a detach before the loop gets to it drops it.
// The views are copied into strings because the caller's text may be gone by then.
std::expected<void, std::string> GtkAppHandle::emit(std::string_view name, std::string_view payload_json) {
  if (!attached(link_)) return std::unexpected(std::string(kGone));
  post(link_, [name = std::string(name), payload = std::string(payload_json)](Application& app) {
    app.emit(name, payload);
  });
  return {};
}

void GtkAppHandle::post_to_app(std::function<void(Application&)> work) {
  post(link_, std::move(work));
}

void GtkAppHandle::update_tray_tooltip(std::uint64_t unread_total) {
  post(link_, [unread_total](Application& app) { app.update_tray_tooltip(unread_total); });
}

void GtkAppHandle::show_notification(std::string title, std::string body) {
  post(link_, [title = std::move(title), body = std::move(body)](Application& app) {
    app.show_notification(title, body);
  });
}

void GtkAppHandle::show_main_window() {
  post(link_, [](Application& app) { app.show_main_window(); });
}

std::expected<void, std::string> GtkAppHandle::open_url(std::string url) {
  if (!attached(link_)) return std::unexpected(std::string(kGone));
  post(link_, [url = std::move(url)](Application& app) { app.open_url(url); });
  return {};
}

mail::DialogAnswer<std::vector<std::string>> GtkAppHandle::pick_attachment_files_dialog() {
  return run_file_dialog(link_, {.action = GTK_FILE_CHOOSER_ACTION_OPEN,
                                 .title = "Joindre des fichiers",
                                 .multiple = true,
                                 .proposed_name = {}});
}

mail::DialogAnswer<std::string> GtkAppHandle::save_attachment_dialog(std::string proposed_name) {
  return single(run_file_dialog(link_, {.action = GTK_FILE_CHOOSER_ACTION_SAVE,
                                        .title = "Enregistrer la piece jointe",
                                        .multiple = false,
                                        .proposed_name = std::move(proposed_name)}));
}

mail::DialogAnswer<std::string> GtkAppHandle::pick_destination_folder_dialog() {
  return single(run_file_dialog(link_, {.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                        .title = "Choisir un dossier de destination",
                                        .multiple = false,
                                        .proposed_name = {}}));
}

mail::DialogAnswer<std::string> GtkAppHandle::pick_intake_folder_dialog() {
  mail::DialogAnswer<std::string> answer =
      single(run_file_dialog(link_, {.action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                     .title = "Choisir le dossier Kelvo Cabinet",
                                     .multiple = false,
                                     .proposed_name = {}}));
  // The intake folder must be a local path: a URL answer is converted, or counts as no choice.
  if (answer && answer->has_value() && !(*answer)->starts_with('/')) {
    *answer = local_path_from_file_url(**answer);
  }
  return answer;
}

std::optional<std::string> local_path_from_file_url(std::string_view url) {
  const std::string text(url);
  gchar* host = nullptr;
  gchar* path = g_filename_from_uri(text.c_str(), &host, nullptr);
  const bool local_host =
      host == nullptr || std::string_view(host).empty() || std::string_view(host) == "localhost";
  std::optional<std::string> answer;
  if (path != nullptr && local_host) answer = std::string(path);
  g_free(path);
  g_free(host);
  return answer;
}

}  // namespace zx::shell
