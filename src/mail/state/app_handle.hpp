#pragma once
// The one way the engine reaches the desktop shell. The shell implements it by posting onto the GTK
// main loop; tests and the zx-ipc harness implement it with a recorder (recording_app_handle.hpp).
//
// Contract for every member: callable from any thread except where noted, never from inside a call of
// the same handle; no exception escapes. Texts are UTF-8. The engine owns nothing the shell hands back.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zx::mail {

// The answer of a native dialog: a choice, none when the user cancelled (no error), or the failure
// text of the task that ran the dialog (the shell went away, the dialog could not be shown).
template <class T>
using DialogAnswer = std::expected<std::optional<T>, std::string>;

// Shared from itself so that work a borrowed handle starts (a server exchange queued from a
// synchronisation) can own it for as long as that work runs, past the owner that lent it.
class AppHandle : public std::enable_shared_from_this<AppHandle> {
 public:
  virtual ~AppHandle() = default;

  // Delivers the event `name` ("mail:...") with its payload (JSON text) to every listener of every
  // window; windows without a listener for that name get nothing, and nothing is kept for later
  // listeners. Returns without waiting for delivery. The error is the shell's own text.
  virtual std::expected<void, std::string> emit(std::string_view name, std::string_view payload_json) = 0;

  // Shows the unified unread total in the tray tooltip and the main window's badge (cleared at 0).
  // Does nothing when there is no tray. Failures are dropped.
  virtual void update_tray_tooltip(std::uint64_t unread_total) = 0;

  // One desktop notification with only a title and a body. Failures are dropped.
  virtual void show_notification(std::string title, std::string body) = 0;

  // Shows, restores and focuses the window labelled "main" when it exists; each step's failure is
  // dropped.
  virtual void show_main_window() = 0;

  // Opens `url` in the system's default handler (the browser for https). The error is the opener's
  // text.
  virtual std::expected<void, std::string> open_url(std::string url) = 0;

  // The native dialogs. Each blocks the calling thread until the user answers, so call them from a
  // command or task thread, never from the shell's main thread. They have no owner window, no filter
  // and no starting folder. A choice is a file-system path, or the URL the system gave when it has no
  // local path for it.
  //
  // Several files ("Joindre des fichiers").
  virtual DialogAnswer<std::vector<std::string>> pick_attachment_files_dialog() = 0;
  // One file to write, pre-filled with `proposed_name` ("Enregistrer la piece jointe").
  virtual DialogAnswer<std::string> save_attachment_dialog(std::string proposed_name) = 0;
  // One folder ("Choisir un dossier de destination").
  virtual DialogAnswer<std::string> pick_destination_folder_dialog() = 0;
  // One folder ("Choisir le dossier Kelvo Cabinet"); a file URL is already turned into a path, and an
  // answer that cannot be turned into a local path counts as no choice.
  virtual DialogAnswer<std::string> pick_intake_folder_dialog() = 0;
};

}  // namespace zx::mail
