/*
 * Stands in for the graphical shell by writing each requested effect as a JSON line and answering
 * dialogs from queues filled beforehand. Public calls take the one mutex, then pass their line to
 * record, which feeds the sink and the list. Since that mutex is not recursive, the private
 * helpers differ: record expects it held, next_path_answer takes it itself.
 */
#include "mail/state/recording_app_handle.hpp"

#include "core/json/writer.hpp"
#include "mail/state/events.hpp"

namespace zx::mail {

namespace {

// Members in the order given, "shell" first.
std::string shell_line(const core::json::Ordered& fields) {
  return core::json::write_compact(fields);
}

}  // namespace

RecordingAppHandle::RecordingAppHandle(Sink sink) : sink_(std::move(sink)) {}

void RecordingAppHandle::record(std::string line) {
  // The sink sees the line before it is moved into the list. It runs with mutex_ held, so a sink
  // that calls back into this handle would deadlock.
  if (sink_) sink_(line);
  lines_.push_back(std::move(line));
}

std::expected<void, std::string> RecordingAppHandle::emit(std::string_view name,
                                                          std::string_view payload_json) {
  std::lock_guard lock(mutex_);
  // Tested before anything is stored, so a failed emit leaves neither an event nor a line.
  if (!emit_error_.empty()) return std::unexpected(emit_error_);
  events_.push_back({std::string(name), std::string(payload_json)});
  // The name is quoted as JSON but the payload is inserted as it stands, so it must already be
  // valid JSON: name "x" with payload {"n":1} gives {"event":"x","payload":{"n":1}}.
  record("{\"event\":" + core::json::write_compact(nlohmann::json(name)) +
         ",\"payload\":" + std::string(payload_json) + "}");
  return {};
}

void RecordingAppHandle::update_tray_tooltip(std::uint64_t unread_total) {
  std::lock_guard lock(mutex_);
  record(shell_line(
      {{"shell", "tooltip"}, {"text", tray_tooltip_text(unread_total)}, {"unread", unread_total}}));
}

void RecordingAppHandle::show_notification(std::string title, std::string body) {
  std::lock_guard lock(mutex_);
  record(shell_line({{"shell", "notification"}, {"title", title}, {"body", body}}));
}

void RecordingAppHandle::show_main_window() {
  std::lock_guard lock(mutex_);
  record(shell_line({{"shell", "show_main_window"}}));
}

std::expected<void, std::string> RecordingAppHandle::open_url(std::string url) {
  std::lock_guard lock(mutex_);
  record(shell_line({{"shell", "open_url"}, {"url", url}}));
  return {};
}

DialogAnswer<std::vector<std::string>> RecordingAppHandle::pick_attachment_files_dialog() {
  std::lock_guard lock(mutex_);
  record(shell_line({{"shell", "dialog"}, {"dialog", "pick_attachment_files"}}));
  // The request is recorded even when no answer is queued. With two answers queued, the first two
  // calls take them in order and the third gets none.
  if (files_answers_.empty()) return std::nullopt;
  auto answer = std::move(files_answers_.front());
  files_answers_.pop_front();
  return answer;
}

// The save dialog and both folder dialogs draw on one queue, so answers must be queued in the
// order the dialogs will open. Recording and taking the answer share one lock, which keeps answers
// in step with lines when threads compete.
DialogAnswer<std::string> RecordingAppHandle::next_path_answer(std::string line) {
  std::lock_guard lock(mutex_);
  record(std::move(line));
  if (path_answers_.empty()) return std::nullopt;
  auto answer = std::move(path_answers_.front());
  path_answers_.pop_front();
  return answer;
}

DialogAnswer<std::string> RecordingAppHandle::save_attachment_dialog(std::string proposed_name) {
  return next_path_answer(
      shell_line({{"shell", "dialog"}, {"dialog", "save_attachment"}, {"proposed_name", proposed_name}}));
}

DialogAnswer<std::string> RecordingAppHandle::pick_destination_folder_dialog() {
  return next_path_answer(shell_line({{"shell", "dialog"}, {"dialog", "pick_destination_folder"}}));
}

DialogAnswer<std::string> RecordingAppHandle::pick_intake_folder_dialog() {
  return next_path_answer(shell_line({{"shell", "dialog"}, {"dialog", "pick_intake_folder"}}));
}

std::vector<std::string> RecordingAppHandle::lines() const {
  // The copy is made under the lock, so the caller can read it while other threads go on
  // recording.
  std::lock_guard lock(mutex_);
  return lines_;
}

std::vector<RecordingAppHandle::Event> RecordingAppHandle::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

void RecordingAppHandle::fail_emits(std::string error) {
  std::lock_guard lock(mutex_);
  // Only emit looks at this text; open_url goes on succeeding.
  emit_error_ = std::move(error);
}

void RecordingAppHandle::queue_files_answer(DialogAnswer<std::vector<std::string>> answer) {
  std::lock_guard lock(mutex_);
  files_answers_.push_back(std::move(answer));
}

void RecordingAppHandle::queue_path_answer(DialogAnswer<std::string> answer) {
  std::lock_guard lock(mutex_);
  path_answers_.push_back(std::move(answer));
}

}  // namespace zx::mail
