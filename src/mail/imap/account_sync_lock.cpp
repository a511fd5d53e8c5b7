#include "mail/imap/account_sync_lock.hpp"

#include <map>
#include <string>

namespace zx::mail {
namespace {

// Locks are never removed: there is one per account the program has synchronised, a handful.
std::shared_ptr<std::timed_mutex> account_mutex(std::string_view account_id) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::timed_mutex>, std::less<>> locks;
  const std::lock_guard hold(guard);
  auto found = locks.find(account_id);
  if (found == locks.end()) {
    found = locks.emplace(std::string(account_id), std::make_shared<std::timed_mutex>()).first;
  }
  return found->second;
}

}  // namespace

std::optional<AccountSyncLock> lock_account_sync(std::string_view account_id,
                                                 std::chrono::milliseconds wait) {
  AccountSyncLock lock(*account_mutex(account_id), std::defer_lock);
  if (!lock.try_lock_for(wait)) return std::nullopt;
  return lock;
}

}  // namespace zx::mail
