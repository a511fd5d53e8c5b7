/*
 * Counts, per folder, the lost tries of one rule move in a process-wide map guarded by a mutex,
 * and computes when a waiting move is due again. That computation works only from the times and
 * counts passed to it and touches no shared state.
 */
#include "mail/sync/rule_moves_in_doubt.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace zx::mail {
namespace {

// Entries are dropped when their move is settled; a folder keeps at most one.
std::mutex guard;
std::map<std::string, RuleMoveInDoubt, std::less<>> moves;

// The target folder is not compared, so a message whose rule now files it elsewhere keeps its
// count and first loss.
bool same_message(const RuleMoveInDoubt& a, const RuleMoveInDoubt& b) {
  return a.uid_validity == b.uid_validity && a.uid == b.uid && a.message_id == b.message_id;
}

}  // namespace

RuleMoveInDoubt note_lost_rule_move(std::string_view folder_id, const RuleMoveInDoubt& move,
                                    std::int64_t now) {
  const std::lock_guard hold(guard);
  auto found = moves.find(folder_id);
  RuleMoveInDoubt noted = move;
  const bool again = found != moves.end() && same_message(found->second, move);
  noted.losses = again ? found->second.losses + 1 : 1;
  noted.first_lost_at = again ? found->second.first_lost_at : now;
  moves.insert_or_assign(std::string(folder_id), noted);
  return noted;
}

std::optional<std::int64_t> next_rule_move_try_at(std::int64_t first_lost_at, std::int64_t tries,
                                                  std::int64_t now) {
  const std::int64_t span_end = first_lost_at + std::chrono::seconds(kRuleMoveRetrySpan).count();
  if (now >= span_end) return std::nullopt;
  // The spacing stops growing long before it could overflow: the span ends first.
  const std::int64_t doublings = std::clamp<std::int64_t>(tries - kRuleMoveTries, 0, 20);
  // With a first loss at 1000 the span ends at 1900: 2 tries, the last at 1010, give 1015; 8
  // tries, the last at 1700, would give 2020 and are capped at 1900.
  return std::min(now + (kFirstRuleMoveRetry.count() << doublings), span_end);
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
