/*
 * Keeps named secrets in one encrypted file and obtains the master key that opens it. open_vault
 * takes the key from the key store, a fallback key file or a fresh random draw and places it in
 * Vault::State. vault_get, vault_put and vault_delete then go through VaultAccess::with_map, which
 * checks the entry name, takes the state's mutex and decrypts the whole file anew; changes are
 * sealed under a new nonce and handed to the atomic writer. No decrypted map is kept between
 * calls. Failures come back as VaultError values.
 */
#include "core/vault.hpp"

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>

#include "core/aead.hpp"
#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/fs_safe.hpp"
#include "core/key_store.hpp"
#include "core/secret_map.hpp"
#include "core/text.hpp"

namespace zx::core {

// Corrupted and LockPoisoned have fixed texts; `detail` does not appear in them.
std::string fmt_vault_error(const VaultError& error) {
  switch (error.kind) {
    case VaultError::Kind::InvalidKey:
      return "cle de secret invalide : " + error.detail;
    case VaultError::Kind::Crypto:
      return "erreur cryptographique : " + error.detail;
    case VaultError::Kind::Corrupted:
      return "coffre corrompu ou altere";
    case VaultError::Kind::Serialization:
      return "erreur de serialisation du coffre : " + error.detail;
    case VaultError::Kind::CredentialStore:
      return "erreur trousseau OS : " + error.detail;
    case VaultError::Kind::File:
      return "erreur fichier : " + error.detail;
    case VaultError::Kind::LockPoisoned:
      return "verrou interne du coffre empoisonne";
  }
  // Reached only when `kind` matches none of the cases above.
  return "coffre corrompu ou altere";
}

// RAND_priv_bytes takes its length as an int, so a larger span is refused before the cast could
// change the value. An empty span succeeds without calling OpenSSL. After an error the contents of
// `out` must not be used.
std::expected<void, VaultError> fill_random(std::span<unsigned char> out) {
  if (out.empty()) return {};
  if (out.size() > static_cast<std::size_t>(INT_MAX) ||
      RAND_priv_bytes(out.data(), static_cast<int>(out.size())) != 1) {
    return std::unexpected(VaultError::crypto(kRandomUnavailable));
  }
  return {};
}

namespace {

VaultError io_error(int err) {
  return VaultError::file(std::string("erreur d'entree/sortie : ") + std::strerror(err));
}

}  // namespace

// Adapts write_file_atomic to the AtomicWriter signature by turning its error into text, which
// callers wrap in VaultError::file.
AtomicWriter default_atomic_writer() {
  return [](const std::filesystem::path& path, std::string_view bytes) -> std::expected<void, std::string> {
    auto written = write_file_atomic(path, bytes);
    if (!written) return std::unexpected(fmt_fs_safe_error(written.error()));
    return {};
  };
}

// A missing file gives an empty optional, an existing file of zero bytes an empty vector. Callers
// rely on the difference: the first lets them start afresh, the second is judged as content.
std::expected<std::optional<std::vector<unsigned char>>, VaultError> read_whole_file(
    const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    if (err == ENOENT) return std::optional<std::vector<unsigned char>>{};
    return std::unexpected(io_error(err));
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    // Saved before close, which may overwrite errno.
    const int err = errno;
    ::close(fd);
    return std::unexpected(io_error(err));
  }
  // Sized once from the file's length so a secret is never left behind in a reallocated buffer.
  std::vector<unsigned char> bytes(static_cast<std::size_t>(info.st_size));
  std::size_t filled = 0;
  // read may deliver less than asked, so the loop continues from `filled`; an interrupted call is
  // repeated with the same request.
  while (filled < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      // Part of a secret may have been read before the failure.
      wipe(bytes);
      return std::unexpected(io_error(err));
    }
    // The file got shorter after fstat; the resize below drops the unfilled tail. Bytes appended
    // after fstat are not read, as the buffer keeps its first size.
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  bytes.resize(filled);
  return std::optional<std::vector<unsigned char>>{std::move(bytes)};
}

// Runs for every copy as well, so each MasterKey object clears its own bytes when it goes.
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
  // errno has a meaning only after stat has failed, so the result is tested first. A permission
  // error, for example, counts as "may exist".
  return ::stat(path.c_str(), &info) == 0 || errno != ENOENT;
}

}  // namespace

std::expected<MasterKey, VaultError> decode_master_key(std::string_view text) {
  // Trimming lets a key file end in a line break. Bad base64 and a wrong length are reported
  // alike, as corrupted, and the decoded buffer is wiped on both paths that follow.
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

// Returns the key in the file or, if there is no file, creates one from `candidate` or a fresh
// key. An existing file wins over the candidate and is not overwritten, even when its content does
// not decode: that is an error, since a replacement key could not open a vault sealed under the
// old one.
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
  // The key is returned only after it has been written, so nothing gets sealed under a key that
  // failed to be saved.
  if (auto written = writer(path, text.view()); !written) {
    return std::unexpected(VaultError::file(std::move(written.error())));
  }
  return key;
}

std::expected<MasterKey, VaultError> load_master_key(
    KeyStore& store, std::string_view service, std::string_view user,
    const std::optional<std::filesystem::path>& fallback_path, const AtomicWriter& writer) {
  KeyStore::Lookup found = store.read_secret(service, user);
  // A secret found in the store is final: if it does not decode, the error is returned, with no
  // attempt at the key file or a new key.
  if (const auto* secret = std::get_if<SecretString>(&found)) return decode_master_key(secret->view());

  std::optional<MasterKey> minted;
  std::string store_error;
  if (std::holds_alternative<KeyStore::Absent>(found)) {
    // A key file left by a time when the store was unreachable still locks the existing vault: a new
    // key would make that vault unreadable for good.
    if (fallback_path && may_exist(*fallback_path)) return load_fallback_master_key(*fallback_path, writer);
    auto key = fresh_key();
    if (!key) return key;
    // When the store accepts the key, no key file is written.
    if (store.write_secret(service, user, encode_key(*key))) return key;
    // The write may still have reached the store after all: the key file gets the same key, so
    // whichever of the two is read later opens the same vault.
    minted = std::move(*key);
    store_error = "ecriture impossible dans le trousseau OS";
  } else {
    // `minted` stays empty on this path, so load_fallback_master_key reads the key file or,
    // without one, draws a new key and saves it there.
    store_error = std::get<KeyStore::Unreachable>(found).reason;
  }
  // Without a fallback path there is nowhere else to save a key, so the store's error is reported.
  if (!fallback_path) return std::unexpected(VaultError::credential_store(std::move(store_error)));
  return load_fallback_master_key(*fallback_path, writer, minted);
}

namespace {

constexpr std::array<unsigned char, kVaultMagicSize> kMagic = {'Z', 'X', 'V', 'L', 'T', '0', '2', '\0'};
constexpr std::size_t kMaxKeyBytes = 160;

// Joins the magic and the vault name as data that is authenticated but not encrypted. Sealing and
// opening must build it identically; a file sealed under one name therefore fails to open under
// another. The inner copy returns the position where the name begins.
std::vector<unsigned char> associated_data(std::string_view vault_name) {
  std::vector<unsigned char> aad(kMagic.size() + vault_name.size());
  std::copy(vault_name.begin(), vault_name.end(), std::copy(kMagic.begin(), kMagic.end(), aad.begin()));
  return aad;
}

std::span<const unsigned char> as_bytes(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

}  // namespace

// Lives on the heap behind a unique_ptr, which lets a Vault be moved although std::mutex cannot
// be. A moved-from Vault has no state and must not be used, apart from being assigned to or
// destroyed.
struct Vault::State {
  std::string name;
  std::filesystem::path file_path;
  MasterKey key;
  AtomicWriter writer;
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex
};

// The special members are defined after State because destroying the unique_ptr needs the complete
// type.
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
    // No file yet means an empty vault, so the first vault_put can create it.
    if (!*file) return SecretMap{};
    const std::vector<unsigned char>& bytes = **file;
    // The size is tested first, since std::equal reads kMagic.size() bytes from the buffer without
    // checking its length.
    if (bytes.size() < kVaultMinimumFileSize || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) {
      return std::unexpected(VaultError::corrupted());
    }
    // The file is laid out as magic, nonce, sealed data, in the order that seal_vault_bytes writes
    // them.
    const auto nonce = std::span(bytes).subspan<kVaultMagicSize, kVaultNonceSize>();
    const auto sealed = std::span(bytes).subspan(kVaultMagicSize + kVaultNonceSize);
    // A wrong key, another vault name and altered bytes all fail authentication in the same way,
    // so they share one error.
    auto plain = chacha20_poly1305_open(s.key.bytes(), nonce, associated_data(s.name), sealed);
    if (!plain) return std::unexpected(VaultError::corrupted());
    auto map = read_secret_map(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
    wipe(*plain);
    if (!map) return std::unexpected(VaultError::corrupted());
    return std::move(*map);
  }

  static std::expected<void, VaultError> write_vault_file(const Vault::State& s, const SecretMap& map) {
    std::string plaintext = write_secret_map(map);
    // Drawn anew for each write: ChaCha20-Poly1305 loses its protection when two plaintexts are
    // sealed with the same key and nonce.
    std::array<unsigned char, kVaultNonceSize> nonce{};
    if (auto ok = fill_random(nonce); !ok) {
      wipe(plaintext);
      return std::unexpected(ok.error());
    }
    auto bytes = seal_vault_bytes(s.key, s.name, nonce, plaintext);
    // Wiped before the result is looked at, which covers success and failure alike.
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
    // Checked before the lock and the file, so a bad entry name costs no decryption and is
    // reported even on a poisoned vault.
    if (!is_valid_vault_key(key)) return std::unexpected(VaultError::invalid_key(std::string(key)));
    Vault::State& s = *vault.state_;
    // Held through reading, the operation and its write. Otherwise two threads sharing this Vault
    // could both read the old map, and the later write would drop the other's change.
    std::lock_guard lock(s.mutex);
    if (s.poisoned) return std::unexpected(VaultError::lock_poisoned());
    try {
      auto map = read_vault_file(s);
      // An error returned as a value leaves the vault usable. Only an exception sets `poisoned`,
      // after which calls with a valid entry name are refused for the life of this state.
      if (!map) return std::unexpected(map.error());
      return operation(s, *map);
    } catch (...) {
      s.poisoned = true;
      return std::unexpected(VaultError::lock_poisoned());
    }
  }
};

// The caller supplies the nonce and must not repeat one under the same key. It is stored
// unencrypted, because opening the file needs it.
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

// The limit counts bytes. Explicit ranges keep the test independent of the locale and refuse
// spaces, slashes and non-ASCII bytes.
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
  // Has to precede the move of `writer` below, as loading the key may write the fallback file
  // through it.
  auto key = load_master_key(key_store, name, kMasterKeyUser, folder / kVaultFallbackKeyFileName, writer);
  if (!key) return std::unexpected(key.error());
  state->key = *key;
  state->writer = std::move(writer);
  return Vault(std::move(state));
}

std::expected<Vault, VaultError> open_vault(std::string_view name, const std::filesystem::path& folder) {
  // A local store is enough: it is consulted while the key is loaded, and State keeps no reference
  // to it.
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
  // The value is judged only when the entry name is valid, so with both wrong the caller gets the
  // InvalidKey error from with_map.
  if (is_valid_vault_key(key) && !is_valid_utf8(value)) {
    return std::unexpected(VaultError::serialization("valeur qui n'est pas du texte UTF-8"));
  }
  return VaultAccess::with_map<void>(vault, key, [&](const auto& s, SecretMap& map) {
    std::string k(key);
    std::string v;
    // Reserving the full size first lets the secret be copied in without outgrowing, and leaving
    // behind, a smaller buffer.
    v.reserve(value.size());
    v.assign(value);
    map.put(std::move(k), std::move(v));
    // The result of the write is the result of vault_put. `map` is a copy decrypted for this call,
    // so a failed write leaves no changed entry in memory to undo.
    return VaultAccess::write_vault_file(s, map);
  });
}

std::expected<bool, VaultError> vault_delete(const Vault& vault, std::string_view key) {
  return VaultAccess::with_map<bool>(vault, key,
                                     [&](const auto& s, SecretMap& map) -> std::expected<bool, VaultError> {
                                       // An entry that was not there gives false, and the file is
                                       // not rewritten.
                                       if (!map.erase(key)) return false;
                                       if (auto written = VaultAccess::write_vault_file(s, map); !written) {
                                         return std::unexpected(written.error());
                                       }
                                       return true;
                                     });
}

}  // namespace zx::core
