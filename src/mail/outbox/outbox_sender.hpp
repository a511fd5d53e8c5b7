#pragma once
// The one background task that empties the outbox of the active database.
//
// It wakes when `MailState::outbox_notify` is signalled or after a second at the latest, reads demo
// mode and the active database once for the pass, then claims and handles due items one at a time,
// earliest due first, until none is due. Each item is either sent by SMTP (envelope and transport
// built anew from the account's current settings and credential) and completed, or its failure is
// recorded with the time of the next attempt. In demo mode items complete locally without any network
// traffic, with a local copy in the sent folder.
//
// Threads: runs on its own thread of `MailState::tasks()`; store calls hold the database lock for
// their own run only, never across a network exchange. Stopping: the stop token ends the wait at once
// and a send in progress within the SMTP client's next check, or once the client's stop grace has
// passed when the message's end may have reached the server. A message is recorded sent as soon as
// the server accepts it, before QUIT, stop or not. A send stopped before its message's end went out
// is queued again as it was; one stopped after is left "sending" and is shown as failed when the
// state opens next (its fate on the server is unknown), never resent by itself.
//
// Store writes that fail (a full disk, say): the note that the message's end is going out must be
// stored before the end goes, else the end is held back and the attempt fails, to be retried later,
// with the reason (`unrecorded_send_text`). The outcome of an item (sent, or its failure) that the
// store did not take is kept by the sender and written again at the start of every pass until it
// is stored; meanwhile the item stays "sending", which nothing claims again, and a stored note makes
// it "unknown status" at the next start. So a message the server accepted is never sent again.
//
// The start-up's recovery of the sends the last process left (recover_interrupted_sends, on the main
// database) is done again before the first claim, and at every pass until the store takes it, as the
// state may have opened on a full disk: its items then leave "sending" (unknown status, or queued
// again) within a pass of the disk having room, without a restart. Nothing is claimed before, so every
// item "sending" meanwhile is one the last process left.
//
// The Sent copy of a sent message is written down with the account's waiting changes in the transaction
// that records the item sent, and forgotten once the server holds it or refused it for a reason of its
// own (a NO, a message past the server's LIMIT): a copy the server could not be asked to file, whose
// APPEND went unanswered, was cut or refused for a moment, or that the end of the program (a kill
// included, before the copy's turn as after) caught on its way, waits; it is tried again by itself after
// a pause, on its own pace (a few times, each pause longer: waiting_copy_retry.hpp), and the account's
// next sign-in files it, once, looking for it in the sent folder first. While the account's credentials
// stand refused ("reauth_required") a copy waits without a sign-in. What the account's status tells of
// a copy not filed: filed_copy_untold.hpp.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "mail/auth/token_requests.hpp"
#include "mail/outbox/sent_copier.hpp"
#include "mail/outbox/smtp_transport.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/login_credential.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// How a failed SMTP send is recorded: a 5xx refusal and a server certificate that fails verification
// are permanent (never retried); a time-out and any other failure are retried later, each with its
// own French text for the outbox list. A failure after the whole message reached the server, before
// its reply, is never retried by itself: the server may have delivered the message, and only the user
// can tell whether to send it again.
enum class SendFailureClass { Unconfirmed, Permanent, Timeout, Transient };

// Text of an item whose message reached the server without the server confirming it: most often the
// server has it, so the user checks before sending it again.
inline constexpr std::string_view kUnconfirmedSendText =
    "Statut d'envoi inconnu : le serveur SMTP n'a pas confirme la reception, mais le destinataire a "
    "peut-etre deja recu ce message. Verifiez le dossier Envoyes ou aupres du destinataire avant de le "
    "relancer.";

// Text of an item whose send was held back because the store could not record that its end was going
// out, when the disk is full.
inline constexpr std::string_view kDiskFullSendText =
    "Envoi differe : le disque du dossier de donnees est plein, l'envoi n'a pas pu etre enregistre. "
    "Liberez de l'espace disque ; nouvelle tentative planifiee.";

// The text of such a send for the store's failure: `kDiskFullSendText` for a full disk, else one
// naming the store's own text.
std::string unrecorded_send_text(std::string_view store_error);

struct SendFailure {
  SendFailureClass kind;
  std::string error_fr;

  // Recorded as "failed" at once, for the user to retry or cancel.
  bool permanent() const {
    return kind == SendFailureClass::Permanent || kind == SendFailureClass::Unconfirmed;
  }
};

// Decided in this order: an unconfirmed end of message, a 5xx reply, a refused certificate (in the
// connection test's words, naming the server), a time-out, anything else.
SendFailure classify_send_failure(const SmtpError& error, std::string_view host, std::uint16_t port);

// Where the account's copies go: its sent folder's remote name, or "Sent" while it has none.
std::string sent_mailbox(const MailDb& db, std::string_view account_id);

// How a sent message whose copy the server does not hold is told, on the item and on its account: the
// user finds it nowhere in "Envoyes" and should know why.
std::string sent_copy_missing_text(std::string_view why);

struct OutboxSenderOptions {
  // None: no copy is filed, and the item records that the server holds none (unless the account's
  // server files sent mail itself), saying nothing: the program runs without a server.
  SentCopier copy_to_sent;
  SmtpOverrides smtp;  // tests only
  OAuthNetwork oauth;  // tests only
  std::chrono::milliseconds wake_interval{1000};
};

// How long the end of the program waits for the sender once asked to stop: the stop grace, during
// which a server's reply to a message's end is still taken, and the writes that follow it.
inline constexpr std::chrono::milliseconds kOutboxSenderStopLimit =
    kSmtpStopGrace + std::chrono::milliseconds(500);

class OutboxSender {
 public:
  OutboxSender(MailState& state, std::shared_ptr<AppHandle> app, OutboxSenderOptions options = {});

  // The task's loop: wait, pass, wait... until `stop`.
  void run(std::stop_token stop);

  // One pass: claims and handles every due item of the active database. Answers how many it handled.
  std::size_t run_pass(std::stop_token stop = {});

 private:
  // An item's outcome the store did not take, written again at the start of every pass.
  struct UnstoredOutcome {
    MailDb db;
    OutboxItemDto item;
    bool sent = false;  // else its failure:
    bool appended_to_sent = false;
    bool permanent = false;
    std::int64_t next_retry_at = 0;
    std::string error_fr = {};  // sent: why the server holds no copy, when it holds none
  };

  void store_kept_outcomes();
  bool recover_left_sends();
  void send_item(const MailDb& db, const OutboxItemDto& item, std::stop_token stop);
  std::optional<SentCopyOnItsWay> record_sent(const MailDb& db, const OutboxItemDto& item,
                                              const AccountDto& account);
  void file_sent_copy(const MailDb& db, const OutboxItemDto& item, const AccountDto& account,
                      const LoginCredential& credential, std::string_view raw_message,
                      std::optional<SentCopyOnItsWay> copy, std::stop_token stop);
  // Filed: whether the store took it as filed; else why the server holds none.
  using CopyWritten = std::expected<bool, SentCopyFailure>;
  CopyWritten copy_or_note_why(const MailDb& db, const OutboxItemDto& item, const AccountDto& account,
                               const LoginCredential& credential, std::string_view raw_message,
                               std::stop_token stop);
  void complete_in_demo(const MailDb& db, const OutboxItemDto& item);
  void record_failure(const MailDb& db, const OutboxItemDto& item, bool permanent, std::string_view error_fr);
  std::uint32_t next_demo_uid();

  MailState& state_;
  std::shared_ptr<AppHandle> app_;
  OutboxSenderOptions options_;
  std::uint32_t last_demo_uid_ = 0;        // used by the task's own thread only
  std::vector<UnstoredOutcome> unstored_;  // used by the task's own thread only
  bool left_sends_recovered_ = false;      // used by the task's own thread only
};

// The sender's task as started, for the end of the program, which waits for it (bounded) rather than
// cutting a reply already on its way. Copies refer to the same task.
class OutboxSenderTask {
 public:
  OutboxSenderTask() = default;  // no task: stopping it waits for nothing
  OutboxSenderTask(std::stop_source stop, std::shared_future<void> ended)
      : stop_(std::move(stop)), ended_(std::move(ended)) {}

  // Asks the task to stop and waits until it has ended or `limit` has passed; answers whether it ended.
  // Any thread.
  bool stop_within(std::chrono::milliseconds limit);

 private:
  std::stop_source stop_{std::nostopstate};
  std::shared_future<void> ended_;
};

// Starts the task on the state's task set. Called once at start-up. The state's release stops and
// joins it like every task.
OutboxSenderTask start_outbox_sender(MailState& state, std::shared_ptr<AppHandle> app,
                                     OutboxSenderOptions options = {});

}  // namespace zx::mail
