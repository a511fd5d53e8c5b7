#pragma once
// A filing rule's move whose connection went before the server answered: the server may have made it
// or not, and only a later pass can tell, by asking whether the inbox still holds the message. The
// move is tried again once; a second loss on the same message is told as a refused filing, so that a
// folder that drops the connection on each move never holds back the mail after it.
//
// Contract: process-wide, thread-safe, in memory. A restart forgets them: the count starts again (two
// more tries at most); a move the server made just before the connection went is then found from the
// record the pass left above the folder's cursor. One per folder: a pass ends at the first lost move.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zx::mail {

// A lost connection on the second try of the same move is told as a refusal.
inline constexpr int kRuleMoveTries = 2;

struct RuleMoveInDoubt {
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;         // in the folder the rule ran in
  std::string message_id;        // the local row
  std::string target_folder_id;  // where the rule files it
  int losses = 0;                // how many of its tries lost their connection
};

// Notes one more lost try of `move` (its `losses` ignored) in `folder_id`; answers how many tries of
// that message's move have lost their connection, this one included. A move of another message
// replaces the folder's earlier one.
int note_lost_rule_move(std::string_view folder_id, const RuleMoveInDoubt& move);

// The folder's move in doubt, if any.
std::optional<RuleMoveInDoubt> rule_move_in_doubt(std::string_view folder_id);

// The folder's move is settled: made, refused, or the message seen where it was.
void forget_rule_move(std::string_view folder_id);

}  // namespace zx::mail
