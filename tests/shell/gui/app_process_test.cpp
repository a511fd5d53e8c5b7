// The real program on a virtual display with temporary XDG folders.
#include "shell/support/app_process.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "shell/window_state.hpp"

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

TEST(AppProcess, DataFolderThatCannotBeMadeEndsTheSetupWithCode101) {
  testing::AppProcess app;
  const std::filesystem::path blocker = app.root() / "not-a-folder";
  std::ofstream(blocker) << "x";
  app.set_env("XDG_DATA_HOME", blocker.string());
  const testing::Finished finished = app.run_to_end();
  EXPECT_EQ(finished.exit_code, 101);
  EXPECT_NE(finished.standard_error.find("Failed to setup app: error encountered during setup hook: "
                                         "Creation du dossier de donnees Mail impossible : "),
            std::string::npos)
      << finished.standard_error;
}

TEST(AppProcess, WindowStateSurvivesARestart) {
  testing::AppProcess app;
  const std::filesystem::path file =
      app.root() / "config" / "ch.ostrelane.zerbanix.mail" / ".window-state.json";
  const WindowGeometry saved{.x = 40, .y = 30, .width = 1000, .height = 700, .maximized = false};
  ASSERT_TRUE(save_window_states(file, {{"main", saved}}));
  for (int run = 0; run < 2; ++run) {
    app.start();
    ASSERT_TRUE(testing::wait_for_window("Zerbanix Mail"));
    const std::string info = testing::window_info("Zerbanix Mail");
    EXPECT_NE(info.find("Width: 1000"), std::string::npos) << info;
    EXPECT_NE(info.find("Height: 700"), std::string::npos) << info;
    EXPECT_EQ(app.stop(), 0);
    EXPECT_EQ(load_window_states(file).at("main"), saved) << "run " << run;
  }
}

}  // namespace
}  // namespace zx::shell
