#pragma once
// The engine's way to the GUI: every call is posted onto the GTK main loop, so it may come from any
// thread. Native dialogs block their calling thread (a command's) until the user answers, or until the
// application goes away, which answers them as failures.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "mail/state/app_handle.hpp"

namespace zx::shell {

class Application;

class GtkAppHandle final : public mail::AppHandle {
 public:
  explicit GtkAppHandle(Application& app);
  ~GtkAppHandle() override;

  // Main thread: the application is going; later calls do nothing and waiting dialogs fail.
  void detach();

  std::expected<void, std::string> emit(std::string_view name, std::string_view payload_json) override;
  void update_tray_tooltip(std::uint64_t unread_total) override;
  void show_notification(std::string title, std::string body) override;
  void show_main_window() override;
  std::expected<void, std::string> open_url(std::string url) override;
  mail::DialogAnswer<std::vector<std::string>> pick_attachment_files_dialog() override;
  mail::DialogAnswer<std::string> save_attachment_dialog(std::string proposed_name) override;
  mail::DialogAnswer<std::string> pick_destination_folder_dialog() override;
  mail::DialogAnswer<std::string> pick_intake_folder_dialog() override;

  // Runs `work` on the main loop with the application, unless it is gone by then.
  void post_to_app(std::function<void(Application&)> work);

  struct Link {
    std::mutex mutex;
    Application* app;  // guarded by mutex; null once detached
  };

 private:
  std::shared_ptr<Link> link_;
};

// Answers of native dialogs given as URLs.

// A "file" URL without a host, or with the host "localhost", becomes its local path. Any other URL,
// a file URL naming another host included, gives none.
std::optional<std::string> local_path_from_file_url(std::string_view url);

}  // namespace zx::shell
