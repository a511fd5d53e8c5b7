#pragma once
// A Sent copy the server could not be asked to file (out of reach, a sign-in refused) waits with the
// account's other changes (server_changes_waiting.hpp) and is filed when the account signs in again.
// Filing it needs the outbox (the sent message, the copier); the outbox gives that filing here once, at
// its start, so that the replay, which lives below it, can call it without knowing it.
//
// Contract: thread-safe. Without a filer given, waiting copies stay waiting.
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/imap/server_change_claims.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// How one try to file a waiting copy ended: filed (or the item no longer lacks it), to wait again for
// the next sign-in, or refused by the server for a reason of its own (kept on the item, as at the send).
enum class WaitingCopyEnd { Done, Waits, Refused };

using WaitingCopyFiler = std::function<WaitingCopyEnd(
    MailState& state, AppHandle& app, const std::string& outbox_item_id, std::stop_token stop)>;

void set_waiting_copy_filer(WaitingCopyFiler filer);

// Writes down that the item's copy waits for the account's next sign-in, and tells the pages that the
// account's count of waiting changes moved.
void note_sent_copy_waiting(MailState& state, AppHandle& app, std::string_view account_id,
                            std::string_view outbox_item_id);

// Queues the filing of a waiting copy on the account's mirror queue, with the caller's claim of it
// (released once the filing ends, or when the queue drops it unrun); forgets it once filed or refused.
void post_waiting_copy(const std::shared_ptr<AppHandle>& app, MailState& state, std::int64_t seq,
                       const std::string& account_id, const std::string& outbox_item_id, HeldClaim claim);

}  // namespace zx::mail
