#pragma once
// An AppHandle without a GUI, for tests and the zx-ipc harness: every effect becomes one JSON line,
// kept in order and handed to an optional sink as it happens:
//   {"event":"mail:...","payload":<payload as emitted>}
//   {"shell":"tooltip","text":"Zerbanix Mail (2 messages non lus)","unread":2}
//   {"shell":"notification","title":"...","body":"..."}
//   {"shell":"show_main_window"}
//   {"shell":"open_url","url":"..."}
//   {"shell":"dialog","dialog":"pick_attachment_files"}   (or save_attachment with "proposed_name", ...)
// Dialogs answer what was queued for them, else "cancelled" (none). Thread-safe.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "mail/state/app_handle.hpp"

namespace zx::mail {

class RecordingAppHandle : public AppHandle {
 public:
  using Sink = std::function<void(const std::string& line)>;

  struct Event {
    std::string name;
    std::string payload_json;
  };

  // `sink` is called with each line under the handle's lock, so lines never interleave.
  explicit RecordingAppHandle(Sink sink = {});

  std::expected<void, std::string> emit(std::string_view name, std::string_view payload_json) override;
  void update_tray_tooltip(std::uint64_t unread_total) override;
  void show_notification(std::string title, std::string body) override;
  void show_main_window() override;
  std::expected<void, std::string> open_url(std::string url) override;
  DialogAnswer<std::vector<std::string>> pick_attachment_files_dialog() override;
  DialogAnswer<std::string> save_attachment_dialog(std::string proposed_name) override;
  DialogAnswer<std::string> pick_destination_folder_dialog() override;
  DialogAnswer<std::string> pick_intake_folder_dialog() override;

  std::vector<std::string> lines() const;
  std::vector<Event> events() const;

  // From now on emit answers this error (and records nothing); an empty text makes emits work again.
  void fail_emits(std::string error);
  // The answer of the next file picker, and of the next save or folder dialog (any of the three).
  void queue_files_answer(DialogAnswer<std::vector<std::string>> answer);
  void queue_path_answer(DialogAnswer<std::string> answer);

 private:
  void record(std::string line);  // with mutex_ held
  DialogAnswer<std::string> next_path_answer(std::string line);

  mutable std::mutex mutex_;
  Sink sink_;
  std::vector<std::string> lines_;                                    // guarded by mutex_
  std::vector<Event> events_;                                         // guarded by mutex_
  std::string emit_error_;                                            // guarded by mutex_
  std::deque<DialogAnswer<std::vector<std::string>>> files_answers_;  // guarded by mutex_
  std::deque<DialogAnswer<std::string>> path_answers_;                // guarded by mutex_
};

}  // namespace zx::mail
