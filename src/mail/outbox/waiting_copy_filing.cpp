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
// anyone said why, is listed with the reason from now on, and the copy counted as waiting.
void tell_copy_unfiled(MailState& state, AppHandle& app, const std::string& account_id,
                       const std::string& item_id, const std::string& why) {
  const MailDb& db = state.db();
  auto noted = note_sent_copy_unfiled(db, item_id, sent_copy_missing_text(why));
  const bool told = noted && *noted;
  if (told) emit_outbox_updated(app, db, std::nullopt);
  // A refusal of the credentials tells the account itself.
  if (!report_if_credentials_refused(state, app, account_id, why) && told)
    retell_account_status(state, app, account_id);
}

WaitingCopyEnd file_waiting_copy(const SentCopier& copier, MailState& state, AppHandle& app,
                                 const std::string& item_id, std::stop_token stop) {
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
  if ((*account)->sync_status == "reauth_required") return WaitingCopyEnd::Waits;
  auto raw = read_blob_by_relpath(state.blobs_dir(), (*item)->raw_rfc5322_relpath);
  if (!raw) return WaitingCopyEnd::Done;
  auto credential = resolve_account_credential(state, app, **account);
  if (!credential) {
    report_credential_failure(state, app, (*account)->id, credential.error());
    return WaitingCopyEnd::Waits;
  }
  const std::string mailbox = sent_mailbox(db, (*account)->id);
  // Whether an APPEND of it went out before is not known here: the server is asked first.
  auto copied = copier({db, **account, *credential, mailbox, *raw, stop, true});
  if (copied) {
    (void)mark_outbox_appended_to_sent(db, item_id);
    untell_filed_copy(state, app, item_id);
    emit_outbox_updated(app, db, std::nullopt);
    emit_folder_counts(app, db);
    return WaitingCopyEnd::Done;
  }
  if (stop.stop_requested()) return WaitingCopyEnd::Waits;
  if (!copy_refused_by_server(copied.error())) {
    tell_copy_unfiled(state, app, (*account)->id, item_id, copied.error().why);
    return WaitingCopyEnd::Waits;
  }
  (void)note_sent_copy_missing(db, item_id, sent_copy_missing_text(copied.error().why));
  emit_outbox_updated(app, db, std::nullopt);
  return WaitingCopyEnd::Refused;
}

}  // namespace

void file_waiting_copies_with(SentCopier copier, CopyRetryPauses pauses) {
  set_copy_retry_pauses(pauses);
  if (!copier) return set_waiting_copy_filer({});
  set_waiting_copy_filer([copier = std::move(copier)](MailState& state, AppHandle& app,
                                                      const std::string& item_id, std::stop_token stop) {
    return file_waiting_copy(copier, state, app, item_id, stop);
  });
}

}  // namespace zx::mail
