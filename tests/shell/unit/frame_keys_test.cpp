/*
 * Checks which key presses are turned into JSON for the page and what that JSON says. It is parsed
 * before the comparison, so spacing and member order do not matter, but a missing or additional
 * field fails.
 */
#include "shell/frame_keys.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace zx::shell {
namespace {

// state is what goes in; ctrl and shift are what the JSON must report, both false unless a row
// says otherwise.
struct Case {
  guint keyval;
  GdkModifierType state;
  std::optional<std::string> key;  // nothing: the page does not get the key
  bool ctrl = false;
  bool shift = false;
};

TEST(FrameKeys, HandsThePagePrintableKeysAndEscapeWithTheirModifiers) {
  const auto ctrl = GDK_CONTROL_MASK;
  const auto ctrl_shift = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
  // Ctrl does not decide whether a key is handed over: Ctrl+K passes, while Return and a lone Ctrl
  // do not.
  const std::vector<Case> cases = {
      {GDK_KEY_j, {}, "j"},
      {GDK_KEY_J, GDK_SHIFT_MASK, "J", false, true},
      {GDK_KEY_k, ctrl, "k", true},
      {GDK_KEY_R, ctrl_shift, "R", true, true},
      {GDK_KEY_slash, {}, "/"},
      {GDK_KEY_question, GDK_SHIFT_MASK, "?", false, true},
      {GDK_KEY_eacute, {}, "é"},
      {GDK_KEY_Escape, {}, "Escape"},
      {GDK_KEY_Return, ctrl, std::nullopt},
      {GDK_KEY_Down, {}, std::nullopt},
      {GDK_KEY_Tab, {}, std::nullopt},
      {GDK_KEY_Control_L, ctrl, std::nullopt},
      {GDK_KEY_F5, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyval);
    const std::optional<std::string> json = page_key_event_json(c.keyval, c.state);
    // Stops on a mismatch, so that c.key is known to hold a value when it is read below.
    ASSERT_EQ(json.has_value(), c.key.has_value());
    if (!json) continue;
    const nlohmann::json init = nlohmann::json::parse(*json);
    EXPECT_EQ(init, (nlohmann::json{{"key", *c.key},
                                    {"ctrlKey", c.ctrl},
                                    {"shiftKey", c.shift},
                                    {"altKey", false},
                                    {"metaKey", false}}));
  }
}

}  // namespace
}  // namespace zx::shell
