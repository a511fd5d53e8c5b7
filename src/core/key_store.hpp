#pragma once
// Where the vault's master key lives: the operating system's secret store, behind an interface so
// that tests use a fake and never reach a real keyring.
#include <chrono>
#include <string>
#include <string_view>
#include <variant>

#include "core/crypto.hpp"

namespace zx::core {

class KeyStore {
 public:
  // The store answered and holds no entry for (service, user).
  struct Absent {};
  // The store could not be asked (no session bus, no answer in time, refused): the text says why.
  struct Unreachable {
    std::string reason;
  };
  using Lookup = std::variant<SecretString, Absent, Unreachable>;

  virtual ~KeyStore() = default;

  // Reads the secret of the entry (service, user). Blocks at most a few seconds; thread-safe.
  virtual Lookup read_secret(std::string_view service, std::string_view user) = 0;

  // Creates or replaces the entry's secret. Blocks at most a few seconds; thread-safe. False when the
  // secret could not be stored.
  virtual bool write_secret(std::string_view service, std::string_view user, const SecretString& secret) = 0;
};

// The Secret Service (freedesktop.org) through libsecret, in the default collection. A call that gets
// no answer within its deadline, or finds no session bus, counts as an unreachable store; the caller
// then falls back to its key file.
class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds deadline = std::chrono::seconds(5));

  Lookup read_secret(std::string_view service, std::string_view user) override;
  bool write_secret(std::string_view service, std::string_view user, const SecretString& secret) override;

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace zx::core
