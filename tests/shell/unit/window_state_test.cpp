/*
 * Checks that window geometries survive a save and a load, and that the parser drops what it
 * cannot use instead of failing.
 */
#include "shell/window_state.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zx::shell {
namespace {

TEST(WindowState, RoundTripsThroughTheFile) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zx-ws-" + std::to_string(getpid()));
  // Nothing here creates the folder or "app" under it, so the save has to make the missing parents
  // itself.
  const std::filesystem::path file = folder / "app" / ".window-state.json";
  // A negative y and both values of `maximized` must come back as they were saved.
  const WindowStates states = {
      {"main", {.x = 10, .y = -20, .width = 1300, .height = 900, .maximized = true}},
      {"fenetre-2", {.x = 0, .y = 0, .width = 960, .height = 640, .maximized = false}}};
  ASSERT_TRUE(save_window_states(file, states));
  EXPECT_EQ(load_window_states(file), states);
  std::filesystem::remove_all(folder);
}

TEST(WindowState, SkipsWhatCannotBeRead) {
  EXPECT_TRUE(parse_window_states("").empty());
  EXPECT_TRUE(parse_window_states("[1,2]").empty());
  // Each entry after "main" breaks one rule: x as a string, a width of 0, no `maximized`. One bad
  // entry must not cost the good one.
  const WindowStates states =
      parse_window_states(R"({"main":{"x":1,"y":2,"width":800,"height":600,"maximized":false},)"
                          R"("bad-type":{"x":"1","y":2,"width":800,"height":600,"maximized":false},)"
                          R"("no-size":{"x":1,"y":2,"width":0,"height":600,"maximized":false},)"
                          R"("missing":{"x":1,"y":2,"width":800,"height":600}})");
  ASSERT_EQ(states.size(), 1u);
  EXPECT_EQ(states.at("main"),
            (WindowGeometry{.x = 1, .y = 2, .width = 800, .height = 600, .maximized = false}));
}

}  // namespace
}  // namespace zx::shell
