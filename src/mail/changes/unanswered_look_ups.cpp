#include "mail/changes/unanswered_look_ups.hpp"

#include <map>
#include <mutex>
#include <tuple>
#include <utility>

namespace zx::mail {
namespace {

constexpr std::size_t kMostRemembered = 10'000;

using Key = std::tuple<std::string, std::string, std::string>;

std::mutex guard;
std::map<Key, LookUpTurn> remembered;  // guarded by `guard`

Key key_of(std::string_view account_id, std::string_view folder_id, std::string_view message_id) {
  return {std::string(account_id), std::string(folder_id), std::string(message_id)};
}

}  // namespace

LookUpTurn look_up_turn(std::string_view account_id, std::string_view folder_id,
                        std::string_view message_id) {
  const std::lock_guard hold(guard);
  const auto known = remembered.find(key_of(account_id, folder_id, message_id));
  if (known == remembered.end()) return LookUpTurn::InGroup;
  return std::exchange(known->second, LookUpTurn::Alone);
}

bool look_up_left_unanswered(std::string_view account_id, std::string_view folder_id,
                             std::string_view message_id) {
  const std::lock_guard hold(guard);
  return remembered.contains(key_of(account_id, folder_id, message_id));
}

void note_look_ups_unanswered(std::string_view account_id, std::string_view folder_id,
                              std::span<const std::string> message_ids) {
  const std::lock_guard hold(guard);
  if (remembered.size() + message_ids.size() > kMostRemembered) remembered.clear();
  for (const std::string& id : message_ids)
    remembered[key_of(account_id, folder_id, id)] = LookUpTurn::NotNow;
}

void note_look_up_answered(std::string_view account_id, std::string_view folder_id,
                           std::string_view message_id) {
  const std::lock_guard hold(guard);
  remembered.erase(key_of(account_id, folder_id, message_id));
}

}  // namespace zx::mail
