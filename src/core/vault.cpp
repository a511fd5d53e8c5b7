#include "core/vault.hpp"

#include <algorithm>
#include <mutex>

#include "core/aead.hpp"
#include "core/secret_map.hpp"
#include "core/secret_service_key_store.hpp"
#include "core/secure_random.hpp"
#include "core/text.hpp"

namespace zx::core {
namespace {

constexpr std::array<unsigned char, kVaultMagicSize> kMagic = {'Z', 'X', 'V', 'L', 'T', '0', '2', '\0'};
constexpr std::size_t kMaxKeyBytes = 160;

std::vector<unsigned char> associated_data(std::string_view vault_name) {
  std::vector<unsigned char> aad(kMagic.size() + vault_name.size());
  std::copy(vault_name.begin(), vault_name.end(), std::copy(kMagic.begin(), kMagic.end(), aad.begin()));
  return aad;
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

struct Vault::State {
  std::string name;
  std::filesystem::path file_path;
  MasterKey key;
  AtomicWriter writer;
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex
};

Vault::Vault(std::unique_ptr<State> state) : state_(std::move(state)) {}
Vault::Vault(Vault&&) noexcept = default;
Vault& Vault::operator=(Vault&&) noexcept = default;
Vault::~Vault() = default;
const std::string& Vault::name() const {
  return state_->name;
}
const std::filesystem::path& Vault::file_path() const {
  return state_->file_path;
}

// The file format and the locked entry operations, kept out of the public header.
struct VaultAccess {
  static std::expected<SecretMap, VaultError> read_vault_file(const Vault::State& s) {
    auto file = read_whole_file(s.file_path);
    if (!file) return std::unexpected(file.error());
    if (!*file) return SecretMap{};
    const std::vector<unsigned char>& bytes = **file;
    if (bytes.size() < kVaultMinimumFileSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
      return std::unexpected(VaultError::corrupted());
    }
    const auto nonce = std::span(bytes).subspan<kVaultMagicSize, kVaultNonceSize>();
    const auto sealed = std::span(bytes).subspan(kVaultMagicSize + kVaultNonceSize);
    auto plain = chacha20_poly1305_open(s.key.bytes(), nonce, associated_data(s.name), sealed);
    if (!plain) return std::unexpected(VaultError::corrupted());
    auto map = read_secret_map(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    wipe(*plain);
    if (!map) return std::unexpected(VaultError::corrupted());
    return std::move(*map);
  }

  static std::expected<void, VaultError> write_vault_file(const Vault::State& s, const SecretMap& map) {
    std::string plaintext = write_secret_map(map);
    std::array<unsigned char, kVaultNonceSize> nonce{};
    if (auto ok = fill_random(nonce); !ok) {
      wipe(plaintext);
      return std::unexpected(ok.error());
    }
    auto bytes = seal_vault_bytes(s.key, s.name, nonce, plaintext);
    wipe(plaintext);
    if (!bytes) return std::unexpected(VaultError::crypto("chiffrement AEAD echoue"));
    auto written =
        s.writer(s.file_path, std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!written) return std::unexpected(VaultError::file(std::move(written.error())));
    return {};
  }

  // Runs `operation` on the decrypted map under the lock. A fault inside poisons the vault.
  template <class Result, class Operation>
  static std::expected<Result, VaultError> with_map(const Vault& vault, std::string_view key,
                                                    Operation&& operation) {
    if (!is_valid_vault_key(key)) return std::unexpected(VaultError::invalid_key(std::string(key)));
    Vault::State& s = *vault.state_;
    std::lock_guard lock(s.mutex);
    if (s.poisoned) return std::unexpected(VaultError::lock_poisoned());
    try {
      auto map = read_vault_file(s);
      if (!map) return std::unexpected(map.error());
      return operation(s, *map);
    } catch (...) {
      s.poisoned = true;
      return std::unexpected(VaultError::lock_poisoned());
    }
  }
};

std::optional<std::vector<unsigned char>> seal_vault_bytes(
    const MasterKey& key, std::string_view vault_name, std::span<const unsigned char, kVaultNonceSize> nonce,
    std::string_view plaintext) {
  auto sealed = chacha20_poly1305_seal(key.bytes(), nonce, associated_data(vault_name), as_bytes(plaintext));
  if (!sealed) return std::nullopt;
  std::vector<unsigned char> bytes(kMagic.size() + nonce.size() + sealed->size());
  auto out = std::copy(kMagic.begin(), kMagic.end(), bytes.begin());
  out = std::copy(nonce.begin(), nonce.end(), out);
  std::copy(sealed->begin(), sealed->end(), out);
  return bytes;
}

bool is_valid_vault_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyBytes) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == ':' || c == '@' || c == '_';
  });
}

std::expected<Vault, VaultError> open_vault(std::string_view name, const std::filesystem::path& folder,
                                            KeyStore& key_store, AtomicWriter writer) {
  auto state = std::make_unique<Vault::State>();
  state->name = std::string(name);
  state->file_path = folder / kVaultFileName;
  auto key = load_master_key(key_store, name, kMasterKeyUser, folder / kVaultFallbackKeyFileName, writer);
  if (!key) return std::unexpected(key.error());
  state->key = *key;
  state->writer = std::move(writer);
  return Vault(std::move(state));
}

std::expected<Vault, VaultError> open_vault(std::string_view name, const std::filesystem::path& folder) {
  SecretServiceKeyStore store;
  return open_vault(name, folder, store);
}

std::expected<std::optional<std::string>, VaultError> vault_get(const Vault& vault, std::string_view key) {
  return VaultAccess::with_map<std::optional<std::string>>(
      vault, key, [&](const auto&, SecretMap& map) -> std::expected<std::optional<std::string>, VaultError> {
        return map.get(key);
      });
}

std::expected<void, VaultError> vault_put(const Vault& vault, std::string_view key, std::string_view value) {
  if (is_valid_vault_key(key) && !is_valid_utf8(value)) {
    return std::unexpected(VaultError::serialization("valeur qui n'est pas du texte UTF-8"));
  }
  return VaultAccess::with_map<void>(vault, key, [&](const auto& s, SecretMap& map) {
    std::string k(key);
    std::string v;
    v.reserve(value.size());
    v.assign(value);
    map.put(std::move(k), std::move(v));
    return VaultAccess::write_vault_file(s, map);
  });
}

std::expected<bool, VaultError> vault_delete(const Vault& vault, std::string_view key) {
  return VaultAccess::with_map<bool>(vault, key,
                                     [&](const auto& s, SecretMap& map) -> std::expected<bool, VaultError> {
                                       if (!map.erase(key)) return false;
                                       if (auto written = VaultAccess::write_vault_file(s, map); !written) {
                                         return std::unexpected(written.error());
                                       }
                                       return true;
                                     });
}

}  // namespace zx::core
