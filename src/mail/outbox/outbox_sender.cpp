#include "mail/outbox/outbox_sender.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "core/clock.hpp"
#include "core/net/connection_security.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/outbox/filed_copy_untold.hpp"
#include "mail/outbox/smtp_envelope.hpp"
#include "mail/outbox/waiting_copy_filing.hpp"
#include "mail/outbox/waiting_copy_retry.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/drafts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"

namespace zx::mail {

SendFailure classify_send_failure(const SmtpError& error, std::string_view host, std::uint16_t port) {
  if (error.outcome_unknown) return {SendFailureClass::Unconfirmed, std::string(kUnconfirmedSendText)};
  // The server's own words tell the user why (spam, quota, unknown mailbox); the client's are generic.
  const std::string& cause = error.server_reply.empty() ? error.text : error.server_reply;
  if (error.is_permanent()) {
    return {SendFailureClass::Permanent,
            fmt::format("Envoi refuse definitivement par le serveur SMTP (5xx) : {}", cause)};
  }
  if (error.certificate_refused) {
    return {SendFailureClass::Permanent,
            fmt::format("Connexion SMTP echouee vers {}:{} : {}", host, port, error.text)};
  }
  if (error.timed_out) {
    return {SendFailureClass::Timeout, "Delai depasse lors de l'envoi SMTP (nouvelle tentative planifiee)."};
  }
  return {SendFailureClass::Transient,
          fmt::format("Envoi differe (reseau ou serveur temporairement indisponible) : {}", cause)};
}

std::string sent_copy_missing_text(std::string_view why) {
  return fmt::format("Message envoye, mais sa copie n'a pas pu etre classee dans Envoyes sur le serveur : {}",
                     why);
}

std::string unrecorded_send_text(std::string_view store_error) {
  if (is_disk_full_failure(store_error)) return std::string(kDiskFullSendText);
  return fmt::format("Envoi differe : l'envoi n'a pas pu etre enregistre ({}). Nouvelle tentative planifiee.",
                     store_error);
}

std::string sent_mailbox(const MailDb& db, std::string_view account_id) {
  auto folder = find_folder_by_role(db, account_id, "sent");
  if (folder && *folder) return (*folder)->remote_name;
  return "Sent";
}

namespace {

std::vector<AddressEntry> to_then_cc(const OutboxItemDto& item) {
  std::vector<AddressEntry> recipients = item.to;
  recipients.insert(recipients.end(), item.cc.begin(), item.cc.end());
  return recipients;
}

// Why a copy waits without a sign-in while the account's credentials stand refused: the refusal the
// account keeps, as the copy's own sign-in would have met it.
std::string signed_out_text(const AccountDto& account) {
  if (account.last_error_fr && !account.last_error_fr->empty()) return *account.last_error_fr;
  return "Identifiants refuses par le serveur IMAP : reconnexion requise";
}

// The item as record_send_failure leaves it.
OutboxItemDto as_failure_leaves(OutboxItemDto item, bool permanent, std::int64_t next_retry_at,
                                std::string_view error_fr) {
  item.attempts += 1;
  item.status = permanent || item.attempts >= item.max_attempts ? "failed" : "pending";
  if (!permanent) item.next_retry_at = next_retry_at;
  item.last_error_fr = std::string(error_fr);
  item.updated_at = core::now_unix();
  return item;
}

// Written again after a failure: a draft already gone is no failure.
bool draft_gone(const MailDb& db, const OutboxItemDto& item) {
  return !item.draft_id || delete_draft(db, *item.draft_id).has_value();
}

// The item's draft goes and the item is "sent"; answers whether the store took both.
bool store_sent(const MailDb& db, const OutboxItemDto& item, bool appended_to_sent) {
  const bool gone = draft_gone(db, item);
  return mark_outbox_sent(db, item.id, appended_to_sent).has_value() && gone;
}

}  // namespace

OutboxSender::OutboxSender(MailState& state, std::shared_ptr<AppHandle> app, OutboxSenderOptions options)
    : state_(state), app_(std::move(app)), options_(std::move(options)) {}

void OutboxSender::run(std::stop_token stop) {
  while (true) {
    state_.outbox_notify().wait_for(options_.wake_interval, stop);
    if (stop.stop_requested()) return;
    try {
      run_pass(stop);
    } catch (...) {
      // Only an exhausted allocator gets here; the next pass starts afresh.
    }
  }
}

std::size_t OutboxSender::run_pass(std::stop_token stop) {
  store_kept_outcomes();
  if (!recover_left_sends()) return 0;
  const bool demo = state_.is_demo_mode();
  const MailDb db = state_.active_db();
  std::size_t handled = 0;
  while (!stop.stop_requested()) {
    auto claimed = claim_due_outbox(db, core::now_unix());
    if (!claimed || !*claimed) break;  // a failed claim counts as an empty queue
    const OutboxItemDto& item = **claimed;
    emit_outbox_updated(*app_, db, item);
    if (demo)
      complete_in_demo(db, item);
    else
      send_item(db, item, stop);
    ++handled;
  }
  return handled;
}

void OutboxSender::send_item(const MailDb& db, const OutboxItemDto& item, std::stop_token stop) {
  auto account = get_account(db, item.account_id);
  if (!account || !*account) return record_failure(db, item, true, "Compte expediteur introuvable.");
  auto raw = read_blob_by_relpath(state_.blobs_dir(), item.raw_rfc5322_relpath);
  if (!raw) return record_failure(db, item, true, raw.error());
  auto envelope = build_smtp_envelope((*account)->email, item.to, item.cc, item.bcc);
  if (!envelope) return record_failure(db, item, true, envelope.error());
  auto credential = resolve_account_credential(state_, *app_, **account, options_.oauth);
  if (!credential) return record_failure(db, item, false, credential.error());
  const auto security = core::parse_security_setting((*account)->smtp_security);
  if (!security) return record_failure(db, item, true, "Securite SMTP invalide.");
  auto transport = build_smtp_transport((*account)->smtp_host, (*account)->smtp_port, *security, *credential,
                                        options_.smtp);
  if (!transport) return record_failure(db, item, true, transport.error());

  // Each step is stored as the exchange reaches it, so that the end of the program at any moment
  // leaves the item telling the truth: the message's end on its way makes a cut-off send one of
  // unknown outcome, and the server's acceptance makes it sent, whatever becomes of QUIT. The end
  // goes only once its note is stored: unnoted, a cut-off send would be sent again at the next start.
  bool recorded_sent = false;
  std::optional<SentCopyOnItsWay> copy;          // written down and claimed at the server's acceptance
  std::optional<std::string> ending_unrecorded;  // the store's failure to note the end
  SmtpSendEvents events;
  events.message_ending = [&] {
    auto noted = note_outbox_message_ending(db, item.id);
    if (!noted) ending_unrecorded = noted.error();
    return noted.has_value();
  };
  events.accepted = [&] {
    copy = record_sent(db, item, **account);
    recorded_sent = true;
  };
  auto sent = transport->send_raw(*envelope, *raw, stop, events);
  if (!sent) {
    if (stop.stop_requested()) {
      // The server took nothing unless the message's end went out: then whether it holds the
      // message is unknown, and the item stays "sending" for the next start to show as failed
      // rather than being sent twice.
      if (!sent.error().outcome_unknown) (void)requeue_stopped_send(db, item.id);
      return;
    }
    // The server took nothing: a failure like a network's, retried later, saying why.
    if (sent.error().ending_withheld && ending_unrecorded)
      return record_failure(db, item, false, unrecorded_send_text(*ending_unrecorded));
    const SendFailure failure = classify_send_failure(sent.error(), transport->server(), transport->port());
    return record_failure(db, item, failure.permanent(), failure.error_fr);
  }
  if (!recorded_sent) copy = record_sent(db, item, **account);
  file_sent_copy(db, item, **account, *credential, *raw, std::move(copy), stop);
}

// A copy to file is written down in the transaction that makes the item "sent": the server's acceptance
// may be followed by a QUIT that never ends, and the program killed there still leaves the copy to the
// next sign-in. The copy is claimed at once and kept until the sender has tried it: a sign-in's replay or
// a retry during a slow QUIT passes over it, so that nobody else's APPEND, its answer lost, comes before
// the sender's own, which does not look first. What the store did not take is kept, to be written by a
// later pass: the item stays "sending" (its stored note makes it "unknown status" at the next start), so
// nothing sends it again, and its copy is written down on its own here. Answers the copy, none when no
// copy is to be filed.
std::optional<SentCopyOnItsWay> OutboxSender::record_sent(const MailDb& db, const OutboxItemDto& item,
                                                          const AccountDto& account) {
  (void)record_sent_contacts(db, account.id, to_then_cc(item));
  const bool copies = !account.auto_save_sent_by_server && options_.copy_to_sent;
  std::int64_t copy_seq = 0;
  bool stored = false;
  if (copies) {
    auto seq = mark_outbox_sent_copy_waiting(db, item.id, account.id);
    if (seq) copy_seq = *seq;
    stored = draft_gone(db, item) && seq.has_value();
  } else {
    stored = store_sent(db, item, account.auto_save_sent_by_server);
  }
  if (!stored)
    unstored_.push_back(
        {.db = db, .item = item, .sent = true, .appended_to_sent = account.auto_save_sent_by_server});
  if (!copies) return std::nullopt;
  return write_down_sent_copy(state_, account.id, item.id, copy_seq);
}

// Each kept outcome is written again; those the store takes now are told to the page like a send's
// own end.
void OutboxSender::store_kept_outcomes() {
  std::erase_if(unstored_, [&](const UnstoredOutcome& kept) {
    if (kept.sent) {
      if (!store_sent(kept.db, kept.item, kept.appended_to_sent)) return false;
      if (!kept.error_fr.empty()) (void)note_sent_copy_missing(kept.db, kept.item.id, kept.error_fr);
      emit_outbox_updated(*app_, kept.db, std::nullopt);
      emit_folder_counts(*app_, kept.db);
      return true;
    }
    auto updated =
        record_send_failure(kept.db, kept.item.id, kept.permanent, kept.next_retry_at, kept.error_fr);
    if (!updated) return false;
    state_.forget_unstored_outbox_item(kept.item.id);
    emit_outbox_updated(*app_, kept.db, *updated);
    return true;
  });
}

// Until the store takes it, an item the last process left "sending" reads as being sent, which
// nothing retries or cancels; told to the page once taken, as the start-up's own is read with the list.
bool OutboxSender::recover_left_sends() {
  if (left_sends_recovered_) return true;
  auto recovered = recover_interrupted_sends(state_.db());
  if (!recovered) return false;
  left_sends_recovered_ = true;
  if (*recovered > 0) emit_outbox_updated(*app_, state_.db(), std::nullopt);
  return true;
}

// After the item was marked sent: a copy that fails, hangs or is cut off by the end of the program
// never leaves a delivered message looking unsent, to be sent a second time. A copy left waiting is
// tried again by itself after a pause, on its own pace, unless the program is ending.
void OutboxSender::file_sent_copy(const MailDb& db, const OutboxItemDto& item, const AccountDto& account,
                                  const LoginCredential& credential, std::string_view raw_message,
                                  std::optional<SentCopyOnItsWay> copy, std::stop_token stop) {
  if (copy && !copy->replay_has_it) {
    const CopyWritten written = copy_or_note_why(db, item, account, credential, raw_message, stop);
    // Filed on the server but not written so (the store busy past its wait), it waits as one unfiled:
    // its next try finds it there and writes it.
    const bool waits = written ? !*written : !copy_refused_by_server(written.error());
    const std::int64_t seq = settle_sent_copy(state_, *app_, std::move(*copy), waits);
    if (!stop.stop_requested()) {
      // Said on the account, as filed_copy_untold.hpp says when, until its next pass: a change the
      // server did not take is so too. A copy cut off by the end of the program is noted only: nobody
      // is left to read the account.
      if (!written)
        (void)tell_unfiled_copy(state_, *app_, account.id, item.id, written.error(), !copy_retries_follow());
      if (waits && seq != 0) pace_waiting_copy(app_, state_, account.id, seq);
    }
  }
  emit_outbox_updated(*app_, db, std::nullopt);
  emit_folder_counts(*app_, db);
}

// While the account's credentials stand refused no sign-in is tried: each would be one more refusal,
// which servers count to shut the address out. Answers why the copy was not filed; filed, whether the
// store took it as filed (or keeps it to write with the item's outcome). The reason is kept with the item,
// which "Envoyes" then lacks. A try that filed it tells the account's task that its server takes copies
// (account_status.hpp).
OutboxSender::CopyWritten OutboxSender::copy_or_note_why(const MailDb& db, const OutboxItemDto& item,
                                                         const AccountDto& account,
                                                         const LoginCredential& credential,
                                                         std::string_view raw_message, std::stop_token stop) {
  const auto kept = std::find_if(unstored_.begin(), unstored_.end(),
                                 [&](const UnstoredOutcome& outcome) { return outcome.item.id == item.id; });
  std::expected<void, SentCopyFailure> copied;
  if (account.sync_status == "reauth_required")
    copied = std::unexpected(SentCopyFailure{SentCopyFault::NotAsked, signed_out_text(account)});
  else
    copied =
        options_.copy_to_sent({db, account, credential, sent_mailbox(db, account.id), raw_message, stop});
  if (copied) {
    tell_server_answered(state_, account.id);
    if (kept == unstored_.end()) return mark_outbox_appended_to_sent(db, item.id).has_value();
    kept->appended_to_sent = true;
    return true;
  }
  const std::string text = sent_copy_missing_text(copied.error().why);
  if (kept != unstored_.end()) kept->error_fr = text;
  (void)note_sent_copy_missing(db, item.id, text);
  return std::unexpected(std::move(copied.error()));
}

void OutboxSender::record_failure(const MailDb& db, const OutboxItemDto& item, bool permanent,
                                  std::string_view error_fr) {
  const std::int64_t next_retry_at = core::now_unix() + outbox_retry_delay_secs(item.attempts);
  auto updated = record_send_failure(db, item.id, permanent, next_retry_at, error_fr);
  if (!updated) {
    unstored_.push_back({.db = db,
                         .item = item,
                         .permanent = permanent,
                         .next_retry_at = next_retry_at,
                         .error_fr = std::string(error_fr)});
    // Stored as "sending", it would read as being sent while the disk stays full.
    updated = as_failure_leaves(item, permanent, next_retry_at, error_fr);
    state_.show_unstored_outbox_item(*updated);
  }
  emit_outbox_updated(*app_, db, *updated);
}

bool OutboxSenderTask::stop_within(std::chrono::milliseconds limit) {
  stop_.request_stop();
  return !ended_.valid() || ended_.wait_for(limit) == std::future_status::ready;
}

OutboxSenderTask start_outbox_sender(MailState& state, std::shared_ptr<AppHandle> app,
                                     OutboxSenderOptions options) {
  // Kept by the task until it ends (a task that throws breaks it, which ends the wait as well).
  file_waiting_copies_with(options.copy_to_sent);
  auto ended = std::make_shared<std::promise<void>>();
  std::shared_future<void> ended_future = ended->get_future().share();
  std::stop_source stop_source = state.tasks().spawn(
      [&state, app = std::move(app), options = std::move(options), ended](std::stop_token stop) {
        OutboxSender(state, app, options).run(stop);
        ended->set_value();
      });
  return OutboxSenderTask(std::move(stop_source), std::move(ended_future));
}

}  // namespace zx::mail
