#pragma once
// The vault's plaintext: a flat JSON object of strings, entry key to secret value. It has its own small
// reader and writer, rather than a general JSON library, so that every buffer that ever holds a
// decrypted value is ours to wipe.
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zx::core {

// A map of secrets whose values are wiped when they are replaced, erased or released.
class SecretMap {
 public:
  SecretMap() = default;
  SecretMap(const SecretMap&) = delete;
  SecretMap& operator=(const SecretMap&) = delete;
  SecretMap(SecretMap&&) = default;
  SecretMap& operator=(SecretMap&&) = default;
  ~SecretMap();

  // Sets `key` to `value`, wiping any earlier value and what the move leaves behind in `value`.
  void put(std::string&& key, std::string&& value);
  // Removes `key`; false when it was absent.
  bool erase(std::string_view key);
  // A copy of the value under `key`; the caller owns (and wipes) the copy.
  std::optional<std::string> get(std::string_view key) const;

  std::size_t size() const { return entries_.size(); }
  // Entries in ascending byte order of their keys.
  const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::string, std::less<>> entries_;
};

// Compact JSON text of the map, keys in ascending byte order, standard JSON string escapes, non-ASCII
// kept as UTF-8. The caller wipes the text. The values must be valid UTF-8 (checked by `vault_put`).
std::string write_secret_map(const SecretMap& map);

// Reads a JSON object whose members are all strings; a key given twice keeps its last value. Anything
// else gives none. Every intermediate buffer is wiped.
std::optional<SecretMap> read_secret_map(std::string_view json);

}  // namespace zx::core
