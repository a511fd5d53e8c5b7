#include "shell/tray_icon.hpp"

#include <gtest/gtest.h>

#include "shell/support/gtk_setup.hpp"

namespace zx::shell {
namespace {

TEST(TrayIcon, UnreadLineFollowsTheTooltip) {
  ASSERT_TRUE(testing::start_gtk());
  TrayIcon tray(0, [](const std::string&) {});
  EXPECT_EQ(tray.tooltip(), "Zerbanix Mail");
  EXPECT_EQ(tray.unread_line(), "Aucun message non lu");
  tray.set_unread_total(1);
  EXPECT_EQ(tray.tooltip(), "Zerbanix Mail (1 message non lu)");
  EXPECT_EQ(tray.unread_line(), "1 message non lu");
  tray.set_unread_total(3);
  EXPECT_EQ(tray.tooltip(), "Zerbanix Mail (3 messages non lus)");
  EXPECT_EQ(tray.unread_line(), "3 messages non lus");
}

}  // namespace
}  // namespace zx::shell
