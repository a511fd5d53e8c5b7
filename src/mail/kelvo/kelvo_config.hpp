#pragma once
// The bridge's configuration: where a hand-off goes is decided from the `kelvo_mode` setting (written
// only by the general settings merge), the intake folder setting `kelvo_local_dir` of the active
// database, the environment's ZERBANIX_KELVO_INTAKE_DIR, and the cloud token in the vault under
// "kelvo:cloud_token".
//
// Only the folder dialog puts a folder on the allow-list of picked folders; a folder typed in the
// settings is stored as typed and never allowed anything. Each call takes the database, vault and
// picked-path locks one at a time, never two together; concurrent changes are not serialised, the
// last writer wins. The token is wiped from every copy made here.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto.hpp"
#include "core/vault.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/records/command_results.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/command_body.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

inline constexpr std::string_view kKelvoCloudTokenKey = "kelvo:cloud_token";
inline constexpr const char* kKelvoIntakeDirVariable = "ZERBANIX_KELVO_INTAKE_DIR";

// The stored token, none when absent.
std::expected<std::optional<core::SecretString>, CredentialStoreError> load_kelvo_cloud_token(
    const core::Vault& vault);

// Replaces the stored token.
std::expected<void, CredentialStoreError> save_kelvo_cloud_token(const core::Vault& vault,
                                                                 std::string_view token);

// The folder setting as stored and whether a non-empty token is stored.
std::expected<KelvoConfigDto, CommandError> get_kelvo_config(const MailState& state);

// A given folder is trimmed, refused when it holds a ".." component, and stored (blank clears it);
// a given token is trimmed and stored unless blank (no command ever deletes it). Answers the
// configuration after the change.
std::expected<KelvoConfigDto, CommandError> set_kelvo_config(
    MailState& state, const std::optional<std::string>& kelvo_local_dir,
    const std::optional<std::string>& kelvo_cloud_token);

// Asks the user for the folder ("Choisir le dossier Kelvo Cabinet"), allows and stores the choice;
// a cancelled dialog changes nothing. Blocks the calling thread while the dialog is open.
std::expected<KelvoConfigDto, CommandError> pick_kelvo_folder(MailState& state, AppHandle& app);

// A configured intake folder that cannot be used as it stands, and why, in one French sentence that
// names it.
struct UnresolvedIntakeDir {
  std::string text_fr;
};

// The intake folder a hand-off uses: the setting when it is not blank, else the environment's folder
// when that is set and not blank, else none (the hand-off then takes its default). The folder so
// configured must be an existing folder named by an absolute path (links followed), the environment's
// in UTF-8; otherwise it is refused rather than passed over: files meant for a shared drive that is not
// mounted must not land elsewhere. Nothing is created.
std::expected<std::optional<std::filesystem::path>, UnresolvedIntakeDir> resolve_intake_dir(
    const std::optional<std::string>& kelvo_local_dir);

// Whether a "/"- or "\"-separated component of `text` is exactly "..".
bool has_parent_component(std::string_view text);

}  // namespace zx::mail
