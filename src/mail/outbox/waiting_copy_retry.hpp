#pragma once
// A Sent copy whose try ended without filing it (out of reach, the APPEND cut or unanswered, refused for
// a moment) is tried again by itself after a pause, rather than waiting for the account's next sign-in,
// which an IDLE session that holds for hours puts off as long. Each copy keeps its own pace: the pauses
// after its tries grow (each twice the one before) and are bounded in number; after its last, the copy
// waits for the next sign-in as before (whose try starts its pace again). A copy the server refuses at
// every try thus holds back no other: the copy sent after it is tried at its own time.
//
// The tries of the account's copies that are due are made in rounds, one after another, on the lane
// their filings share. A round goes on past a copy left waiting for a fault of its own, and ends early
// only when a copy finds the server out of reach (or its sign-in refused): the copies it did not try yet
// would meet the same, each after its own time limit; they are tried at the next round, no sooner than
// that copy's own next try. The pace lives in memory, with the retries' task: a new start tries every
// waiting copy at the account's first sign-in.
//
// Contract: thread-safe. One task per account with copies on their pace, on a thread of the state's
// `tasks()`, wakes when the first is due and ends at once with the state's stop or when no copy has a
// try to come; a round is one work on the account's mirror queue, on the lane its copies are filed on.
#include <chrono>
#include <cstdint>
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

// Whether a copy left waiting by the send's try or a sign-in's is tried again by itself (any retries at
// all): when none is, that try was its last before the next sign-in.
bool copy_retries_follow();

// The copy `seq` of the account was tried by its send or a sign-in's replay and left waiting: its own
// pace starts (again), its next try after the first pause, unless the tries are none.
void pace_waiting_copy(const std::shared_ptr<AppHandle>& app, MailState& state, const std::string& account_id,
                       std::int64_t seq);

}  // namespace zx::mail
