#pragma once
// The vault's 32-byte master key: kept in the secret store under (service, user) as 44 characters of
// standard base64, or, when that store cannot be used, in a key file next to the vault.
#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/key_store.hpp"
#include "core/vault_error.hpp"
#include "core/vault_files.hpp"

namespace zx::core {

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

}  // namespace zx::core
