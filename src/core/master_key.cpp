#include "core/master_key.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/secure_random.hpp"
#include "core/text.hpp"

namespace zx::core {

MasterKey::~MasterKey() {
  wipe(bytes_.data(), bytes_.size());
}

namespace {

std::expected<MasterKey, VaultError> fresh_key() {
  MasterKey key;
  if (auto ok = fill_random(key.bytes()); !ok) return std::unexpected(ok.error());
  return key;
}

// The store's form of a key: 44 characters of standard base64.
SecretString encode_key(const MasterKey& key) {
  return SecretString(base64_encode(key.bytes()));
}

// Only a file known to be missing counts as absent; one that cannot be examined is read (and fails).
bool may_exist(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::expected<MasterKey, VaultError> decode_master_key(std::string_view text) {
  auto decoded = base64_decode(trim(text));
  if (!decoded) return std::unexpected(VaultError::corrupted());
  if (decoded->size() != kMasterKeySize) {
    wipe(*decoded);
    return std::unexpected(VaultError::corrupted());
  }
  MasterKey key;
  std::copy(decoded->begin(), decoded->end(), key.bytes().begin());
  wipe(*decoded);
  return key;
}

std::expected<MasterKey, VaultError> load_fallback_master_key(const std::filesystem::path& path,
                                                              const AtomicWriter& writer,
                                                              const std::optional<MasterKey>& candidate) {
  auto existing = read_whole_file(path);
  if (!existing) return std::unexpected(existing.error());
  if (*existing) {
    std::vector<unsigned char>& bytes = **existing;
    auto key = decode_master_key(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    wipe(bytes);
    return key;
  }
  auto key = candidate ? std::expected<MasterKey, VaultError>(*candidate) : fresh_key();
  if (!key) return key;
  const SecretString text = encode_key(*key);
  if (auto written = writer(path, text.view()); !written) {
    return std::unexpected(VaultError::file(std::move(written.error())));
  }
  return key;
}

std::expected<MasterKey, VaultError> load_master_key(
    KeyStore& store, std::string_view service, std::string_view user,
    const std::optional<std::filesystem::path>& fallback_path, const AtomicWriter& writer) {
  KeyStore::Lookup found = store.read_secret(service, user);
  if (const auto* secret = std::get_if<SecretString>(&found)) return decode_master_key(secret->view());

  std::optional<MasterKey> minted;
  std::string store_error;
  if (std::holds_alternative<KeyStore::Absent>(found)) {
    // A key file left by a time when the store was unreachable still locks the existing vault: a new
    // key would make that vault unreadable for good.
    if (fallback_path && may_exist(*fallback_path)) return load_fallback_master_key(*fallback_path, writer);
    auto key = fresh_key();
    if (!key) return key;
    if (store.write_secret(service, user, encode_key(*key))) return key;
    // The write may still have reached the store after all: the key file gets the same key, so
    // whichever of the two is read later opens the same vault.
    minted = std::move(*key);
    store_error = "ecriture impossible dans le trousseau OS";
  } else {
    store_error = std::get<KeyStore::Unreachable>(found).reason;
  }
  if (!fallback_path) return std::unexpected(VaultError::credential_store(std::move(store_error)));
  return load_fallback_master_key(*fallback_path, writer, minted);
}

}  // namespace zx::core
