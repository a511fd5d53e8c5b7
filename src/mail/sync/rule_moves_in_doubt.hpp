#pragma once
// A filing rule's move whose connection went before the server answered: the server may have made it
// or not, and only a later pass can tell, by asking whether the inbox still holds the message. The
// move is tried again once at once; a second loss on the same message lets the cursor pass it, so that
// a folder that drops the connection on each move never holds back the mail after it, and the move
// waits in the store (rule_moves_waiting.hpp) for the later passes that try it again, further and
// further apart, until a span after its first loss; only then is it given up, and told.
//
// Contract: process-wide, thread-safe, in memory. A restart forgets them: the count starts again (two
// more tries at most); a move the server made just before the connection went is then found from the
// record the pass left above the folder's cursor. One per folder: a pass ends at the first lost move.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// A lost connection on the second try of the same move makes it wait for later passes.
inline constexpr int kRuleMoveTries = 2;

// A waiting move is tried again this long after the loss that made it wait, twice as long after each
// later loss: a fault of seconds costs seconds, and a server that keeps failing is asked rarely.
inline constexpr std::chrono::seconds kFirstRuleMoveRetry{5};
// Tries stop this long after the first loss: a fault of minutes is outlasted; a folder that keeps
// losing its moves for longer is given up on.
inline constexpr std::chrono::minutes kRuleMoveRetrySpan{15};

// When a move that lost `tries` tries, the last at `now`, first at `first_lost_at` (Unix seconds), is
// to be tried again; none once the span is over.
std::optional<std::int64_t> next_rule_move_try_at(std::int64_t first_lost_at, std::int64_t tries,
                                                  std::int64_t now);

struct RuleMoveInDoubt {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;           // in the folder the rule ran in
  std::string message_id;          // the local row
  std::string target_folder_id;    // where the rule files it
  int losses = 0;                  // how many of its tries lost their connection
  std::int64_t first_lost_at = 0;  // Unix seconds
};

// Notes one more lost try of `move` (its `losses` and `first_lost_at` ignored) in `folder_id` at `now`;
// answers the move as noted: how many tries of that message's move have lost their connection, this
// one included, and when the first did. A move of another message replaces the folder's earlier one.
RuleMoveInDoubt note_lost_rule_move(std::string_view folder_id, const RuleMoveInDoubt& move,
                                    std::int64_t now);

// The folder's move in doubt, if any.
std::optional<RuleMoveInDoubt> rule_move_in_doubt(std::string_view folder_id);

// The folder's move is settled: made, refused, or the message seen where it was.
void forget_rule_move(std::string_view folder_id);

}  // namespace zx::mail
