#pragma once
// The mail settings (one JSON text in the store) and the change request of the settings command.
// Values are not checked here: the allowed words and ranges are applied when a patch is merged.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/reader.hpp"

namespace zx::mail {

struct AppSettingsDto {
  std::string density;  // "comfortable" or "compact"
  std::uint32_t undo_send_secs = 0;
  std::uint32_t sync_window_days = 0;
  std::string kelvo_mode;            // "auto", "local" or "cloud"
  std::string remote_images_policy;  // "block_all" or "trusted_contacts"
  std::optional<std::string> kelvo_local_dir;
  bool close_to_tray = false;

  bool operator==(const AppSettingsDto&) const = default;
};

// Each key without a value asks for no change of it.
struct AppSettingsPatch {
  std::optional<std::string> density;
  std::optional<std::uint32_t> undo_send_secs;
  std::optional<std::uint32_t> sync_window_days;
  std::optional<std::string> kelvo_mode;
  std::optional<std::string> remote_images_policy;
  std::optional<std::string> kelvo_local_dir;  // a blank text clears the folder when merged
  std::optional<bool> close_to_tray;

  bool operator==(const AppSettingsPatch&) const = default;
};

// "comfortable", 5 s, 90 days, "auto", "block_all", no intake folder, close to tray.
AppSettingsDto default_mail_settings();

std::string serialize_app_settings_dto(const AppSettingsDto& settings);

// The stored text. A document without `close_to_tray` reads as false, not as the default.
core::json::Read<AppSettingsDto> parse_app_settings_json(std::string_view text);

// The `patch` argument: an object, or an array of exactly seven values; null means "no change".
core::json::Read<AppSettingsPatch> read_app_settings_patch_arg(const core::json::Node& value);

}  // namespace zx::mail
