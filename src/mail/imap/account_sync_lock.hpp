#pragma once
// One synchronisation at a time per account. The manual synchronisation and the account task each
// hold their own session; without this they could fetch and store the same folder at once, doubling
// the work and racing on the cursor.
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>

namespace zx::mail {

using AccountSyncLock = std::unique_lock<std::timed_mutex>;

// A pass is bounded by its server's time limits; one still running after this long is stuck, and
// the caller gives up on this round rather than queue behind it.
inline constexpr std::chrono::minutes kAccountSyncWait{10};

// The account's lock, or none when another pass held it for all of `wait`.
std::optional<AccountSyncLock> lock_account_sync(std::string_view account_id,
                                                 std::chrono::milliseconds wait = kAccountSyncWait);

}  // namespace zx::mail
