#pragma once
// The credential vault: a small map of secret texts (account credentials under "acct:{id}", the
// cloud token of the document bridge) in one file sealed with ChaCha20-Poly1305 under a 32-byte master
// key. Nothing is cached: every operation decrypts the whole file, and every change re-seals it with
// a fresh nonce and replaces it atomically; decrypted values are wiped before an operation returns.
//
// Thread safety: one Vault is shared by every thread; its lock serialises all entry operations, so a
// read-modify-write never loses another writer's entry. The lock is held across file I/O and the
// cipher, never while calling out. A fault inside an operation poisons the vault for the rest of the
// process (LockPoisoned). There is no locking between processes: one instance runs per user.
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/key_store.hpp"
#include "core/master_key.hpp"
#include "core/vault_error.hpp"
#include "core/vault_files.hpp"

namespace zx::core {

inline constexpr const char* kVaultFileName = "vault.zxvlt";
inline constexpr const char* kVaultFallbackKeyFileName = ".vault-master-fallback.key";
inline constexpr std::size_t kVaultMagicSize = 8;
inline constexpr std::size_t kVaultNonceSize = 12;
// Magic, nonce and tag around an empty ciphertext.
inline constexpr std::size_t kVaultMinimumFileSize = 36;

class Vault {
 public:
  Vault(Vault&&) noexcept;
  Vault& operator=(Vault&&) noexcept;
  ~Vault();

  const std::string& name() const;
  const std::filesystem::path& file_path() const;

 private:
  struct State;
  explicit Vault(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;

  friend std::expected<Vault, VaultError> open_vault(std::string_view, const std::filesystem::path&,
                                                     KeyStore&, AtomicWriter);
  friend struct VaultAccess;
};

// Opens the vault `name` in `folder`: loads the master key from the system's Secret Service, or from
// the key file ".vault-master-fallback.key" in `folder` when the service cannot be used (creating the
// key on first use). Does not read or create the vault file.
std::expected<Vault, VaultError> open_vault(std::string_view name, const std::filesystem::path& folder);

// The same with an explicit key store and file writer (tests).
std::expected<Vault, VaultError> open_vault(std::string_view name, const std::filesystem::path& folder,
                                            KeyStore& key_store,
                                            AtomicWriter writer = default_atomic_writer());

// Entry keys: 1 to 160 bytes of A-Z a-z 0-9 - . : @ _.
bool is_valid_vault_key(std::string_view key);

// The value under `key`, or none. The caller wipes the returned text.
std::expected<std::optional<std::string>, VaultError> vault_get(const Vault& vault, std::string_view key);

// Stores or replaces the value (which must be valid UTF-8) and rewrites the file.
std::expected<void, VaultError> vault_put(const Vault& vault, std::string_view key, std::string_view value);

// Removes the entry; true when it existed. The file is rewritten only then.
std::expected<bool, VaultError> vault_delete(const Vault& vault, std::string_view key);

// The file bytes of `plaintext` sealed under `key`, `nonce` and the vault name: magic, nonce,
// ciphertext and tag. Exposed so the format can be checked against a fixed nonce.
std::optional<std::vector<unsigned char>> seal_vault_bytes(
    const MasterKey& key, std::string_view vault_name, std::span<const unsigned char, kVaultNonceSize> nonce,
    std::string_view plaintext);

// `vault_get`, then the value read as a record by `parse` (a text -> expected<T, reader error>); none
// when the key is absent; a value that does not read gives Serialization with the reader's text. The
// value text is wiped after parsing.
template <class T, class Parse>
std::expected<std::optional<T>, VaultError> vault_get_json(const Vault& vault, std::string_view key,
                                                           Parse&& parse) {
  auto text = vault_get(vault, key);
  if (!text) return std::unexpected(std::move(text.error()));
  if (!*text) return std::optional<T>{};
  auto record = parse(std::string_view(**text));
  wipe(**text);
  if (!record) return std::unexpected(VaultError::serialization(std::string(record.error())));
  return std::optional<T>{std::move(*record)};
}

}  // namespace zx::core
