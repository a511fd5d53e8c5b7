/*
 * Remembers, per folder id, the latest rule move that lost its connection and how often it did.
 * Every access to the shared map happens under one mutex, and lookups hand out copies, so callers
 * never hold a reference into it.
 */
#include "mail/imap/rule_moves_in_doubt.hpp"

#include <map>
#include <mutex>

namespace zx::mail {
namespace {

// Entries are dropped when their move is settled; a folder keeps at most one.
std::mutex guard;
std::map<std::string, RuleMoveInDoubt, std::less<>> moves;

// The target folder is not compared, so a retry towards another target continues the same count.
bool same_message(const RuleMoveInDoubt& a, const RuleMoveInDoubt& b) {
  return a.uid_validity == b.uid_validity && a.uid == b.uid && a.message_id == b.message_id;
}

}  // namespace

int note_lost_rule_move(std::string_view folder_id, const RuleMoveInDoubt& move) {
  const std::lock_guard hold(guard);
  auto found = moves.find(folder_id);
  // A first loss stores 1, a second on the same message returns 2, and another message starts
  // again at 1.
  const int earlier = found != moves.end() && same_message(found->second, move) ? found->second.losses : 0;
  RuleMoveInDoubt noted = move;
  noted.losses = earlier + 1;
  moves.insert_or_assign(std::string(folder_id), noted);
  return noted.losses;
}

std::optional<RuleMoveInDoubt> rule_move_in_doubt(std::string_view folder_id) {
  const std::lock_guard hold(guard);
  auto found = moves.find(folder_id);
  if (found == moves.end()) return std::nullopt;
  return found->second;
}

void forget_rule_move(std::string_view folder_id) {
  const std::lock_guard hold(guard);
  if (auto found = moves.find(folder_id); found != moves.end()) moves.erase(found);
}

}  // namespace zx::mail
