#pragma once
// A secret store in memory for tests: it never reaches a real keyring. It can be told to be
// unreachable or to refuse writes, and it records what was written.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "core/key_store.hpp"

namespace zx::test {

class FakeKeyStore final : public core::KeyStore {
 public:
  bool unreachable = false;
  bool refuse_writes = false;

  void clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
  }

  void set(std::string_view service, std::string_view user, std::string secret) {
    std::lock_guard lock(mutex_);
    entries_[{std::string(service), std::string(user)}] = std::move(secret);
  }

  std::optional<std::string> stored(std::string_view service, std::string_view user) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find({std::string(service), std::string(user)});
    if (it == entries_.end()) return std::nullopt;
    return it->second;
  }

  int writes() const {
    std::lock_guard lock(mutex_);
    return writes_;
  }

  Lookup read_secret(std::string_view service, std::string_view user) override {
    if (unreachable) return Unreachable{"bus de test absent"};
    auto secret = stored(service, user);
    if (!secret) return Absent{};
    return core::SecretString(std::move(*secret));
  }

  bool write_secret(std::string_view service, std::string_view user,
                    const core::SecretString& secret) override {
    {
      std::lock_guard lock(mutex_);
      ++writes_;
    }
    if (unreachable || refuse_writes) return false;
    set(service, user, secret.view());
    return true;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::string> entries_;
  int writes_ = 0;
};

}  // namespace zx::test
