/*
 * Supplies the starting mail settings, writes settings as compact JSON, and reads back both the
 * stored text and a change request. Both readers run on a static field table that names the key,
 * the member it fills and what happens when the key is absent. They differ there: the settings
 * reader requires most keys, while the patch reader keeps an absent key as an empty optional.
 */
#include "mail/records/app_settings.hpp"

#include <array>

#include "core/json/writer.hpp"

namespace zx::mail {

using core::json::Field;

AppSettingsDto default_mail_settings() {
  // A default-constructed AppSettingsDto holds empty words, zero numbers and close_to_tray false,
  // so fresh settings have to start from this function and not from the bare struct.
  return AppSettingsDto{.density = "comfortable",
                        .undo_send_secs = 5,
                        .sync_window_days = 90,
                        .kelvo_mode = "auto",
                        .remote_images_policy = "block_all",
                        .kelvo_local_dir = std::nullopt,
                        .close_to_tray = true};
}

// Writes all seven keys each time, in the order of the reader's table. An unset folder becomes
// null, which the reader takes the same way as a missing key.
std::string serialize_app_settings_dto(const AppSettingsDto& s) {
  return core::json::write_compact(
      core::json::Ordered{{"density", s.density},
                          {"undo_send_secs", s.undo_send_secs},
                          {"sync_window_days", s.sync_window_days},
                          {"kelvo_mode", s.kelvo_mode},
                          {"remote_images_policy", s.remote_images_policy},
                          {"kelvo_local_dir", core::json::or_null(s.kelvo_local_dir)},
                          {"close_to_tray", s.close_to_tray}});
}

core::json::Read<AppSettingsDto> parse_app_settings_json(std::string_view text) {
  using S = AppSettingsDto;
  // The order here is also the order of values in the array form, so moving an entry changes how
  // arrays are read. The first five keys are required; the last two run their callback when
  // absent.
  static const std::array<Field<S>, 7> kFields = {
      core::json::string_field("density", &S::density),
      core::json::integer_field("undo_send_secs", &S::undo_send_secs),
      core::json::integer_field("sync_window_days", &S::sync_window_days),
      core::json::string_field("kelvo_mode", &S::kelvo_mode),
      core::json::string_field("remote_images_policy", &S::remote_images_policy),
      core::json::optional_field(
          core::json::optional_string_field("kelvo_local_dir", &S::kelvo_local_dir),
          [](S& s) { s.kelvo_local_dir.reset(); }, /*in_array=*/true),
      core::json::optional_field(
          core::json::bool_field("close_to_tray", &S::close_to_tray), [](S& s) { s.close_to_tray = false; },
          /*in_array=*/true),
  };
  // The lambda can use kFields without a capture because the table is static.
  return core::json::read_text(
      text, [](const core::json::Node& n) { return core::json::read_record(n, "AppSettingsDto", kFields); });
}

core::json::Read<AppSettingsPatch> read_app_settings_patch_arg(const core::json::Node& value) {
  using P = AppSettingsPatch;
  // Every key may be absent from the object; the array form must still give all seven positions.
  const auto no_change = [](P&) {};
  // The callback does nothing because the members of a new patch already start as nullopt. So {}
  // and {"density":null} both ask for no change, and {"undo_send_secs":10} sets that member alone.
  static const std::array<Field<P>, 7> kFields = {
      core::json::optional_field(core::json::optional_string_field("density", &P::density), no_change),
      core::json::optional_field(core::json::optional_integer_field("undo_send_secs", &P::undo_send_secs),
                                 no_change),
      core::json::optional_field(core::json::optional_integer_field("sync_window_days", &P::sync_window_days),
                                 no_change),
      core::json::optional_field(core::json::optional_string_field("kelvo_mode", &P::kelvo_mode), no_change),
      core::json::optional_field(
          core::json::optional_string_field("remote_images_policy", &P::remote_images_policy), no_change),
      core::json::optional_field(core::json::optional_string_field("kelvo_local_dir", &P::kelvo_local_dir),
                                 no_change),
      core::json::optional_field(core::json::optional_bool_field("close_to_tray", &P::close_to_tray),
                                 no_change),
  };
  return core::json::read_record(value, "AppSettingsPatch", kFields);
}

}  // namespace zx::mail
