// A copy of the program started on a data folder another copy holds, unable to hand over to it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "shell/support/app_process.hpp"
#include "shell/window_state.hpp"

namespace zx::shell {
namespace {

using namespace std::chrono_literals;

// A second copy on the first one's folders, as from another session: the first copy's bus is out of its
// reach, so nothing is handed over and the data folder is refused.
void share_the_folders_of(const testing::AppProcess& first, testing::AppProcess& second) {
  for (const auto& [variable, folder] :
       {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
        std::pair{"XDG_CACHE_HOME", "cache"}}) {
    second.set_env(variable, (first.root() / folder).string());
  }
  second.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (second.root() / "no-bus").string());
}

std::optional<std::string> file_text(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Long enough for a copy on a busy machine; a box the signal leaves up does not go at all.
constexpr auto kEndDeadline = 60s;

// The refusal box ends on a stop signal as on its button: the desktop's logout, or the terminal it was
// started from closing, does not wait for the user, and the copy that holds the folder goes on.
TEST(RefusedCopy, AStopSignalEndsItsBoxAsItsButtonDoes) {
  testing::AppProcess first;
  first.start();
  ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    testing::AppProcess second;
    share_the_folders_of(first, second);
    second.start();
    ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail : dossier de données déjà utilisé"));
    second.send_signal(signal);
    const std::optional<int> code = second.wait_for_end(kEndDeadline);
    if (!code) second.send_signal(SIGKILL);
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(first.running());
  }
  EXPECT_EQ(first.stop(), 0);
}

// The refused copy had no window of its own to keep: on its way out it leaves the window-state file as
// the first copy wrote it, also when that copy quit after the refused one read the file, and makes none
// where there was none.
TEST(RefusedCopy, LeavesTheWindowStateAsTheFirstCopyWroteIt) {
  struct Case {
    std::string name;
    bool first_quits_meanwhile;
    int signal;
  };
  const WindowGeometry older{.x = 10, .y = 10, .width = 500, .height = 400, .maximized = false};
  for (const Case& row :
       {Case{"no file", false, SIGTERM}, Case{"no file, the terminal closed", false, SIGHUP},
        Case{"the first copy quits meanwhile", true, SIGTERM}}) {
    SCOPED_TRACE(row.name);
    testing::AppProcess first;
    const std::filesystem::path file =
        first.root() / "config" / "ch.ostrelane.zerbanix.mail" / ".window-state.json";
    first.start();
    ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
    // An older size, from before the first copy's run: the refused copy reads it at its start.
    if (row.first_quits_meanwhile) {
      ASSERT_TRUE(save_window_states(file, {{"main", older}}));
    }
    testing::AppProcess second;
    share_the_folders_of(first, second);
    second.start();
    ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail : dossier de données déjà utilisé"));
    if (row.first_quits_meanwhile) {
      EXPECT_EQ(first.stop(), 0);
      ASSERT_NE(file_text(file), std::optional(write_window_states({{"main", older}})));
    }
    const std::optional<std::string> as_the_first_wrote_it = file_text(file);
    second.send_signal(row.signal);
    const std::optional<int> code = second.wait_for_end(kEndDeadline);
    if (!code) second.send_signal(SIGKILL);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(file_text(file), as_the_first_wrote_it);
    if (!row.first_quits_meanwhile) {
      EXPECT_EQ(first.stop(), 0);
    }
  }
}

}  // namespace
}  // namespace zx::shell
