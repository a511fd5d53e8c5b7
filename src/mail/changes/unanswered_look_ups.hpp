#pragma once
// The look-ups by Message-ID that a server left unanswered, remembered across an account's sessions. A
// look-up left without an answer ends the session it was asked on; asked again at once, it would hold back
// for another answer's limit the changes after it, which depend on none of it; asked again in the same
// group for ever, one id the server cannot answer would hold back every message of its group. So an id whose
// look-up went unanswered is not asked on the next session (the rest of its batch goes, and what follows),
// then asked in a group half as large as the last one it was left unanswered in: a session that merely
// ended in the middle of a group (a server slow to answer, sessions cut short) costs that group one session
// and a halving, while an id that ends every session it is asked on is soon asked alone.
//
// Contract: thread-safe; kept for the program's life, bounded (forgetting only costs a group asked again).
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace zx::mail {

struct LookUpTurn {
  // Its look-up went unanswered: this once left waiting without asking.
  bool left_waiting = false;
  // The most ids of the group it is asked in: `full` halved at each look-up of it left unanswered, one at
  // least.
  std::size_t group_most = 0;
  bool operator==(const LookUpTurn&) const = default;
};

// The turn of `message_id` in `folder_id` of the account, whose groups hold `full` ids at most; a turn left
// waiting is answered once.
LookUpTurn look_up_turn(std::string_view account_id, std::string_view folder_id, std::string_view message_id,
                        std::size_t full);

// Whether anything is remembered of `message_id`: its turn is not in a full group. Changes nothing.
bool look_up_left_unanswered(std::string_view account_id, std::string_view folder_id,
                             std::string_view message_id);

// The ids of an exchange that went unanswered.
void note_look_ups_unanswered(std::string_view account_id, std::string_view folder_id,
                              std::span<const std::string> message_ids);

// Answered: the id goes back to full groups.
void note_look_up_answered(std::string_view account_id, std::string_view folder_id,
                           std::string_view message_id);

}  // namespace zx::mail
