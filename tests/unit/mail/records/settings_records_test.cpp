/*
 * Pins the exact JSON forms of the mail settings and of partial updates to them, along with the
 * error texts for bad input. Complete settings are read straight from text, while a patch is read
 * from a node that has already been parsed. Both readers take either an object keyed by field name
 * or an array in field order. The tests share only a constant, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "core/json/node.hpp"
#include "mail/records/app_settings.hpp"

namespace zx::mail {
namespace {

// Compared byte for byte with the writer's output, so the key order, the lack of spaces and the
// explicit null all count.
constexpr std::string_view kDefaults =
    R"({"density":"comfortable","undo_send_secs":5,"sync_window_days":90,"kelvo_mode":"auto",)"
    R"("remote_images_policy":"block_all","kelvo_local_dir":null,"close_to_tray":true})";

TEST(AppSettings, DefaultsWrittenAndReadBack) {
  EXPECT_EQ(serialize_app_settings_dto(default_mail_settings()), kDefaults);
  EXPECT_EQ(parse_app_settings_json(kDefaults).value(), default_mail_settings());
}

TEST(AppSettings, StoredForms) {
  const auto read = [](std::string_view text) { return parse_app_settings_json(text).value(); };
  // Without `close_to_tray` the flag reads false, not as the default.
  const AppSettingsDto no_tray =
      read(R"({"density":"dense","undo_send_secs":0,"sync_window_days":7,"kelvo_mode":"cloud",)"
           R"("remote_images_policy":"trusted_contacts","extra":{"a":[1]}})");
  EXPECT_FALSE(no_tray.close_to_tray);
  EXPECT_EQ(no_tray.density, "dense");
  // The key is absent from the text, yet the writer below spells it out as null: absent and null
  // are the same value here. The unknown `extra` key is skipped with its nested content.
  EXPECT_EQ(no_tray.kelvo_local_dir, std::nullopt);
  EXPECT_TRUE(
      serialize_app_settings_dto(no_tray).ends_with(R"("kelvo_local_dir":null,"close_to_tray":false})"));

  // Array form, matched by position. Six elements are enough because only the last,
  // `close_to_tray`, is left out, and it reads false as in the object form.
  const AppSettingsDto positional = read(R"( ["compact",30,3650,"local","block_all","/srv/in"] )");
  EXPECT_EQ(positional.kelvo_local_dir, "/srv/in");
  EXPECT_FALSE(positional.close_to_tray);
  EXPECT_EQ(read(R"(["compact",1,2,"auto","block_all",null,true])").undo_send_secs, 1u);
}

TEST(AppSettings, StoredErrors) {
  // Left open and without `undo_send_secs`, so that each case can append its own value and closing
  // brace.
  const std::string head = R"({"density":"comfortable","sync_window_days":90,"kelvo_mode":"auto",)"
                           R"("remote_images_policy":"block_all",)";
  struct Case {
    std::string text, error;
  };
  // 4294967296 is 2^32, one more than a u32 holds. A repeated key is refused even when both values
  // agree, and `close_to_tray` may be absent but not null.
  const Case cases[] = {
      {head + R"("undo_send_secs":-1})", "invalid value: integer `-1`, expected u32"},
      {head + R"("undo_send_secs":4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {head + R"("undo_send_secs":5.5})", "invalid type: floating point `5.5`, expected u32"},
      {head + R"("undo_send_secs":5,"close_to_tray":null})", "invalid type: null, expected a boolean"},
      {head + R"("undo_send_secs":5,"undo_send_secs":5})", "duplicate field `undo_send_secs`"},
      {head + R"("undo_send_secs":5} {})", "trailing characters"},
      {head + R"("undo_send_secs":5}x)", "trailing characters"},
      {R"({"Density":"compact","undo_send_secs":5,"sync_window_days":90,"kelvo_mode":"auto",)"
       R"("remote_images_policy":"block_all"})",
       "missing field `density`"},
      {R"({})", "missing field `density`"},
      {R"(["compact",5,90,"auto"])", "invalid length 4, expected struct AppSettingsDto with 7 elements"},
      {R"(["compact",5,90,"auto","block_all",null,true,1])", "trailing characters"},
  };
  for (const auto& c : cases) {
    auto read = parse_app_settings_json(c.text);
    // A text that parses turns into "ok", which matches no expected error, so the case fails with
    // its input printed.
    EXPECT_EQ(read ? std::string("ok") : read.error(), c.error) << c.text;
  }
}

TEST(AppSettingsPatch, ReadsExactlyItsKeys) {
  const auto patch = [](std::string_view text) {
    return read_app_settings_patch_arg(core::json::from_json_value(nlohmann::json::parse(text)));
  };
  EXPECT_EQ(patch("{}").value(), AppSettingsPatch{});
  // For a patch, null means the same as an absent key: leave the field alone. Unknown keys such as
  // `legacy` are ignored.
  EXPECT_EQ(patch(R"({"density":null,"undo_send_secs":null,"sync_window_days":null,"kelvo_mode":null,)"
                  R"("remote_images_policy":null,"kelvo_local_dir":null,"close_to_tray":null,"legacy":5})")
                .value(),
            AppSettingsPatch{});
  // False and a single space are real values, distinct from unset, and the space is not trimmed.
  AppSettingsPatch some;
  some.undo_send_secs = 10;
  some.kelvo_local_dir = " ";
  some.close_to_tray = false;
  EXPECT_EQ(patch(R"({"undo_send_secs":10,"kelvo_local_dir":" ","close_to_tray":false})").value(), some);
  EXPECT_EQ(patch(R"([null,10,null,null,null," ",false])").value(), some);

  struct Case {
    std::string_view text, error;
  };
  // The array form of a patch needs exactly seven elements: unlike stored settings, it cannot drop
  // the last one.
  const Case cases[] = {
      {R"({"density":"compact","undo_send_secs":"10"})", "invalid type: string \"10\", expected u32"},
      {R"({"close_to_tray":1})", "invalid type: integer `1`, expected a boolean"},
      {R"([null,null,null,null,null,null])",
       "invalid length 6, expected struct AppSettingsPatch with 7 elements"},
      {R"([null,null,null,null,null,null,null,null])", "invalid length 8, expected fewer elements in array"},
      {R"("compact")", "invalid type: string \"compact\", expected struct AppSettingsPatch"},
  };
  for (const auto& c : cases) EXPECT_EQ(patch(c.text).error(), c.error) << c.text;
}

}  // namespace
}  // namespace zx::mail
