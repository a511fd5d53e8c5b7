// A copy of the program started on a data folder another copy holds, unable to hand over to it.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <optional>
#include <string>

#include "shell/support/app_process.hpp"

namespace zx::shell {
namespace {

using namespace std::chrono_literals;

// The refusal box ends on a stop signal as on its button: the desktop's logout does not wait for the
// user, and the copy that holds the folder goes on.
TEST(RefusedCopy, AStopSignalEndsItsBoxAsItsButtonDoes) {
  testing::AppProcess first;
  first.start();
  ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
  for (const int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigabbrev_np(signal));
    testing::AppProcess second;
    for (const auto& [variable, folder] :
         {std::pair{"HOME", "home"}, std::pair{"XDG_DATA_HOME", "data"},
          std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_CACHE_HOME", "cache"}}) {
      second.set_env(variable, (first.root() / folder).string());
    }
    // As from another session: the first copy's bus is out of its reach, so nothing is handed over.
    second.set_env("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (second.root() / "no-bus").string());
    second.start();
    ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail : dossier de données déjà utilisé"));
    second.send_signal(signal);
    const std::optional<int> code = second.wait_for_end(5s);
    if (!code) second.send_signal(SIGKILL);
    EXPECT_EQ(code, 101);
    EXPECT_TRUE(first.running());
  }
  EXPECT_EQ(first.stop(), 0);
}

}  // namespace
}  // namespace zx::shell
