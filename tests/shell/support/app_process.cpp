/*
 * Runs the built program as a child process in a temporary folder of its own and looks at the X
 * display through command-line tools. The constructor makes the folders and points the child's
 * environment at them; whatever is launched afterwards gets its variables from environment().
 * start() records the process in pid_, which signals, waits and running() rely on until stop()
 * reaps the child and resets it. The window helpers know nothing of that process: they search the
 * whole display by title.
 */
#include "shell/support/app_process.hpp"

#include <glib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace zx::shell::testing {
namespace {

using namespace std::chrono_literals;

std::string program_path() {
  const char* build = std::getenv("ZX_BUILD_DIR");
  return std::string(build != nullptr ? build : ".") + "/zerbanix-mail";
}

// The pointers lead into the given strings, which must stay alive and unchanged until the spawn
// call returns. The closing null ends the list as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (std::string& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

// A command that cannot be started gives the same empty text as one that prints nothing.
std::string run_output(const std::string& command_line) {
  std::string out;
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command_line.c_str(), "r"), &pclose);
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe.get())) out.append(buffer, n);
  return out;
}

}  // namespace

AppProcess::AppProcess() {
  // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
  char pattern[] = "/tmp/zx-app-test.XXXXXX";
  root_ = mkdtemp(pattern);
  for (const char* folder : {"home", "data", "config", "cache", "runtime"}) {
    std::filesystem::create_directories(root_ / folder);
  }
  // The XDG rules want the runtime folder open to its owner alone.
  std::filesystem::permissions(root_ / "runtime", std::filesystem::perms::owner_all);
  env_ = {{"HOME", root_ / "home"},
          {"XDG_DATA_HOME", root_ / "data"},
          {"XDG_CONFIG_HOME", root_ / "config"},
          {"XDG_CACHE_HOME", root_ / "cache"},
          {"XDG_RUNTIME_DIR", root_ / "runtime"}};
}

// The program is ended before its folders go, as it could still be writing there. The error code
// keeps a failed removal from throwing out of the destructor.
AppProcess::~AppProcess() {
  if (pid_ > 0) stop();
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::vector<std::string> AppProcess::environment() const {
  std::map<std::string, std::string> merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // Only the first equals sign separates: "A=b=c" gives the name A and the value "b=c".
    const std::size_t equals = text.find('=');
    if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : env_) {
    // An empty value takes the variable away from the child, even when the test's own environment
    // has it.
    if (value.empty()) {
      merged.erase(name);
    } else {
      merged[name] = value;
    }
  }
  std::vector<std::string> out;
  for (const auto& [name, value] : merged) out.push_back(name + "=" + value);
  return out;
}

std::vector<std::string> AppProcess::command(const std::vector<std::string>& args) const {
  std::vector<std::string> out{program_path()};
  out.insert(out.end(), args.begin(), args.end());
  return out;
}

// Blocks until the program has ended and leaves pid_ alone. The exit code stays -1 when the spawn
// failed or a signal ended the program; the error text then tells which.
Finished AppProcess::run_to_end(const std::vector<std::string>& args) {
  std::vector<std::string> argv_texts = command(args);
  std::vector<std::string> env_texts = environment();
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  gchar* standard_error = nullptr;
  gint status = 0;
  GError* error = nullptr;
  const bool ran = g_spawn_sync(root_.c_str(), argv.data(), envp.data(), G_SPAWN_STDOUT_TO_DEV_NULL, nullptr,
                                nullptr, nullptr, &standard_error, &status, &error);
  Finished finished{.exit_code = -1, .standard_error = standard_error != nullptr ? standard_error : ""};
  if (error != nullptr) finished.standard_error = error->message;
  if (ran && WIFSIGNALED(status)) finished.standard_error += "\nsignal " + std::to_string(WTERMSIG(status));
  g_free(standard_error);
  g_clear_error(&error);
  if (ran && WIFEXITED(status)) finished.exit_code = WEXITSTATUS(status);
  return finished;
}

void AppProcess::start(const std::vector<std::string>& args) {
  std::vector<std::string> argv_texts = command(args);
  std::vector<std::string> env_texts = environment();
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  GPid pid = -1;
  // The child must stay unreaped, since running() and stop() still ask the system about it.
  if (g_spawn_async(root_.c_str(), argv.data(), envp.data(), G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr,
                    &pid, nullptr)) {
    pid_ = pid;
  }
}

void AppProcess::ask_to_stop() {
  send_signal(SIGTERM);
}

void AppProcess::send_signal(int number) {
  if (pid_ > 0) kill(pid_, number);
}

std::optional<int> AppProcess::wait_for_end(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (running() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (running()) return std::nullopt;
  // The process has already ended here, so the SIGTERM that stop() sends changes nothing and the
  // real exit status is collected.
  return stop();
}

// WNOWAIT leaves an ended child to be reaped by stop(). With WNOHANG, waitid also succeeds while
// the child is still running, and only the zero si_pid tells the two apart.
bool AppProcess::running() const {
  siginfo_t info{};
  return pid_ > 0 && waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

std::string AppProcess::run_beside(const std::string& command_line) {
  // The timeout command ends a shell command that hangs after 60 seconds, so the synchronous spawn
  // below does not wait on it forever.
  std::vector<std::string> argv_texts = {"timeout", "60", "/bin/sh", "-c", command_line};
  std::vector<std::string> env_texts = environment();
  std::vector<char*> argv = c_strings(argv_texts);
  std::vector<char*> envp = c_strings(env_texts);
  gchar* standard_output = nullptr;
  (void)g_spawn_sync(root_.c_str(), argv.data(), envp.data(), G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                     &standard_output, nullptr, nullptr, nullptr);
  std::string out = standard_output != nullptr ? standard_output : "";
  g_free(standard_output);
  return out;
}

// Waits without a limit for the program to end. A death by signal is reported as a shell does, so
// SIGTERM (15) gives 143; with no process to stop the answer is -1.
int AppProcess::stop() {
  if (pid_ <= 0) return -1;
  ask_to_stop();
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool wait_for_window(const std::string& title) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // xwininfo prints names in quotes; searching with them keeps "Zerbanix Mail" from matching a
  // longer title that begins the same way.
  const std::string wanted = "\"" + title + "\"";
  while (std::chrono::steady_clock::now() < deadline) {
    if (run_output("xwininfo -root -tree 2>/dev/null").find(wanted) != std::string::npos) return true;
    std::this_thread::sleep_for(200ms);
  }
  return false;
}

// The title stands between single quotes in the shell command, so it must not contain one.
std::string window_info(const std::string& title) {
  return run_output("xwininfo -name '" + title + "' 2>/dev/null");
}

bool take_screenshot(const std::filesystem::path& file) {
  const std::string command_line = "import -window root '" + file.string() + "' 2>/dev/null";
  return std::system(command_line.c_str()) == 0 && std::filesystem::exists(file) &&
         std::filesystem::file_size(file) > 0;
}

}  // namespace zx::shell::testing
