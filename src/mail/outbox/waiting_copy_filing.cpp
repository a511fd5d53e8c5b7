#include "mail/outbox/waiting_copy_filing.hpp"

#include "mail/auth/credential_resolution.hpp"
#include "mail/outbox/filed_copy_untold.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"

namespace zx::mail {
namespace {

// A try that leaves the copy waiting: its sent message, which a replay may have taken on its way before
// anyone said why, is listed with the reason from now on (a message listed already with the reason of an
// earlier try says the last one's), the copy counted as waiting, and the account told what its status
// tells of such a try (filed_copy_untold.hpp).
void tell_copy_unfiled(MailState& state, AppHandle& app, const std::string& account_id,
                       const std::string& item_id, const SentCopyFailure& failure, bool last_try) {
  const MailDb& db = state.db();
  const std::string text = sent_copy_missing_text(failure.why);
  auto noted = note_sent_copy_unfiled(db, item_id, text);
  bool told = noted && *noted;
  if (noted && !*noted) {
    // Taken off the list by the user, it stays off: only a reason still shown is brought up to date.
    auto item = get_outbox_item(db, item_id);
    if (item && *item && (*item)->last_error_fr && *(*item)->last_error_fr != text)
      told = note_sent_copy_missing(db, item_id, text).has_value();
  }
  if (told) emit_outbox_updated(app, db, std::nullopt);
  if (!tell_unfiled_copy(state, app, account_id, item_id, failure, last_try) && told)
    retell_account_status(state, app, account_id);
}

WaitingCopyEnd file_waiting_copy(const SentCopier& copier, MailState& state, AppHandle& app,
                                 const std::string& item_id, bool last_try, std::stop_token stop) {
  const MailDb& db = state.db();
  auto item = get_outbox_item(db, item_id);
  if (!item) return WaitingCopyEnd::Waits;
  // Gone, or filed since: nothing waits any more.
  if (!*item || (*item)->status != "sent" || (*item)->appended_to_sent) return WaitingCopyEnd::Done;
  auto account = get_account(db, (*item)->account_id);
  if (!account) return WaitingCopyEnd::Waits;
  if (!*account) return WaitingCopyEnd::Done;
  if ((*account)->auto_save_sent_by_server) return WaitingCopyEnd::Done;
  // Refused since the sign-in that queued it: it waits for the user to sign in again, without one
  // more refusal that the server counts against the address.
  if ((*account)->sync_status == "reauth_required") return WaitingCopyEnd::Unreached;
  auto raw = read_blob_by_relpath(state.blobs_dir(), (*item)->raw_rfc5322_relpath);
  if (!raw) return WaitingCopyEnd::Done;
  auto credential = resolve_account_credential(state, app, **account);
  if (!credential) {
    report_credential_failure(state, app, (*account)->id, credential.error());
    return WaitingCopyEnd::Unreached;
  }
  const std::string mailbox = sent_mailbox(db, (*account)->id);
  // Whether an APPEND of it went out before is not known here: the server is asked first.
  auto copied = copier({db, **account, *credential, mailbox, *raw, stop, true});
  if (copied) {
    // The server takes copies again: an account task that waits out its back-off signs in now.
    tell_server_answered(state, (*account)->id);
    // Its entry forgotten, the account and the pages are told (file_claimed_copy). A store that does
    // not take the mark now (another connection holding its write lock past the wait) keeps the copy
    // waiting, its entry and its row's words with it: its next try finds it on the server and writes it.
    if (!mark_outbox_appended_to_sent(db, item_id)) return WaitingCopyEnd::Waits;
    return WaitingCopyEnd::Done;
  }
  if (stop.stop_requested()) return WaitingCopyEnd::Waits;
  const SentCopyFailure& failure = copied.error();
  if (!copy_refused_by_server(failure)) {
    tell_copy_unfiled(state, app, (*account)->id, item_id, failure, last_try);
    return failure.kind == SentCopyFault::NotAsked ? WaitingCopyEnd::Unreached : WaitingCopyEnd::Waits;
  }
  (void)note_sent_copy_missing(db, item_id, sent_copy_missing_text(failure.why));
  emit_outbox_updated(app, db, std::nullopt);
  (void)tell_unfiled_copy(state, app, (*account)->id, item_id, failure, last_try);
  return WaitingCopyEnd::Refused;
}

}  // namespace

void file_waiting_copies_with(SentCopier copier, CopyRetryPauses pauses) {
  set_copy_retry_pauses(pauses);
  if (!copier) return set_waiting_copy_filer({});
  set_waiting_copy_filer([copier = std::move(copier)](MailState& state, AppHandle& app,
                                                      const std::string& item_id, bool last_try,
                                                      std::stop_token stop) {
    return file_waiting_copy(copier, state, app, item_id, last_try, stop);
  });
}

}  // namespace zx::mail
