// The real program on a virtual display with temporary XDG folders.
#include "shell/support/app_process.hpp"

#include <gtest/gtest.h>

namespace zx::shell {
namespace {

TEST(AppProcess, ShowsTheMainWindow) {
  testing::AppProcess app;
  app.start();
  ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
  EXPECT_TRUE(testing::take_screenshot(app.root() / "main-window.png"));
}

TEST(AppProcess, WithoutADisplayExitsWithOneAndNamesTheRuntime) {
  testing::AppProcess app;
  app.set_env("DISPLAY", "");
  app.set_env("WAYLAND_DISPLAY", "");
  const testing::Finished finished = app.run_to_end();
  EXPECT_EQ(finished.exit_code, 1);
  EXPECT_NE(finished.standard_error.find("Zerbanix Mail ne peut pas démarrer car WebKitGTK"),
            std::string::npos)
      << finished.standard_error;
}

}  // namespace
}  // namespace zx::shell
