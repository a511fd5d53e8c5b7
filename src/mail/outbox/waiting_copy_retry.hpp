#pragma once
// A Sent copy whose try ended without the server's word (out of reach, the APPEND cut or unanswered)
// is tried again by itself after a pause, rather than waiting for the account's next sign-in, which an
// IDLE session that holds for hours puts off as long. The pauses grow (each twice the one before) and
// are bounded in number; after the last, the copy waits for the next sign-in as before. One pause at a
// time per account: its end starts a round that tries the copies of the account that wait and that
// nothing files yet, one after another, and ends at the first left waiting (the server out of reach, say):
// the others wait for the next round, rather than each meeting the same fault after its own time limit.
//
// Contract: thread-safe. A pause runs on a thread of the state's `tasks()` and ends at once with the
// state's stop; a round is one work on the account's mirror queue, on the lane its copies are filed on.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

struct CopyRetryPauses {
  std::chrono::milliseconds first = std::chrono::seconds(10);
  int retries = 6;  // 10 s, 20 s, 40 s... 5 min 20 s: about 10 min in all
};

// The pause before the `retry`-th try again (from 1): `first` doubled at each; none past `retries`.
std::optional<std::chrono::milliseconds> copy_retry_pause(const CopyRetryPauses& pauses, int retry);

// The pauses of the tries to come (the program's: the default; tests: shorter).
void set_copy_retry_pauses(CopyRetryPauses pauses);

// After a try of the account's copies that left one waiting (`retry` 0: the send's or a sign-in's own),
// tries them again once the next pause has passed, unless a pause of the account runs already or the
// tries are spent.
void try_waiting_copies_later(const std::shared_ptr<AppHandle>& app, MailState& state,
                              const std::string& account_id, int retry);

}  // namespace zx::mail
