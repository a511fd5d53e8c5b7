/*
 * Reads and changes where hand-offs go: the intake folder, kept in the mail settings of the active
 * database, and the cloud token, kept in the vault. set_kelvo_config and pick_kelvo_folder write
 * first and then answer through get_kelvo_config, so the caller sees what the stores hold and not
 * an echo of its input. Storing a folder does not test that it exists; resolve_intake_dir does so
 * each time it is called, since a drive can come and go in between.
 */
#include "mail/kelvo/kelvo_config.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <system_error>

#include "core/text.hpp"
#include "mail/kelvo/kelvo_intake.hpp"
#include "mail/store/mail_settings.hpp"

namespace zx::mail {
namespace {

namespace fs = std::filesystem;

CommandError vault_failure(std::string_view what, const CredentialStoreError& error) {
  return internal_error(fmt::format("{} : {}", what, fmt_credential_store_error_debug(error)));
}

std::expected<void, CommandError> store_intake_dir(const MailState& state, std::string text) {
  AppSettingsPatch patch;
  patch.kelvo_local_dir = std::move(text);
  if (auto merged = update_mail_settings(state.active_db(), patch); !merged)
    return std::unexpected(internal_error(std::move(merged.error())));
  return {};
}

// Gives text fit for the setting and the French sentences: a name in valid UTF-8 comes back
// unchanged, another is rebuilt code point by code point.
std::string lossy_text(const fs::path& path) {
  const std::string& native = path.native();
  if (core::is_valid_utf8(native)) return native;
  std::string out;
  for (std::size_t pos = 0; pos < native.size();) core::append_utf8(out, core::next_code_point(native, pos));
  return out;
}

// Why `folder` cannot take a hand-off, none when it can.
std::optional<std::string_view> why_unusable(const fs::path& folder) {
  // A relative path would be read from wherever the program was started.
  if (!folder.is_absolute()) return "chemin relatif";
  std::error_code ec;
  // This overload reports through ec instead of throwing. ec is not read because a status that
  // could not be determined is no directory, so one of the next two tests refuses the folder.
  const fs::file_status status = fs::status(folder, ec);
  if (!fs::exists(status)) return "introuvable";
  if (!fs::is_directory(status)) return "ce n'est pas un dossier";
  return std::nullopt;
}

// The folder named by `text` once trimmed (blank: none configured), or why it cannot be used.
std::expected<std::optional<fs::path>, UnresolvedIntakeDir> configured_folder(std::string_view text) {
  const std::string_view trimmed = core::trim(text);
  // An empty optional inside a success: nothing configured is no error.
  if (trimmed.empty()) return std::nullopt;
  const fs::path folder(trimmed);
  if (const auto why = why_unusable(folder)) {
    return std::unexpected(UnresolvedIntakeDir{unusable_intake_folder_text(lossy_text(folder), *why)});
  }
  return folder;
}

fs::path absolute_or_as_given(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec);
  return ec ? path : absolute;
}

}  // namespace

std::expected<std::optional<core::SecretString>, CredentialStoreError> load_kelvo_cloud_token(
    const core::Vault& vault) {
  auto token = core::vault_get(vault, kKelvoCloudTokenKey);
  if (!token) return std::unexpected(credential_store_error_from_vault(token.error()));
  if (!*token) return std::optional<core::SecretString>{};
  return std::optional<core::SecretString>{core::SecretString(std::move(**token))};
}

std::expected<void, CredentialStoreError> save_kelvo_cloud_token(const core::Vault& vault,
                                                                 std::string_view token) {
  if (auto stored = core::vault_put(vault, kKelvoCloudTokenKey, token); !stored)
    return std::unexpected(credential_store_error_from_vault(stored.error()));
  return {};
}

std::expected<KelvoConfigDto, CommandError> get_kelvo_config(const MailState& state) {
  auto settings = get_mail_settings(state.active_db());
  if (!settings) return std::unexpected(internal_error(std::move(settings.error())));
  auto token = load_kelvo_cloud_token(state.vault());
  if (!token) return std::unexpected(vault_failure("Lecture du coffre Kelvo Cloud echouee", token.error()));
  // The answer tells only whether there is a token, not what it is. A stored empty one counts as
  // none.
  const bool has_token = token->has_value() && !(*token)->empty();
  return KelvoConfigDto{.kelvo_local_dir = std::move(settings->kelvo_local_dir),
                        .has_cloud_token = has_token};
}

std::expected<KelvoConfigDto, CommandError> set_kelvo_config(
    MailState& state, const std::optional<std::string>& kelvo_local_dir,
    const std::optional<std::string>& kelvo_cloud_token) {
  // An absent folder leaves the setting alone, a blank one is stored as empty text. The folder is
  // stored before the token, so it stays changed when the vault then fails.
  if (kelvo_local_dir) {
    const std::string trimmed(core::trim(*kelvo_local_dir));
    if (has_parent_component(trimmed)) {
      return std::unexpected(command_error_from_strs(
          kValidation, "Chemin de dossier Kelvo invalide (traversee '..' interdite).", false));
    }
    if (auto stored = store_intake_dir(state, trimmed); !stored)
      return std::unexpected(std::move(stored.error()));
  }
  if (kelvo_cloud_token) {
    const core::SecretString trimmed{std::string(core::trim(*kelvo_cloud_token))};
    // A blank token is skipped without an error, and the one stored before stays.
    if (!trimmed.empty()) {
      if (auto saved = save_kelvo_cloud_token(state.vault(), trimmed.view()); !saved)
        return std::unexpected(vault_failure("Enregistrement du jeton Kelvo Cloud echoue", saved.error()));
    }
  }
  return get_kelvo_config(state);
}

std::expected<KelvoConfigDto, CommandError> pick_kelvo_folder(MailState& state, AppHandle& app) {
  auto answer = app.pick_intake_folder_dialog();
  if (!answer)
    return std::unexpected(internal_error(fmt::format("Dialogue dossier interrompu : {}", answer.error())));
  if (!answer->has_value()) return get_kelvo_config(state);
  const fs::path chosen = absolute_or_as_given(fs::path(**answer));
  // The allow-list gets the path itself, the setting its text form.
  state.remember_picked_path(PickedKind::Folder, chosen);
  if (auto stored = store_intake_dir(state, lossy_text(chosen)); !stored)
    return std::unexpected(std::move(stored.error()));
  return get_kelvo_config(state);
}

std::expected<std::optional<fs::path>, UnresolvedIntakeDir> resolve_intake_dir(
    const std::optional<std::string>& kelvo_local_dir) {
  // A setting that is not blank decides alone: if its folder is unusable, that error is returned
  // and the environment is not tried.
  if (kelvo_local_dir && !core::is_blank(*kelvo_local_dir)) return configured_folder(*kelvo_local_dir);
  const char* from_env = std::getenv(kKelvoIntakeDirVariable);
  if (from_env == nullptr) return std::nullopt;
  // Passed over, it would send the files to the default folder instead of the one meant.
  if (!core::is_valid_utf8(from_env)) {
    return std::unexpected(
        UnresolvedIntakeDir{unusable_intake_folder_text(lossy_text(fs::path(from_env)), "nom illisible")});
  }
  return configured_folder(from_env);
}

bool has_parent_component(std::string_view text) {
  std::size_t start = 0;
  // For "a/../b" the components are "a" at 0 and ".." at 2, which answers true; "a..b" is a single
  // component and passes. After a trailing separator start equals size(), still a valid start for
  // substr; after the last component it is size() + 1, which ends the loop.
  while (start <= text.size()) {
    // When no separator is left, min cuts npos down to size(), so the last component needs no case
    // of its own.
    const std::size_t end = std::min(text.find_first_of("/\\", start), text.size());
    if (text.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace zx::mail
