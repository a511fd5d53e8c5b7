/*
 * Keeps, under one mutex, a count of unanswered look-ups for each account, folder and Message-ID.
 * A failure raises the count and sets a skip; asking for the turn uses up the skip and turns the
 * count into a group size; an answer erases the entry.
 */
#include "mail/changes/unanswered_look_ups.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace zx::mail {
namespace {

constexpr std::size_t kMostRemembered = 10'000;
// Past this many halvings every group is of one id.
constexpr unsigned kMostHalvings = 20;

using Key = std::tuple<std::string, std::string, std::string>;

struct Unanswered {
  unsigned times = 0;
  bool left_waiting = false;  // not asked on the next session yet
};

std::mutex guard;
std::map<Key, Unanswered> remembered;  // guarded by `guard`

Key key_of(std::string_view account_id, std::string_view folder_id, std::string_view message_id) {
  return {std::string(account_id), std::string(folder_id), std::string(message_id)};
}

}  // namespace

LookUpTurn look_up_turn(std::string_view account_id, std::string_view folder_id, std::string_view message_id,
                        std::size_t full) {
  const std::lock_guard hold(guard);
  const auto known = remembered.find(key_of(account_id, folder_id, message_id));
  if (known == remembered.end()) return {false, full};
  // Reading the turn changes it: the first call after a failure says wait, the next one does not.
  // With `full` at 100 and three failures the group is 100 >> 3 = 12; with `full` at 5 the shift
  // gives 0, raised to 1.
  return {std::exchange(known->second.left_waiting, false),
          std::max<std::size_t>(1, full >> std::min(known->second.times, kMostHalvings))};
}

bool look_up_left_unanswered(std::string_view account_id, std::string_view folder_id,
                             std::string_view message_id) {
  const std::lock_guard hold(guard);
  return remembered.contains(key_of(account_id, folder_id, message_id));
}

void note_look_ups_unanswered(std::string_view account_id, std::string_view folder_id,
                              std::span<const std::string> message_ids) {
  const std::lock_guard hold(guard);
  // Everything is dropped at once, not the oldest: 9,990 remembered and 20 more noted leaves those
  // 20.
  if (remembered.size() + message_ids.size() > kMostRemembered) remembered.clear();
  for (const std::string& id : message_ids) {
    Unanswered& unanswered = remembered[key_of(account_id, folder_id, id)];
    // The cap keeps the count, and so the shift made from it, small however long an id fails.
    unanswered.times = std::min(unanswered.times + 1, kMostHalvings);
    unanswered.left_waiting = true;
  }
}

void note_look_up_answered(std::string_view account_id, std::string_view folder_id,
                           std::string_view message_id) {
  const std::lock_guard hold(guard);
  remembered.erase(key_of(account_id, folder_id, message_id));
}

}  // namespace zx::mail
