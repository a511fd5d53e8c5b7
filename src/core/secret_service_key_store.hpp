#pragma once
// The Secret Service (freedesktop.org) through libsecret, in the default collection. A call that gets
// no answer within its deadline, or finds no session bus, counts as an unreachable store; the caller
// then falls back to its key file.
#include <chrono>

#include "core/key_store.hpp"

namespace zx::core {

class SecretServiceKeyStore final : public KeyStore {
 public:
  explicit SecretServiceKeyStore(std::chrono::milliseconds deadline = std::chrono::seconds(5));

  Lookup read_secret(std::string_view service, std::string_view user) override;
  bool write_secret(std::string_view service, std::string_view user, const SecretString& secret) override;

 private:
  std::chrono::milliseconds deadline_;
};

}  // namespace zx::core
