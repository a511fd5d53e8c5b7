/*
 * Carries a Sent copy's journal entry from its first writing to its end. A send writes and claims
 * the entry through write_down_sent_copy, makes its own try, then closes with settle_sent_copy; a
 * sign-in's replay or a retry round goes through file_claimed_copy, which calls the filer kept in
 * a process-wide slot. The claim on the entry's seq decides which of them files the copy, so it is
 * taken before the try and released only once that try has ended.
 */
#include "mail/outbox/waiting_sent_copies.hpp"

#include <mutex>

#include "mail/outbox/filed_copy_untold.hpp"
#include "mail/outbox/waiting_copy_retry.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/events.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

std::mutex filer_guard;
WaitingCopyFiler& filer_slot() {
  static WaitingCopyFiler filer;
  return filer;
}

// Returns a copy, so the lock is let go before the filer runs: a filing that blocks for long holds
// up neither set_waiting_copy_filer nor another account's filing.
WaitingCopyFiler current_filer() {
  const std::lock_guard hold(filer_guard);
  return filer_slot();
}

}  // namespace

void set_waiting_copy_filer(WaitingCopyFiler filer) {
  const std::lock_guard hold(filer_guard);
  filer_slot() = std::move(filer);
}

std::int64_t note_sent_copy_waiting(MailState& state, AppHandle& app, std::string_view account_id,
                                    std::string_view outbox_item_id) {
  WaitingServerChange change;
  change.account_id = std::string(account_id);
  change.kind = std::string(kWaitingSentCopy);
  change.target = std::string(outbox_item_id);
  change.held = true;  // it waits for the next sign-in: counted on the account
  auto seq = save_waiting_server_change(state.db(), change);
  if (!seq) return 0;
  retell_account_status(state, app, account_id);
  return *seq;
}

SentCopyOnItsWay write_down_sent_copy(MailState& state, std::string_view account_id,
                                      std::string_view outbox_item_id, std::int64_t written_seq) {
  SentCopyOnItsWay copy;
  copy.account_id = std::string(account_id);
  copy.outbox_item_id = std::string(outbox_item_id);
  copy.seq = written_seq;
  if (copy.seq == 0) {
    WaitingServerChange change;
    change.account_id = copy.account_id;
    change.kind = std::string(kWaitingSentCopy);
    change.target = copy.outbox_item_id;
    auto seq = save_waiting_server_change(state.db(), change);
    // Without an entry there is nothing to claim: `claim` stays empty and `replay_has_it` false,
    // so the sender still files the copy itself.
    if (!seq) return copy;
    copy.seq = *seq;
  }
  copy.claim = ServerChangeClaim::take(state, copy.seq);
  // A replay that claimed it before, filed it and let it go has left nothing to file.
  auto waits = server_change_waits(state.db(), copy.seq);
  // Only a definite answer that the entry no longer waits gives the claim up; when the store
  // cannot say, the sender keeps it and files.
  if (copy.claim && waits && !*waits) copy.claim.reset();
  copy.replay_has_it = !copy.claim;
  return copy;
}

std::int64_t settle_sent_copy(MailState& state, AppHandle& app, SentCopyOnItsWay copy, bool waits) {
  // The entry and its claim are the replay's, so neither is touched, whatever `waits` says.
  if (copy.replay_has_it) return 0;
  if (!waits) {
    if (copy.seq != 0) (void)forget_waiting_server_change(state.db(), copy.seq);
    if (copy.claim) copy.claim->release();
    return 0;
  }
  if (copy.claim) copy.claim->release();
  if (copy.seq == 0) return note_sent_copy_waiting(state, app, copy.account_id, copy.outbox_item_id);
  // Written down on its way, it now waits for the next sign-in: counted on the account.
  (void)hold_waiting_server_change(state.db(), copy.seq);
  retell_account_status(state, app, copy.account_id);
  return copy.seq;
}

std::optional<WaitingCopyEnd> file_claimed_copy(AppHandle& app, MailState& state, std::int64_t seq,
                                                const std::string& account_id,
                                                const std::string& outbox_item_id, const HeldClaim& claim,
                                                bool last_try, std::stop_token stop) {
  const WaitingCopyFiler filer = current_filer();
  // Without a try this stays Waits, so the entry is kept and only the claim is let go; the empty
  // answer then tells the caller that no try was spent.
  WaitingCopyEnd end = WaitingCopyEnd::Waits;
  auto waits = server_change_waits(state.db(), seq);
  const bool tried = filer && waits && *waits && !stop.stop_requested();
  if (tried) end = filer(state, app, outbox_item_id, last_try, stop);
  const bool gone = !copy_still_waits(end);
  // Forgotten, then let go, before the pages hear of it: what they read then counts it no more.
  if (gone) (void)forget_waiting_server_change(state.db(), seq);
  if (claim) claim->release();
  if (gone) {
    if (end == WaitingCopyEnd::Done) untell_filed_copy(state, app, outbox_item_id);
    retell_account_status(state, app, account_id);
  }
  if (end == WaitingCopyEnd::Done) {
    emit_outbox_updated(app, state.db(), std::nullopt);
    emit_folder_counts(app, state.db());
  }
  if (!tried) return std::nullopt;
  return end;
}

void post_waiting_copy(const std::shared_ptr<AppHandle>& app, MailState& state, std::int64_t seq,
                       const std::string& account_id, const std::string& outbox_item_id, HeldClaim claim) {
  state.post_mirror_work(
      account_id, std::string(kSentCopiesLane),
      [app, &state, seq, account_id, outbox_item_id, claim = std::move(claim)](std::stop_token stop) {
        // With the default 6 retries a first pause of 10 s exists, so this try is not the last;
        // with `retries` at 0 it is.
        const auto end = file_claimed_copy(*app, state, seq, account_id, outbox_item_id, claim,
                                           !copy_retries_follow(), stop);
        if (end && copy_still_waits(*end) && !stop.stop_requested())
          pace_waiting_copy(app, state, account_id, seq);
      });
}

}  // namespace zx::mail
