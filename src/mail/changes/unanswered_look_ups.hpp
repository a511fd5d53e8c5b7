#pragma once
// The look-ups by Message-ID that a server left unanswered, remembered across an account's sessions. A
// look-up left without an answer ends the session it was asked on; asked again in the same group, it would
// end every later session the same way and hold back every message of the group for ever; asked again at
// once, it would hold back for another answer's limit the changes after it, which depend on none of it.
// So an id whose look-up went unanswered, in a group or alone, is not asked on the next session (the rest
// of its batch goes, and what follows), then asked alone.
//
// Contract: thread-safe; kept for the program's life, bounded (forgetting only costs a group asked again).
#include <span>
#include <string>
#include <string_view>

namespace zx::mail {

enum class LookUpTurn {
  InGroup,  // nothing remembered
  Alone,    // left waiting once since its look-up went unanswered
  NotNow,   // its look-up went unanswered: this once left waiting without asking (it is asked alone next)
};

// The turn of `message_id` in `folder_id` of the account; a NotNow is answered once, then Alone.
LookUpTurn look_up_turn(std::string_view account_id, std::string_view folder_id, std::string_view message_id);

// Whether anything is remembered of `message_id`: its turn is not in a group. Changes nothing.
bool look_up_left_unanswered(std::string_view account_id, std::string_view folder_id,
                             std::string_view message_id);

// The ids of an exchange that went unanswered.
void note_look_ups_unanswered(std::string_view account_id, std::string_view folder_id,
                              std::span<const std::string> message_ids);

// Answered: the id goes back to its groups.
void note_look_up_answered(std::string_view account_id, std::string_view folder_id,
                           std::string_view message_id);

}  // namespace zx::mail
