/*
 * Loading, saving and deleting follow the same path: check the account id, build the vault key,
 * call the vault, then translate its error. The check comes first so that a malformed id is
 * refused before the vault is touched. Saving also checks that the secrets are text before turning
 * them into JSON. A single mapping function reduces vault errors, so the three operations report
 * failures alike.
 */
#include "mail/auth/credentials.hpp"

#include <algorithm>

#include "core/text.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kMaxAccountIdBytes = 128;

// Used for the local check and for the vault's own InvalidKey, so callers see one kind for both.
CredentialStoreError invalid_account_id() {
  return {CredentialStoreError::Kind::InvalidAccountId, {}};
}

// Has to run before serialisation, because JSON text must be valid Unicode. For OAuth2 both tokens
// must pass; an empty one does, as an empty text is valid UTF-8.
bool secrets_are_text(const AccountCredential& credential) {
  if (const auto* password = std::get_if<PasswordCredential>(&credential)) {
    return core::is_valid_utf8(password->password.view());
  }
  const auto& oauth = std::get<OAuth2Credential>(credential);
  return core::is_valid_utf8(oauth.access_token.view()) && core::is_valid_utf8(oauth.refresh_token.view());
}

}  // namespace

// Compares bytes with explicit ranges, so the locale has no influence and bytes of non-ASCII
// letters are refused. The limit is inclusive: 128 bytes pass, 129 do not, and "a b" fails on the
// space.
bool is_valid_account_id(std::string_view account_id) {
  if (account_id.empty() || account_id.size() > kMaxAccountIdBytes) return false;
  return std::all_of(account_id.begin(), account_id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '@' || c == '_';
  });
}

// Does not check the id; the callers in this layer do so first. The id "work-1" gives
// "acct:work-1".
std::string credential_vault_key(std::string_view account_id) {
  return "acct:" + std::string(account_id);
}

// Three vault kinds have a counterpart here. The rest become StorageIo, the one kind that carries
// the vault's text, so the detail still reaches the message.
CredentialStoreError credential_store_error_from_vault(const core::VaultError& error) {
  switch (error.kind) {
    case core::VaultError::Kind::InvalidKey:
      return invalid_account_id();
    case core::VaultError::Kind::Corrupted:
      return {CredentialStoreError::Kind::CorruptedOrTampered, {}};
    case core::VaultError::Kind::LockPoisoned:
      return {CredentialStoreError::Kind::LockPoisoned, {}};
    case core::VaultError::Kind::Crypto:
    case core::VaultError::Kind::Serialization:
    case core::VaultError::Kind::CredentialStore:
    case core::VaultError::Kind::File:
      break;
  }
  return {CredentialStoreError::Kind::StorageIo, core::fmt_vault_error(error)};
}

std::string fmt_credential_store_error_debug(const CredentialStoreError& error) {
  switch (error.kind) {
    case CredentialStoreError::Kind::InvalidAccountId:
      return "InvalidAccountId";
    case CredentialStoreError::Kind::CorruptedOrTampered:
      return "CorruptedOrTampered";
    case CredentialStoreError::Kind::StorageIo:
      return "StorageIo(" + core::debug_quoted(error.text) + ")";
    case CredentialStoreError::Kind::LockPoisoned:
      return "LockPoisoned";
  }
  // Reached only for a value outside the four enumerators.
  return "StorageIo(" + core::debug_quoted(error.text) + ")";
}

// Three outcomes to tell apart: an error, an empty optional when the account has no entry, and the
// credential. A caller has to test both levels before using the value.
std::expected<std::optional<AccountCredential>, CredentialStoreError> load_credential(
    const core::Vault& vault, std::string_view account_id) {
  if (!is_valid_account_id(account_id)) return std::unexpected(invalid_account_id());
  auto record = core::vault_get_json<StoredCredentialWire>(vault, credential_vault_key(account_id),
                                                           parse_stored_credential_json);
  if (!record) return std::unexpected(credential_store_error_from_vault(record.error()));
  return std::move(*record);
}

std::expected<void, CredentialStoreError> save_credential(const core::Vault& vault,
                                                          std::string_view account_id,
                                                          AccountCredential&& credential) {
  // Taken over here, so the caller's copy is released (and wiped) whatever happens below.
  const AccountCredential owned = std::move(credential);
  if (!is_valid_account_id(account_id)) return std::unexpected(invalid_account_id());
  // Goes through the vault error mapping as a serialization error, and so reaches callers as
  // StorageIo with this text.
  if (!secrets_are_text(owned)) {
    return std::unexpected(credential_store_error_from_vault(
        core::VaultError::serialization("secret qui n'est pas du texte UTF-8")));
  }
  // The JSON form contains the secrets in clear, so it is held in a SecretString too. It must live
  // until vault_put returns, which reads it through a view.
  const core::SecretString text = serialize_stored_credential(owned);
  if (auto stored = core::vault_put(vault, credential_vault_key(account_id), text.view()); !stored) {
    return std::unexpected(credential_store_error_from_vault(stored.error()));
  }
  return {};
}

std::expected<bool, CredentialStoreError> delete_credential(const core::Vault& vault,
                                                            std::string_view account_id) {
  if (!is_valid_account_id(account_id)) return std::unexpected(invalid_account_id());
  auto removed = core::vault_delete(vault, credential_vault_key(account_id));
  if (!removed) return std::unexpected(credential_store_error_from_vault(removed.error()));
  // Passes on the vault's answer: an account without an entry gives false, not an error.
  return *removed;
}

}  // namespace zx::mail
