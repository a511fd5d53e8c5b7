#pragma once
// The real program started as a child process on temporary XDG folders.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zx::shell::testing {

struct Finished {
  int exit_code;
  std::string standard_error;
};

class AppProcess {
 public:
  AppProcess();   // a fresh HOME and XDG folders under a temporary folder
  ~AppProcess();  // stops a running program and removes the folders

  std::filesystem::path root() const { return root_; }
  // Extra or replaced environment entries; an empty value removes the variable.
  void set_env(const std::string& name, const std::string& value) { env_[name] = value; }

  // Runs the program to its end (deadline 60 s) and answers its exit code and standard error.
  Finished run_to_end(const std::vector<std::string>& args = {});
  // Starts the program in the background.
  void start(const std::vector<std::string>& args = {});
  // Stops the background program and answers its exit code.
  int stop();
  // Asks the background program to stop (SIGTERM) without waiting for its end.
  void ask_to_stop();
  // Sends the background program this signal without waiting for its end.
  void send_signal(int number);
  // The background program's exit code once it has ended within `limit`; none while it goes on running.
  std::optional<int> wait_for_end(std::chrono::milliseconds limit);
  // Whether the background program has yet to end.
  bool running() const;
  // Runs `command` with /bin/sh in the program's environment (another tool on its data folder) to its
  // end (deadline 60 s); answers its standard output.
  std::string run_beside(const std::string& command);

 private:
  std::vector<std::string> environment() const;
  std::vector<std::string> command(const std::vector<std::string>& args) const;

  std::filesystem::path root_;
  std::map<std::string, std::string> env_;
  pid_t pid_ = -1;
};

// Waits up to 60 s for a top-level window with this title on the current display.
bool wait_for_window(const std::string& title);
// What xwininfo tells of the window with this title (size, position).
std::string window_info(const std::string& title);
// Takes a screenshot of the whole display into `file`.
bool take_screenshot(const std::filesystem::path& file);

}  // namespace zx::shell::testing
