/*
 * Checks the gate in front of the command dispatcher: no value lets a command through, a text
 * refuses it.
 */
#include "shell/ipc_bridge.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zx::shell {
namespace {

TEST(CommandAccess, OwnPagesReachTheDispatcherAndNothingElseRuns) {
  struct Case {
    std::string name;
    bool own_page;
    std::optional<std::string> refusal;
  };
  // A command needs one of the program's own pages and a name outside the plugin ones listed here:
  // plugin:event|listen is refused even from an own page. The refusal repeats the full name.
  const std::vector<Case> cases = {
      {"mail_list_accounts", true, std::nullopt},
      // Unknown names are the dispatcher's to answer as not found.
      {"mail_no_such_command", true, std::nullopt},
      {"mail_list_accounts", false, "Command mail_list_accounts not allowed by ACL"},
      {"plugin:event|listen", true, "Command plugin:event|listen not allowed by ACL"},
      {"plugin:process|restart", true, "Command plugin:process|restart not allowed by ACL"},
      {"plugin:window-state|save_window_state", false,
       "Command plugin:window-state|save_window_state not allowed by ACL"},
  };
  for (const Case& c : cases) EXPECT_EQ(refuse_command(c.name, c.own_page), c.refusal) << c.name;
}

}  // namespace
}  // namespace zx::shell
