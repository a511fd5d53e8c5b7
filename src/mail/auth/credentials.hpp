#pragma once
// The secret of each mail account, kept in the vault under "acct:{account_id}" as the JSON form of a
// stored credential. This layer checks the account id, converts between the stored record and the
// in-memory credential, and reduces vault errors to the few kinds callers report.
//
// No lock of its own: the vault's lock makes each call atomic; a load followed by a save is not.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/vault.hpp"
#include "mail/records/stored_credential.hpp"

namespace zx::mail {

// An account's password or OAuth2 tokens in memory; the same variants and fields as the stored form,
// whose texts wipe themselves when released.
using AccountCredential = StoredCredentialWire;

struct CredentialStoreError {
  enum class Kind { InvalidAccountId, CorruptedOrTampered, StorageIo, LockPoisoned };
  Kind kind;
  std::string text;  // StorageIo: the vault error's text

  bool operator==(const CredentialStoreError&) const = default;
};

// Account ids: 1 to 128 bytes of A-Z a-z 0-9 - . : @ _.
bool is_valid_account_id(std::string_view account_id);

// "acct:" + the account id.
std::string credential_vault_key(std::string_view account_id);

CredentialStoreError credential_store_error_from_vault(const core::VaultError& error);

// "InvalidAccountId", "CorruptedOrTampered", "StorageIo(\"...\")" or "LockPoisoned", as shown inside
// French messages.
std::string fmt_credential_store_error_debug(const CredentialStoreError& error);

// The account's credential; none when it has no entry.
std::expected<std::optional<AccountCredential>, CredentialStoreError> load_credential(
    const core::Vault& vault, std::string_view account_id);

// Replaces the account's entry as a whole. The credential is consumed and wiped whatever the outcome.
// A secret that is not valid UTF-8 is refused (StorageIo), never stored altered.
std::expected<void, CredentialStoreError> save_credential(const core::Vault& vault,
                                                          std::string_view account_id,
                                                          AccountCredential&& credential);

// True when an entry existed and was removed; the vault file is rewritten only then.
std::expected<bool, CredentialStoreError> delete_credential(const core::Vault& vault,
                                                            std::string_view account_id);

}  // namespace zx::mail
