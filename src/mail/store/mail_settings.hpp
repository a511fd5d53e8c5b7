#pragma once
// The mail settings: one JSON document in `app_settings` under "mail_settings". Reads fall back to the
// defaults (as a whole) when nothing valid is stored; a patch is merged key by key with the accepted
// words and limits. Same conventions as accounts.hpp.
#include "mail/records/app_settings.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

StoreResult<AppSettingsDto> get_mail_settings(const MailDb& db);

// Reads, merges and writes under one hold of the lock, so concurrent patches never lose each other's
// change. Answers the settings after the update; the whole document is stored, defaults included.
StoreResult<AppSettingsDto> update_mail_settings(const MailDb& db, const AppSettingsPatch& patch);

// The merge rules: unknown words are ignored, numbers are limited (undo delay at most 30 s, sync window
// 7 to 3650 days), a blank intake folder clears it; a key without a value keeps the current one.
AppSettingsDto merge_settings_patch(AppSettingsDto current, const AppSettingsPatch& patch);

StoreResult<AppSettingsDto> get_mail_settings_locked(core::Connection& connection);

}  // namespace zx::mail
