#pragma once
// A Sent copy the server could not be asked to file (out of reach, a sign-in refused) waits with the
// account's other changes (journal_entries.hpp) and is filed when the account signs in again.
// Filing it needs the outbox (the sent message, the copier); the outbox gives that filing here once, at
// its start, so that the replay, which lives below it, can call it without knowing it.
//
// Contract: thread-safe. Without a filer given, waiting copies stay waiting.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/outbox/server_change_claims.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// How one try to file a waiting copy ended: filed (or the item no longer lacks it), left waiting for a
// fault of its own (its APPEND cut or unanswered, refused for a moment), refused by the server for a
// reason of its own (kept on the item, as at the send), or left waiting because the server could not be
// asked (out of reach, the sign-in refused), which every other copy of the account would meet too.
enum class WaitingCopyEnd { Done, Waits, Refused, Unreached };

// Whether the copy still waits after a try that ended so.
inline bool copy_still_waits(WaitingCopyEnd end) {
  return end == WaitingCopyEnd::Waits || end == WaitingCopyEnd::Unreached;
}

// `last_try`: no pause and try of its own follows this one if it leaves the copy waiting
// (waiting_copy_retry.hpp): the account is then told of a fault of the copy's own (filed_copy_untold.hpp).
using WaitingCopyFiler =
    std::function<WaitingCopyEnd(MailState& state, AppHandle& app, const std::string& outbox_item_id,
                                 bool last_try, std::stop_token stop)>;

void set_waiting_copy_filer(WaitingCopyFiler filer);

// Writes down that the item's copy waits for the account's next sign-in, and tells the pages that the
// account's count of waiting changes moved. Answers its entry, 0 when the store did not take it.
std::int64_t note_sent_copy_waiting(MailState& state, AppHandle& app, std::string_view account_id,
                                    std::string_view outbox_item_id);

// A copy on its way to the server, written down before its APPEND so that whatever ends the program
// meanwhile, a kill included, leaves it waiting for the next sign-in, which looks for it on the server
// before filing it. Written down quietly: the pages hear of it only if it stays.
struct SentCopyOnItsWay {
  std::string account_id;
  std::string outbox_item_id;
  std::int64_t seq = 0;        // 0: the store did not take it (a full disk); it is filed all the same
  HeldClaim claim;             // held until its filer has tried, so that a replay meanwhile passes over it
  bool replay_has_it = false;  // a replay claimed it first: its filing is the replay's
};

// `written_seq`: the copy's entry when the store wrote it with its item's "sent"; 0: written here. The
// sender calls it at the server's acceptance, before QUIT, and keeps the claim until its own try ended:
// its first APPEND does not look first, which is sound only while nobody else may have tried.
SentCopyOnItsWay write_down_sent_copy(MailState& state, std::string_view account_id,
                                      std::string_view outbox_item_id, std::int64_t written_seq = 0);

// The copy's filing ended: forgotten once the server holds it or refused it for a reason of its own;
// else left waiting (written down again when the store had not taken it), let go, and the pages told
// that the account's count of waiting changes moved. Answers the entry that waits, 0 when none does
// (or the replay has it).
std::int64_t settle_sent_copy(MailState& state, AppHandle& app, SentCopyOnItsWay copy, bool waits);

// The lane of the account's mirror queue that its copies are filed on: one at a time, beside its
// folders' changes.
inline constexpr std::string_view kSentCopiesLane = "sent-copies";

// Files a waiting copy now, on the caller's thread (work of the copies' lane), with the caller's claim of
// it: forgotten once filed or refused, let go, the pages told; once it is forgotten, what the account
// told of a filed copy goes (filed_copy_untold.hpp) and the pages hear of the outbox and the counts, so
// that what they read then no longer counts it. Answers how the try ended; none when it was not tried
// (no filer, the copy no longer waits, the state stopping). Nothing is tried again after.
std::optional<WaitingCopyEnd> file_claimed_copy(AppHandle& app, MailState& state, std::int64_t seq,
                                                const std::string& account_id,
                                                const std::string& outbox_item_id, const HeldClaim& claim,
                                                bool last_try, std::stop_token stop);

// Queues the filing of a waiting copy on the account's mirror queue (a sign-in's), with the caller's claim
// of it (released once the filing ends, or when the queue drops it unrun); forgets it once filed or
// refused. A try that leaves it waiting starts the copy's own pace of tries again (waiting_copy_retry.hpp).
void post_waiting_copy(const std::shared_ptr<AppHandle>& app, MailState& state, std::int64_t seq,
                       const std::string& account_id, const std::string& outbox_item_id, HeldClaim claim);

}  // namespace zx::mail
