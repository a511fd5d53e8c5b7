/*
 * Remembers, per folder, the last group of refused UIDs and when its refusals began, in one
 * process-wide map that both functions reach under the same mutex. A group sharing a UID with the
 * remembered one inherits its start time, so the span carries on while groups overlap.
 */
#include "mail/sync/message_failures.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace zx::mail {
namespace {

struct FirstRefusal {
  std::uint32_t uid_validity = 0;
  std::vector<std::uint32_t> uids;  // ascending
  std::int64_t since = 0;
};

// Entries are dropped when their messages are stored; a folder keeps at most one.
std::mutex guard;
std::map<std::string, FirstRefusal, std::less<>> refusals;

// The binary search needs `b` in ascending order; `a` may come in any order.
bool shares_a_message(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return std::ranges::any_of(a, [&](std::uint32_t uid) { return std::ranges::binary_search(b, uid); });
}

}  // namespace

std::int64_t refused_since(const RefusedMessages& group, std::int64_t now) {
  const std::lock_guard hold(guard);
  auto found = refusals.find(group.folder_id);
  std::int64_t since = now;
  if (found != refusals.end() && found->second.uid_validity == group.uid_validity &&
      shares_a_message(found->second.uids, group.uids)) {
    since = found->second.since;
  }
  // The new UIDs replace the old while the start carries over: {5,6} refused at 100, then {6,7} at
  // 400, answers 100.
  refusals.insert_or_assign(std::string(group.folder_id),
                            FirstRefusal{group.uid_validity, {group.uids.begin(), group.uids.end()}, since});
  return since;
}

void forget_refusals(std::string_view folder_id) {
  const std::lock_guard hold(guard);
  if (auto found = refusals.find(folder_id); found != refusals.end()) refusals.erase(found);
}

}  // namespace zx::mail
