#include "mail/sync/account_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "core/clock.hpp"
#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/state/events.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/rule_moves_waiting.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_refresh.hpp"
#include "mail/sync/folder_sync.hpp"
#include "mail/sync/replay_after_sign_in.hpp"
#include "mail/sync/sign_in_turns.hpp"

namespace zx::mail {

namespace {

bool refused(const ImapFault& fault) {
  return fault.kind == ImapFault::Kind::No || fault.kind == ImapFault::Kind::Bad;
}

bool reports_change(const ImapResponse& response) {
  const auto* status = std::get_if<ImapStatusResponse>(&response);
  return !(status && status->status == ImapStatus::Ok) && !std::holds_alternative<ImapContinuation>(response);
}

// The new mail of a pass whose UIDs are `from` or above, the notification chosen among it as a pass
// chooses it: the first message with a subject.
FolderSyncOutcome arrived_from(const MailDb& db, const FolderSyncOutcome& outcome, std::uint32_t from) {
  FolderSyncOutcome arrived;
  arrived.initial_pass = outcome.initial_pass;
  for (std::size_t i = 0; i < outcome.new_message_ids.size() && i < outcome.new_uids.size(); ++i) {
    if (outcome.new_uids[i] < from) continue;
    arrived.new_message_ids.push_back(outcome.new_message_ids[i]);
    arrived.new_uids.push_back(outcome.new_uids[i]);
    if (!arrived.notify_subject.empty()) continue;
    auto message = get_message_detail(db, outcome.new_message_ids[i]);
    if (!message || !*message) continue;
    arrived.notify_from = (*message)->from_name.empty() ? (*message)->from_email : (*message)->from_name;
    arrived.notify_subject = (*message)->subject;
  }
  return arrived;
}

// The wait of one IDLE round. A slice that ends before its time was stopped: the round ends there,
// without asking `end_round`.
std::expected<IdleEnd, ImapFault> wait_in_slices(ImapSession& session, const std::stop_token& stop,
                                                 std::chrono::milliseconds max_wait,
                                                 const IdleSlices& slices) {
  using Clock = std::chrono::steady_clock;
  const bool sliced = slices.end_round && slices.slice_end;
  const Clock::time_point round_end = Clock::now() + max_wait;
  while (true) {
    const Clock::time_point slice_end = sliced ? std::min(slices.slice_end(), round_end) : round_end;
    const auto slice = std::max(std::chrono::ceil<std::chrono::milliseconds>(slice_end - Clock::now()),
                                std::chrono::milliseconds{0});
    auto news = session.idle_wait(slice, stop);
    if (!news) return std::unexpected(news.error());
    if (*news) return IdleEnd::NewData;
    if (Clock::now() < slice_end) return IdleEnd::Quiet;
    if (sliced && slices.end_round()) return IdleEnd::Cut;
    if (Clock::now() >= round_end) return IdleEnd::Quiet;
  }
}

}  // namespace

std::expected<IdleEnd, std::string> idle_once(ImapSession& session, std::stop_token stop,
                                              std::chrono::milliseconds max_wait, const IdleSlices& slices) {
  if (auto started = session.idle_start(kImapCommandLimit); !started) {
    if (started.error().timed_out()) return std::unexpected("Delai depasse lors de IMAP IDLE init.");
    if (refused(started.error()) && session.usable()) return IdleEnd::Refused;
    return std::unexpected(fmt::format("IMAP IDLE init echoue : {}", started.error().text));
  }
  auto waited = wait_in_slices(session, stop, max_wait, slices);
  if (!waited) return std::unexpected(fmt::format("Erreur attente IMAP IDLE : {}", waited.error().text));
  if (auto done = session.idle_done(kImapCommandLimit); !done) {
    if (done.error().timed_out()) return std::unexpected("Delai depasse lors de IMAP IDLE DONE.");
    return std::unexpected(fmt::format("IMAP IDLE DONE echoue : {}", done.error().text));
  }
  return *waited;
}

std::expected<bool, std::string> noop_poll(ImapSession& session, std::stop_token stop,
                                           std::chrono::milliseconds interval, const StopWait& wait) {
  if (!wait(interval, stop)) return false;
  auto outcome = session.run(*ImapCommandWriter("NOOP").finish(), kImapCommandLimit);
  if (!outcome) {
    if (outcome.error().timed_out()) return std::unexpected("Delai depasse sur NOOP IMAP.");
    return std::unexpected(fmt::format("Erreur verification session IMAP : {}", outcome.error().text));
  }
  for (const ImapResponse& response : outcome->untagged) {
    if (reports_change(response)) return true;
  }
  return false;
}

bool wait_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
  if (!stop.stop_possible()) return false;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

namespace {

// `SignInRefused`: the server refused the credentials; the next try waits for the user, or a long time.
enum class PassEnd { Stop, BackOff, SignInRefused };

class AccountSync {
 public:
  AccountSync(std::stop_token stop, MailState& state, const std::string& account_id, AppHandle& app,
              const AccountSyncOptions& options)
      : stop_(std::move(stop)), state_(state), account_id_(account_id), app_(app), options_(options) {
    if (!options_.sync_folder) options_.sync_folder = real_folder_sync(options_.keep_as_received);
    if (!options_.wait) options_.wait = &wait_unless_stopped;
  }

  void run() {
    std::chrono::seconds delay = kFirstBackOff;
    for (PassEnd end = pass(delay); end != PassEnd::Stop; end = pass(delay)) {
      if (end == PassEnd::SignInRefused) {
        // The server answered: should it be out of reach at the next try, its wait starts over.
        if (!options_.wait(kRefusedSignInWait, stop_)) return;
        delay = kFirstBackOff;
        continue;
      }
      if (!wait_back_off(delay)) return;
      delay = std::min(delay * 2, kLongestBackOff);
    }
  }

 private:
  // A stop source released without a stop can never be stopped again: it counts as a stop.
  bool stopped() const { return stop_.stop_requested() || !stop_.stop_possible(); }

  // The back-off after a pass, ended at once when a Sent copy was filed on the server since this pass's
  // sign-in began (its session lost, since then) or while the task waits (account_status.hpp): the
  // account then signs in at once.
  bool wait_back_off(std::chrono::seconds delay) {
    if (stopped()) return false;
    const BackOffWait back_off(state_, account_id_, stop_, answers_before_);
    return options_.wait(delay, back_off.token()) || !stopped();
  }

  PassEnd pass(std::chrono::seconds& delay) {
    if (stopped()) return PassEnd::Stop;
    auto account = get_account(state_.db(), account_id_);
    if (!account || !*account || !(*account)->is_enabled) return PassEnd::Stop;
    auto credential = resolve_account_credential(state_, app_, **account, options_.oauth);
    if (!credential) {
      report_credential_failure(state_, app_, account_id_, credential.error());
      return PassEnd::BackOff;
    }
    const auto security = core::parse_security_setting((*account)->imap_security);
    if (!security) return PassEnd::Stop;
    answers_before_ = server_answers(state_, account_id_);
    ImapConnectOptions connect = options_.connect;
    connect.stop = stop_;
    // A sign-in of "Synchroniser" under way is waited for: its refusal is this pass's too.
    auto session = sign_in_in_turn(
        state_, account_id_, connect,
        [&] {
          return imap_connect((*account)->imap_host, (*account)->imap_port, *security, *credential, connect);
        },
        SignInFor::Task);
    if (!session) {
      if (session.error().abandoned || stopped()) return PassEnd::Stop;
      const std::string_view status = status_after_connect_failure(session.error().message);
      set_status(status, session.error().message, std::nullopt);
      return status == "reauth_required" ? PassEnd::SignInRefused : PassEnd::BackOff;
    }
    reported_problems_ = report_account_reachable(state_, app_, account_id_, core::now_unix());
    // What the user changed while the server could not be told, beside the passes.
    replay_after_sign_in(app_, state_, account_id_, options_.connect, options_.oauth);
    up_since_ = LookClock::now();
    const PassEnd end = keep_current(*session, **account, delay);
    // Only a copy filed since the session was lost ends the back-off that follows: those filed while it
    // served say nothing of a server gone since.
    answers_before_ = server_answers(state_, account_id_);
    if (stayed_up()) delay = kFirstBackOff;
    return end;
  }

  // A connection that served without a fault for as long as the longest wait starts the wait again
  // from its first step when it goes: however often that happens, it costs no more than one login
  // per longest wait. One that keeps breaking sooner, bringing nothing (a server that ends every IDLE
  // at once, say), waits longer each time, as a server out of reach does, unless it served (`served`).
  bool stayed_up() const { return LookClock::now() - up_since_ >= kLongestBackOff; }

  // Whether the connection, once its inbox was current, held it: a NOOP answered, or no fault for
  // `served_for`. Its loss is then the network's or a restart's, not a server that lets no connection
  // last, and the next connection comes after the first wait, so that mail is not held back for a
  // minute by a network that drops idle connections every half minute.
  bool served(bool noop_answered, std::chrono::steady_clock::time_point current_since) const {
    return noop_answered || LookClock::now() - current_since >= options_.served_for;
  }

  // The back-off starts again from its first step once an inbox pass brings mail or passes a message,
  // whether it ends well or not, or once the connection held (`stayed_up`, `served`): a server that serves
  // between lost connections is asked again at once for the rest of its mail, while one that answers
  // but cannot hand over the inbox, or lets no connection last, is asked again less and less often.
  // A folder list that could not be read on a connection that closed is the connection's failure, and
  // shown as such.
  PassEnd keep_current(ImapSession& session, const AccountDto& account, std::chrono::seconds& delay) {
    announced_from_.reset();
    auto listed = refresh_account_folders(session, state_.db(), account);
    if (!listed && !session.usable()) {
      set_status("offline", listed.error(), std::nullopt);
      return retry_later(session);
    }
    auto inbox = find_folder_by_role(state_.db(), account.id, "inbox");
    if (!inbox || !*inbox) return log_out(session);
    if (!bring_inbox_current(session, account, **inbox, false, delay)) return retry_later(session);
    // The status is current now: what a Sent copy kept for this sign-in is told, and stays while the
    // problems the passes follow stay as they are.
    (void)tell_copy_words_kept_for_sign_in(state_, app_, account_id_);
    return watch_inbox(session, account, **inbox, delay);
  }

  // Passes over the inbox until one ends well. A failed pass on a session still usable (a message the
  // server refuses, a mailbox it will not open) is tried again on the same session after the back-off,
  // and the mail it then brings is announced: it is new mail held back. After a failure of the
  // connection's first pass, only what came after that pass's SELECT is: the rest came while the
  // connection was down. A lost connection is left to the caller, who connects again. False when no
  // pass ended well.
  bool bring_inbox_current(ImapSession& session, const AccountDto& account, const FolderDto& inbox,
                           bool announce, std::chrono::seconds& delay) {
    while (!sync_inbox(session, account, inbox, announce)) {
      if (std::exchange(moved_on_, false) || stayed_up()) delay = kFirstBackOff;
      if (!session.usable() || stopped() || !options_.wait(delay, stop_)) return false;
      up_since_ = LookClock::now();
      delay = std::min(delay * 2, kLongestBackOff);
      announce = true;
    }
    announced_from_.reset();  // what comes from now on came while connected
    // A pass that ended well but brought nothing does not start the wait again: the connection has
    // yet to show that it holds (see `stayed_up`).
    if (std::exchange(moved_on_, false)) delay = kFirstBackOff;
    return true;
  }

  // A failed inbox pass on a lost connection is tried again after the back-off, on a new connection,
  // rather than at the next new mail, which may not come for hours. Its text is kept with the folder
  // and shown.
  PassEnd retry_later(ImapSession& session) {
    imap_logout(std::move(session));
    return stopped() ? PassEnd::Stop : PassEnd::BackOff;
  }

  // The account's status follows its problems as passes fail and recover: reported again only when
  // they changed, so that a quiet account sends nothing after each new message.
  void follow_problems() {
    if (sync_problems_text(state_.db(), account_id_) == reported_problems_) return;
    reported_problems_ = report_account_reachable(state_, app_, account_id_, std::nullopt);
  }

  // Passes over the inbox, then over the folders waiting for the server to heal. Mail that reached
  // the inbox meanwhile is brought in at once, as new mail is: the inbox selected again after them
  // reports it, and IDLE would then have nothing new to say about it.
  bool sync_inbox(ImapSession& session, const AccountDto& account, const FolderDto& inbox, bool announce) {
    if (!pass_inbox_until_quiet(session, account, inbox, announce)) return false;
    const std::optional<std::uint32_t> uid_next = session.selected_uid_next();
    auto reselected = pass_failed_folders(session, account, inbox);
    if (!reselected) return false;
    if (!*reselected || !arrived_since(uid_next, **reselected)) return true;
    return pass_inbox_until_quiet(session, account, inbox, true);
  }

  // Whether the inbox selected again reports mail that came after the SELECT that reported
  // `uid_next`. A server that says no UIDNEXT cannot tell: its SELECT's report was the only one, so the
  // inbox is passed again.
  static bool arrived_since(std::optional<std::uint32_t> uid_next, const ImapSelected& reselected) {
    return !reselected.uid_next || (uid_next && *reselected.uid_next != *uid_next);
  }

  // Passes over the inbox until no mail arrived during the last one: an EXISTS read by the pass's
  // own commands would otherwise wait for the next IDLE to end. Besides SELECT's own report, any
  // further one means a change.
  bool pass_inbox_until_quiet(ImapSession& session, const AccountDto& account, const FolderDto& inbox,
                              bool announce) {
    while (true) {
      const std::uint64_t reports_before = session.exists_reports();
      const InboxPosition before = position_of(inbox);
      auto outcome = options_.sync_folder(session, state_.db(), state_.blobs_dir(), account, inbox);
      follow_problems();
      if (!outcome) {
        if (changed_anything(outcome.error().stored) || position_of(inbox) != before) moved_on_ = true;
        if (!announce && !announced_from_) announced_from_ = session.selected_uid_next().value_or(kNoUid);
        const bool announced = announce && announce_arrivals(account, inbox, outcome.error().stored);
        if (changed_anything(outcome.error().stored)) {
          emit_folder_counts(app_, state_.db());
          show_changes(app_, account, outcome.error().stored, announced);
        }
        return false;
      }
      // A pass that brought nothing does not count, should the folders passed after it lose the
      // connection: a server that breaks there each time is not asked again every 2 s.
      if (changed_anything(*outcome) || position_of(inbox) != before) moved_on_ = true;
      const bool announced = announce && announce_arrivals(account, inbox, *outcome);
      emit_folder_counts(app_, state_.db());
      show_changes(app_, account, *outcome, announced);
      if (session.exists_reports() - reports_before <= 1 || stopped()) return true;
      announce = true;
    }
  }

  // Where the inbox's passes stand: its UIDVALIDITY and the last UID they passed.
  using InboxPosition = std::pair<std::uint32_t, std::uint32_t>;
  InboxPosition position_of(const FolderDto& inbox) const {
    auto cursor = get_sync_cursor(state_.db(), inbox.id);
    if (!cursor || !*cursor) return {};
    return {(*cursor)->uid_validity, (*cursor)->last_uid};
  }

  // Mail the server held when the connection's first pass failed came while the connection was down:
  // the passes that bring it after that failure announce only what arrived since (its SELECT's
  // UIDNEXT and above; nothing when the server gave none).
  bool announce_arrivals(const AccountDto& account, const FolderDto& inbox,
                         const FolderSyncOutcome& outcome) {
    if (!announced_from_) return announce_new_mail(app_, account, inbox, outcome);
    return announce_new_mail(app_, account, inbox, arrived_from(state_.db(), outcome, *announced_from_));
  }

  // Only the inbox is passed in the background, so a folder whose last pass failed (in a manual
  // synchronisation, say) would keep the account in error long after its fault is gone, and a message
  // kept as received in it would never be asked for again. Once the inbox passed well, each such folder
  // is passed once more; its own pass clears or keeps its failure and asks again for its kept records.
  // The inbox is then selected again for the wait: answers what that SELECT reported, none when no
  // folder was passed.
  std::expected<std::optional<ImapSelected>, ImapFault> pass_failed_folders(ImapSession& session,
                                                                            const AccountDto& account,
                                                                            const FolderDto& inbox) {
    const std::vector<FolderDto> waiting =
        folders_to_pass_again(account, inbox, folders_with_kept_records(account));
    if (waiting.empty()) return std::nullopt;
    bool changed = false;
    for (const FolderDto& folder : waiting) {
      if (!session.usable() || stopped()) break;
      auto outcome = options_.sync_folder(session, state_.db(), state_.blobs_dir(), account, folder);
      changed = changed_anything(outcome ? *outcome : outcome.error().stored) || changed;
    }
    follow_problems();
    emit_folder_counts(app_, state_.db());
    if (changed) emit_messages_changed(app_, account.id);
    auto selected = session.select(inbox.remote_name, kImapCommandLimit);
    if (!selected) return std::unexpected(std::move(selected.error()));
    return std::optional<ImapSelected>(std::move(*selected));
  }

  std::vector<std::string> folders_with_kept_records(const AccountDto& account) {
    return folders_holding_kept_records(state_.db(), account.id).value_or(std::vector<std::string>{});
  }

  // The special folders other than the inbox whose last pass failed or that are among `holding`, those
  // holding kept records.
  std::vector<FolderDto> folders_to_pass_again(const AccountDto& account, const FolderDto& inbox,
                                               std::span<const std::string> holding) {
    std::vector<FolderDto> waiting;
    auto folders = list_folders(state_.db(), account.id);
    if (!folders) return waiting;
    for (const FolderDto& folder : *folders) {
      if (folder.id == inbox.id || folder.special_use == "custom") continue;
      auto cursor = get_sync_cursor(state_.db(), folder.id);
      const bool failed = cursor && *cursor && (*cursor)->last_error_fr;
      if (failed || std::ranges::find(holding, folder.id) != holding.end()) waiting.push_back(folder);
    }
    return waiting;
  }

  // Whether anything that the passes after the inbox's would bring waits for a server that heals: a
  // folder to pass again, or a message kept as received in the inbox. Nothing else would bring their
  // passes while the inbox stays quiet.
  bool anything_to_retry(const AccountDto& account, const FolderDto& inbox) {
    const std::vector<std::string> holding = folders_with_kept_records(account);
    return std::ranges::find(holding, inbox.id) != holding.end() ||
           !folders_to_pass_again(account, inbox, holding).empty();
  }

  // Waits on the inbox and passes it when the server reports a change, or when a look at the store
  // finds something waiting for the server to heal: the inbox and the waiting folders are then passed
  // again even though nothing changed, so that their status clears and their kept records come whole
  // without new mail or a manual synchronisation. A connection lost here after it served starts the
  // wait again from its first step.
  PassEnd watch_inbox(ImapSession& session, const AccountDto& account, const FolderDto& inbox,
                      std::chrono::seconds& delay) {
    const LookClock::time_point current_since = LookClock::now();
    bool noop_answered = false;
    (void)session.load_capabilities(kImapCommandLimit);
    bool polling = !session.has_capability("IDLE");
    next_look_ = LookClock::now() + options_.retry_interval;
    while (true) {
      if (stopped()) return log_out(session);
      learn_next_move_try();
      const bool polled = polling;
      auto woken =
          polling ? poll_inbox(session, account, inbox) : wait_in_idle(session, account, inbox, polling);
      if (!woken) {
        if (served(noop_answered, current_since)) delay = kFirstBackOff;
        return stopped() ? PassEnd::Stop : PassEnd::BackOff;
      }
      if (stopped()) return log_out(session);
      noop_answered = noop_answered || polled;
      if (!*woken) continue;
      next_look_ = LookClock::now() + options_.retry_interval;  // the pass looks too
      const bool held = served(noop_answered, current_since);
      if (!bring_inbox_current(session, account, inbox, true, delay)) {
        if (held) delay = kFirstBackOff;
        return retry_later(session);
      }
    }
  }

  // One NOOP poll: true when the server reported a change or a retry is due.
  std::expected<bool, std::string> poll_inbox(ImapSession& session, const AccountDto& account,
                                              const FolderDto& inbox) {
    auto changed = noop_poll(session, stop_, options_.noop_poll_interval, options_.wait);
    if (!changed || *changed || stopped()) return changed;
    return retry_due(account, inbox);
  }

  // One IDLE round, in slices that end when a look is due, cut there when a retry is due (or the stop
  // source was released, which no wait sees); a server that refuses IDLE is polled from then on. A
  // look due just after a round's end comes in the next round's first slice. True when the server
  // reported a change or the round was cut.
  std::expected<bool, std::string> wait_in_idle(ImapSession& session, const AccountDto& account,
                                                const FolderDto& inbox, bool& polling) {
    const IdleSlices slices{[this] { return std::min(next_look_, next_move_try_); },
                            [&] { return stopped() || retry_due(account, inbox); }};
    auto end = idle_once(session, stop_, options_.idle_wait, slices);
    if (!end) return std::unexpected(end.error());
    if (*end == IdleEnd::Refused) polling = true;
    return *end == IdleEnd::NewData || *end == IdleEnd::Cut;
  }

  // Whether a quiet inbox is to be passed again now with the waiting folders: something waits for the
  // server to heal, and a retry interval went by since the last pass or look. A failure or a kept
  // record is so seen within the interval, whoever recorded it and whenever in a round. The time is
  // the steady clock's, not a sum of the waits: each wait ends a little late, and a sum falls short
  // of the interval at a round's end. The store alone is read, through indexes of what waits.
  // A rule's move waiting for a later pass is due at its own time. The look also brings the account's
  // status up to date, as the user may have filed a message whose filing was given up.
  bool retry_due(const AccountDto& account, const FolderDto& inbox) {
    const LookClock::time_point now = LookClock::now();
    if (now >= next_move_try_) {
      next_move_try_ = LookClock::time_point::max();
      return true;
    }
    if (now < next_look_) return false;
    next_look_ = now + options_.retry_interval;
    // A move a manual synchronisation lost while this connection idled waits in the store too.
    learn_next_move_try();
    follow_problems();
    return anything_to_retry(account, inbox);
  }

  // When the inbox's next pass is due for a rule's move that waits, from the store; never when none
  // waits, so that an account with nothing waiting is woken by nothing more.
  void learn_next_move_try() {
    next_move_try_ = LookClock::time_point::max();
    auto next = next_rule_move_try(state_.db(), account_id_);
    if (!next || !*next) return;
    const std::int64_t in = std::max<std::int64_t>(**next - core::now_unix(), 0);
    next_move_try_ = LookClock::now() + std::chrono::seconds(in);
  }

  PassEnd log_out(ImapSession& session) {
    imap_logout(std::move(session));
    return PassEnd::Stop;
  }

  void set_status(std::string_view status, std::optional<std::string> error,
                  std::optional<std::int64_t> synced_at) {
    report_account_status(state_, app_, account_id_, status, std::move(error), synced_at);
  }

  std::stop_token stop_;
  MailState& state_;
  const std::string& account_id_;
  AppHandle& app_;
  AccountSyncOptions options_;
  std::optional<std::string> reported_problems_;  // what the account's status last said
  std::uint64_t answers_before_ = 0;  // server_answers as the last sign-in began, or its session was lost
  using LookClock = std::chrono::steady_clock;
  LookClock::time_point next_look_;  // when the store is next looked at for what waits
  LookClock::time_point next_move_try_ = LookClock::time_point::max();  // a waiting rule's move is due
  static constexpr std::uint32_t kNoUid = UINT32_MAX;
  // Set when the connection's first inbox pass failed: the lowest UID its later passes announce.
  std::optional<std::uint32_t> announced_from_;
  // Since the last back-off, an inbox pass brought mail or passed a message, whether it ended well or not.
  bool moved_on_ = false;
  // When the connection last began to serve: its login, or the end of a wait before a pass tried
  // again on it.
  LookClock::time_point up_since_;
};

}  // namespace

bool announce_new_mail(AppHandle& app, const AccountDto& account, const FolderDto& inbox,
                       const FolderSyncOutcome& outcome) {
  if (outcome.new_message_ids.empty() || outcome.initial_pass) return false;
  const std::uint64_t count = outcome.new_message_ids.size();
  emit_new_messages(app, account.id, inbox.id, count, outcome.new_message_ids);
  notify_new_mail(app, count, outcome.notify_from, outcome.notify_subject);
  return true;
}

bool changed_anything(const FolderSyncOutcome& outcome) {
  return !outcome.new_message_ids.empty() || outcome.changed_listing;
}

void show_changes(AppHandle& app, const AccountDto& account, const FolderSyncOutcome& outcome,
                  bool announced) {
  if (!announced && changed_anything(outcome)) emit_messages_changed(app, account.id);
}

void run_account_sync(std::stop_token stop, MailState& state, const std::string& account_id, AppHandle& app,
                      const AccountSyncOptions& options) {
  AccountSync(std::move(stop), state, account_id, app, options).run();
}

AccountTask account_sync_task(AccountSyncOptions options) {
  return [options = std::move(options)](std::stop_token stop, MailState& state, std::string account_id,
                                        std::shared_ptr<AppHandle> app) {
    if (app) run_account_sync(std::move(stop), state, account_id, *app, options);
  };
}

FolderSyncFn real_folder_sync(KeepAsReceivedRule rule) {
  return [rule](ImapSession& session, const MailDb& db, const std::filesystem::path& blobs_dir,
                const AccountDto& account, const FolderDto& folder) {
    return sync_folder(session, db, blobs_dir, account, folder, rule);
  };
}

}  // namespace zx::mail
