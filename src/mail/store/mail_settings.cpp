/*
 * Loads the settings document from its `app_settings` row, merges patches into it and writes it
 * back whole. Reading and updating share `get_mail_settings_locked`, which expects the caller to
 * hold the database lock, while the merge itself touches no database.
 */
#include "mail/store/mail_settings.hpp"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/clock.hpp"
#include "core/text.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// The comparison is exact, so "Compact" does not match "compact" and the current word stays.
void replace_if_one_of(std::string& current, const std::optional<std::string>& given,
                       std::initializer_list<std::string_view> accepted) {
  if (given && std::find(accepted.begin(), accepted.end(), *given) != accepted.end()) current = *given;
}

}  // namespace

AppSettingsDto merge_settings_patch(AppSettingsDto current, const AppSettingsPatch& patch) {
  replace_if_one_of(current.density, patch.density, {"compact", "comfortable"});
  // Only an upper limit: 45 becomes 30, while 0 stays 0.
  if (patch.undo_send_secs) current.undo_send_secs = std::min<std::uint32_t>(*patch.undo_send_secs, 30);
  // Limited on both sides: 3 becomes 7 and 5000 becomes 3650.
  if (patch.sync_window_days)
    current.sync_window_days = std::clamp<std::uint32_t>(*patch.sync_window_days, 7, 3650);
  replace_if_one_of(current.kelvo_mode, patch.kelvo_mode, {"auto", "local", "cloud"});
  replace_if_one_of(current.remote_images_policy, patch.remote_images_policy,
                    {"block_all", "trusted_contacts"});
  // A key that is absent leaves the folder alone; one that is present but blank after trimming
  // removes it.
  if (patch.kelvo_local_dir) {
    const std::string_view dir = core::trim(*patch.kelvo_local_dir);
    current.kelvo_local_dir = dir.empty() ? std::nullopt : std::optional<std::string>(dir);
  }
  if (patch.close_to_tray) current.close_to_tray = *patch.close_to_tray;
  return current;
}

// Tells three cases apart: a failed query is an error, while no row and a document that does not
// parse both answer the defaults.
StoreResult<AppSettingsDto> get_mail_settings_locked(Connection& connection) {
  auto stored = query_row(connection, "SELECT value_json FROM app_settings WHERE key = 'mail_settings'",
                          [](core::RowReader& row) { return row.text(0); });
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return default_mail_settings();
  // A damaged document never blocks the program: it reads as the defaults until the next update.
  auto settings = parse_app_settings_json(**stored);
  return settings ? std::move(*settings) : default_mail_settings();
}

StoreResult<AppSettingsDto> get_mail_settings(const MailDb& db) {
  return with_mail_db(db, get_mail_settings_locked);
}

StoreResult<AppSettingsDto> update_mail_settings(const MailDb& db, const AppSettingsPatch& patch) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<AppSettingsDto> {
    // The locked form is required here: `get_mail_settings` would take the same non-re-entrant
    // mutex again.
    auto current = get_mail_settings_locked(c);
    if (!current) return current;
    AppSettingsDto merged = merge_settings_patch(std::move(*current), patch);
    // The first update inserts the row and later ones overwrite it, which relies on `key` being
    // unique.
    auto written = execute(
        c,
        "INSERT INTO app_settings (key, value_json, updated_at) VALUES ('mail_settings', ?1, ?2)"
        " ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json, updated_at = excluded.updated_at",
        serialize_app_settings_dto(merged), now);
    if (!written) return std::unexpected(written.error());
    return merged;
  });
}

}  // namespace zx::mail
