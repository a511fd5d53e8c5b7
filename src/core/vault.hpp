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
#include <array>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "core/key_store.hpp"

namespace zx::core {

// The errors of the credential vault. Their texts are shown to users inside longer French messages,
// so no variant ever carries a secret: InvalidKey carries an entry key (a name, never a value).
struct VaultError {
  enum class Kind { InvalidKey, Crypto, Corrupted, Serialization, CredentialStore, File, LockPoisoned };

  Kind kind;
  // InvalidKey: the refused key. Crypto, Serialization, CredentialStore: the cause. File: the text of
  // the file error ("erreur d'entree/sortie : ..."). Empty for the other kinds.
  std::string detail;

  static VaultError invalid_key(std::string key) { return {Kind::InvalidKey, std::move(key)}; }
  static VaultError crypto(std::string text) { return {Kind::Crypto, std::move(text)}; }
  static VaultError corrupted() { return {Kind::Corrupted, {}}; }
  static VaultError serialization(std::string text) { return {Kind::Serialization, std::move(text)}; }
  static VaultError credential_store(std::string text) { return {Kind::CredentialStore, std::move(text)}; }
  static VaultError file(std::string fs_error_text) { return {Kind::File, std::move(fs_error_text)}; }
  static VaultError lock_poisoned() { return {Kind::LockPoisoned, {}}; }
};

inline constexpr const char* kRandomUnavailable = "generation aleatoire OS indisponible";

// "cle de secret invalide : {}", "erreur cryptographique : {}", "coffre corrompu ou altere", ...
std::string fmt_vault_error(const VaultError& error);

// The one source of random bytes for secrets (vault keys and nonces, OAuth2 state and PKCE verifier).
// Unlike `random_fill`, a failing source is reported to the caller, who then writes nothing.
// Fills `out` from the system's cryptographic generator; failure gives
// Crypto("generation aleatoire OS indisponible").
std::expected<void, VaultError> fill_random(std::span<unsigned char> out);

// File access of the vault: reading a whole file, telling an absent file from one that cannot be
// examined, and replacing a file atomically. The writer is a seam so tests can make writes fail.
// Replaces `path` with `bytes` (temporary sibling, then rename), or says why it could not, as the text
// of the file error.
using AtomicWriter = std::function<std::expected<void, std::string>(const std::filesystem::path& path,
                                                                    std::string_view bytes)>;

// The system's atomic file write, creating files with mode 0600.
AtomicWriter default_atomic_writer();

// The whole file; none when it does not exist. A file whose presence cannot be established (for
// example a folder that cannot be searched) is an error, never "absent": a later write would replace
// it. The caller wipes the bytes when they hold a secret.
std::expected<std::optional<std::vector<unsigned char>>, VaultError> read_whole_file(
    const std::filesystem::path& path);

// The vault's 32-byte master key: kept in the secret store under (service, user) as 44 characters of
// standard base64, or, when that store cannot be used, in a key file next to the vault.
inline constexpr std::size_t kMasterKeySize = 32;
inline constexpr const char* kMasterKeyUser = "vault-master-key-v2";

// Key bytes that are wiped when released.
class MasterKey {
 public:
  MasterKey() = default;
  MasterKey(const MasterKey& other) = default;
  MasterKey& operator=(const MasterKey& other) = default;
  ~MasterKey();

  std::array<unsigned char, kMasterKeySize>& bytes() { return bytes_; }
  const std::array<unsigned char, kMasterKeySize>& bytes() const { return bytes_; }

 private:
  std::array<unsigned char, kMasterKeySize> bytes_{};
};

// Trims Unicode white space, then decodes strict standard base64 of exactly 32 bytes; anything else
// is Corrupted.
std::expected<MasterKey, VaultError> decode_master_key(std::string_view text);

// Reads the key file, or creates it (mode 0600) holding `candidate` when given, else a fresh key.
std::expected<MasterKey, VaultError> load_fallback_master_key(const std::filesystem::path& path,
                                                              const AtomicWriter& writer,
                                                              const std::optional<MasterKey>& candidate = {});

// The key from the secret store; a new one is made and stored there when the store holds none and no
// key file exists either. An unreachable store, or one that refuses the new key, sends the search to
// the key file at `fallback_path`; without one that is a CredentialStore error.
std::expected<MasterKey, VaultError> load_master_key(
    KeyStore& store, std::string_view service, std::string_view user,
    const std::optional<std::filesystem::path>& fallback_path, const AtomicWriter& writer);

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
