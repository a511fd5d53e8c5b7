#pragma once
// What one folder pass asks the server for, decided from the folder's cursor and what SELECT said:
// whether the folder starts over, the UID SEARCH criteria, and which of the UIDs found are fetched.
// Pure functions: no session, no store.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mail/imap/imap_dates.hpp"
#include "mail/store/sync_cursors.hpp"

namespace zx::mail {

inline constexpr std::size_t kSyncBatchSize = 10;
// A first synchronisation fetches only the newest mail, so that it stays short on a large folder.
inline constexpr std::size_t kInitialPassCap = 120;

struct SyncPlan {
  bool reset_folder = false;  // the server's UIDVALIDITY changed: the local copy means nothing now
  bool initial_pass = false;
  std::uint32_t start_uid = 0;
  std::string criteria;
};

// `selected_validity` is none when SELECT did not report one: the folder is then kept as it is (a
// missing code is no evidence that the UIDs changed).
SyncPlan plan_sync(const std::optional<SyncCursor>& cursor, std::optional<std::uint32_t> selected_validity,
                   std::uint32_t sync_window_days, std::int64_t now);

// The UIDVALIDITY the pass works under.
std::uint32_t pass_uid_validity(const std::optional<SyncCursor>& cursor,
                                std::optional<std::uint32_t> selected_validity);

// The UIDs above `start_uid`, ascending, without repeats; on an initial pass only the highest
// `kInitialPassCap`. Servers answer an open range "N:*" with the last message even below N.
std::vector<std::uint32_t> uids_to_fetch(std::vector<std::uint32_t> found, std::uint32_t start_uid,
                                         bool initial_pass);

}  // namespace zx::mail
