#include "mail/sync/sync_plan.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace zx::mail {
namespace {

constexpr std::int64_t kSecondsPerDay = 86'400;

// A message marked deleted is gone for every client but the one that expunges: a server without UIDPLUS
// keeps the messages moved away by copying marked so in their folder, and a pass that starts over would
// list them there beside where they went.
std::string since_criteria(std::uint32_t sync_window_days, std::int64_t now) {
  // At most 2^32 days of 86,400 s: far from overflowing 64 bits.
  return "SINCE " + imap_search_date(now - static_cast<std::int64_t>(sync_window_days) * kSecondsPerDay) +
         " UNDELETED";
}

}  // namespace

std::uint32_t pass_uid_validity(const std::optional<SyncCursor>& cursor,
                                std::optional<std::uint32_t> selected_validity) {
  if (selected_validity) return *selected_validity;
  return cursor && cursor->has_position() ? cursor->uid_validity : 1;
}

SyncPlan plan_sync(const std::optional<SyncCursor>& cursor, std::optional<std::uint32_t> selected_validity,
                   std::uint32_t sync_window_days, std::int64_t now) {
  SyncPlan plan;
  const std::uint32_t validity = pass_uid_validity(cursor, selected_validity);
  if (!cursor || !cursor->has_position() || cursor->uid_validity != validity) {
    plan.reset_folder = cursor && cursor->has_position();
    plan.initial_pass = true;
  } else if (cursor->last_uid > 0) {
    plan.start_uid = cursor->last_uid;
    const std::uint32_t next = cursor->last_uid == std::numeric_limits<std::uint32_t>::max()
                                   ? cursor->last_uid
                                   : cursor->last_uid + 1;
    plan.criteria = fmt::format("UID {}:*", next);
    return plan;
  }
  plan.criteria = since_criteria(sync_window_days, now);
  return plan;
}

std::vector<std::uint32_t> uids_to_fetch(std::vector<std::uint32_t> found, std::uint32_t start_uid,
                                         bool initial_pass) {
  std::erase_if(found, [start_uid](std::uint32_t uid) { return uid <= start_uid; });
  std::ranges::sort(found);
  found.erase(std::unique(found.begin(), found.end()), found.end());
  if (initial_pass && found.size() > kInitialPassCap) {
    found.erase(found.begin(), found.end() - static_cast<std::ptrdiff_t>(kInitialPassCap));
  }
  return found;
}

}  // namespace zx::mail
