#include "mail/imap/change_player.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/net/connection_security.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/imap/account_sync.hpp"
#include "mail/imap/batch_play.hpp"
#include "mail/imap/change_batches.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/sync_problems.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/server_changes_not_made.hpp"
#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {
namespace {

using Clock = std::chrono::steady_clock;

// The queue's lane of the player: beside the account's Sent copies.
constexpr std::string_view kPlayerLane = "changes";
// Read at once from the journal: a long record is played a part at a time.
constexpr std::int64_t kReadAtOnce = 500;

// Ends a session when its limit passes or when the worker is told to stop, whichever comes first.
// The session watches the answered token, so either closes the connection in the middle of a
// command: the per-step limits alone leave a server that trickles bytes free to hold it for ever.
class ExchangeStop {
 public:
  ExchangeStop(const std::stop_token& worker, std::chrono::milliseconds limit)
      : on_worker_stop_(worker, Forward{&source_}), timer_([this, limit](std::stop_token finished) {
          std::mutex mutex;
          std::condition_variable_any never_notified;
          std::unique_lock lock(mutex);
          (void)never_notified.wait_for(lock, finished, limit, [] { return false; });
          source_.request_stop();
        }) {}

  std::stop_token token() const { return source_.get_token(); }

 private:
  struct Forward {
    std::stop_source* source;
    void operator()() const { source->request_stop(); }
  };

  std::stop_source source_;
  std::stop_callback<Forward> on_worker_stop_;
  std::jthread timer_;  // released first: asked to stop and joined before the source goes
};

// One player per (state, account) at a time. The states are told apart by address only, so that two
// states in one process never hold back each other's changes.
using PlayerKey = std::pair<const MailState*, std::string>;
struct PlayerSlot {
  std::uint64_t run = 0;
  bool asked_again = false;
  std::condition_variable_any asked;
};
std::mutex slots_guard;
std::map<PlayerKey, PlayerSlot> slots;  // guarded by slots_guard; nodes stay where they are
std::uint64_t last_run = 0;             // guarded by slots_guard

// A run's hold on its account's slot: given back when the run ends, or when the state's queue drops the
// run unrun at its shutdown, so that a later state at the same address plays the account again.
class PlayerRun {
 public:
  PlayerRun(PlayerKey key, std::uint64_t id) : key_(std::move(key)), id_(id) {}
  PlayerRun(const PlayerRun&) = delete;
  PlayerRun& operator=(const PlayerRun&) = delete;
  ~PlayerRun() { end(); }

  // Gives the slot back: a change written down from now on starts a run of its own.
  void end() {
    const std::lock_guard hold(slots_guard);
    if (auto slot = slots.find(key_); slot != slots.end() && slot->second.run == id_) slots.erase(slot);
  }

  // Takes the asks made so far: the journal is read after.
  void take_asks() {
    const std::lock_guard hold(slots_guard);
    if (auto slot = slots.find(key_); slot != slots.end()) slot->second.asked_again = false;
  }

  // Waits up to `linger` for an ask, or the stop; answers whether one came.
  bool wait_for_ask(const std::stop_token& stop, std::chrono::milliseconds linger) {
    std::unique_lock hold(slots_guard);
    auto slot = slots.find(key_);
    if (slot == slots.end()) return false;
    return slot->second.asked.wait_for(hold, stop, linger, [&] { return slot->second.asked_again; });
  }

  // Ends the run, unless an ask came since the journal was read. Answers whether it ended.
  bool end_unless_asked() {
    const std::lock_guard hold(slots_guard);
    auto slot = slots.find(key_);
    if (slot == slots.end() || slot->second.run != id_) return true;
    if (slot->second.asked_again) return false;
    slots.erase(slot);
    return true;
  }

 private:
  PlayerKey key_;
  std::uint64_t id_;
};

// Answers the run to start, none when one runs (it is asked to read the journal again).
std::shared_ptr<PlayerRun> start_or_ask(const MailState& state, const std::string& account_id) {
  const std::lock_guard hold(slots_guard);
  PlayerKey key{&state, account_id};
  PlayerSlot& slot = slots[key];
  if (slot.run != 0) {
    slot.asked_again = true;
    slot.asked.notify_all();
    return nullptr;
  }
  slot.run = ++last_run;
  return std::make_shared<PlayerRun>(std::move(key), slot.run);
}

std::expected<ImapSession, ImapError> sign_in(const AccountDto& account, const LoginCredential& credential,
                                              const ImapConnectOptions& connect) {
  const auto security = core::parse_security_setting(account.imap_security);
  if (!security) return std::unexpected(ImapError{"Securite IMAP invalide", false});
  return imap_connect(account.imap_host, account.imap_port, *security, credential, connect);
}

class Player {
 public:
  Player(std::shared_ptr<AppHandle> app, MailState& state, std::string account_id, MirrorJobOptions options,
         PlayerRun& run, std::stop_token stop)
      : app_(std::move(app)),
        state_(state),
        db_(state.db()),
        account_id_(std::move(account_id)),
        options_(std::move(options)),
        run_(run),
        stop_(std::move(stop)) {}

  void play() {
    while (!stop_.stop_requested() && play_once()) {
    }
    if (session_ && session_->usable()) imap_logout(std::move(*session_), kImapLogoutLimit);
  }

 private:
  // One reading of the journal, played; answers whether to read it again.
  bool play_once() {
    run_.take_asks();
    auto waits = folder_changes_wait(db_, account_id_);
    if (!waits) return false;
    if (!*waits) {
      if (session_ && run_.wait_for_ask(stop_, kIdleSessionLinger)) return true;
      return !run_.end_unless_asked();
    }
    auto account = get_account(db_, account_id_);
    if (!account || !*account) return false;
    // Refused since: the changes wait for the user to sign in again, without one more refusal.
    if ((*account)->sync_status == "reauth_required") {
      hold();
      return false;
    }
    // Read once signed in: out of reach, a change made costs no reading of those waiting before it.
    if (!signed_in(**account)) return false;
    auto changes = waiting_folder_changes(db_, account_id_, kReadAtOnce);
    if (!changes) return false;
    return play_batches(**account, *changes);
  }

  bool session_fresh() const {
    return session_ && session_->usable() && Clock::now() - signed_in_at_ < options_.exchange_limit / 2;
  }

  // The server the session signed in to: one the user has since replaced is not told the changes.
  static std::string server_of(const AccountDto& account) {
    return fmt::format("{}:{}:{}:{}", account.imap_host, account.imap_port, account.imap_security,
                       account.email);
  }

  bool signed_in(const AccountDto& account) {
    if (session_fresh() && signed_in_to_ == server_of(account)) return true;
    if (session_ && session_->usable()) imap_logout(std::move(*session_), kImapLogoutLimit);
    session_.reset();
    session_stop_.reset();
    auto credential = resolve_account_credential(state_, *app_, account, options_.oauth);
    if (!credential) {
      hold();
      report_credential_failure(state_, *app_, account_id_, credential.error());
      return false;
    }
    session_stop_.emplace(stop_, options_.exchange_limit);
    ImapConnectOptions connect = options_.connect;
    connect.stop = session_stop_->token();
    // Not in the account's turn of sign-ins: a press of "Synchroniser" waiting for it would take the outcome
    // of one begun while the server was out of reach as its own, and leave what waits unplayed once it is
    // back.
    auto session = sign_in(account, *credential, connect);
    if (!session) {
      if (session.error().abandoned || stop_.stop_requested()) return false;
      hold();
      // Refused for the credentials, the user is asked to sign in again, as the synchronisation does.
      if (!report_if_credentials_refused(state_, *app_, account_id_, session.error().message))
        retell_account_status(state_, *app_, account_id_);
      return false;
    }
    session_.emplace(std::move(*session));
    signed_in_at_ = Clock::now();
    signed_in_to_ = server_of(account);
    return true;
  }

  // Answers whether to read the journal again.
  bool play_batches(const AccountDto& account, const std::vector<WaitingServerChange>& changes) {
    BatchPlay batch_play(*session_, db_, account, learned_);
    Told told;
    bool again = true;
    for (const ChangeBatch& batch : plan_change_batches(changes)) {
      if (stop_.stop_requested() || !session_fresh()) break;
      BatchOutcome outcome = batch_play.play(batch);
      if (outcome.lost) {
        hold();
        session_.reset();
        again = false;
        break;
      }
      auto held = forget_waiting_server_changes(db_, batch.seqs);
      told.held_forgotten = told.held_forgotten || (held && *held > 0);
      for (const std::string& text : outcome.not_made)
        (void)note_server_change_not_made(db_, account_id_, text);
      told.not_made = told.not_made || !outcome.not_made.empty();
      told.rows_changed = told.rows_changed || outcome.rows_changed;
      if (outcome.rewrote_later) break;
    }
    tell(told);
    return again;
  }

  struct Told {
    bool held_forgotten = false;
    bool not_made = false;
    bool rows_changed = false;
  };

  void tell(const Told& told) {
    if (told.rows_changed) {
      emit_folder_counts(*app_, db_);
      emit_messages_changed(*app_, account_id_);
    }
    if (told.not_made) {
      // An account out of reach or asked to sign in again says more; its next report carries them.
      auto status = get_account_sync_status(db_, account_id_);
      if (status && *status && **status != "reauth_required" && **status != "offline") {
        (void)report_account_reachable(state_, *app_, account_id_, std::nullopt);
        return;
      }
    }
    if (told.held_forgotten || told.not_made) retell_account_status(state_, *app_, account_id_);
  }

  // What waits now waits for the next sign-in: counted on the account. The run ends first, so that a
  // change written down after the marking starts a run of its own rather than asking this one.
  void hold() {
    run_.end();
    auto held = hold_waiting_server_changes(db_, account_id_);
    if (held && *held > 0) retell_account_status(state_, *app_, account_id_);
  }

  std::shared_ptr<AppHandle> app_;
  MailState& state_;
  const MailDb& db_;
  std::string account_id_;
  MirrorJobOptions options_;
  PlayerRun& run_;
  std::stop_token stop_;
  std::optional<ExchangeStop> session_stop_;  // declared before the session: outlives it
  std::optional<ImapSession> session_;
  Clock::time_point signed_in_at_;
  std::string signed_in_to_;
  LearnedPlaces learned_;  // where this run's moves put their messages
};

}  // namespace

void play_account_changes(const std::shared_ptr<AppHandle>& app, MailState& state,
                          const std::string& account_id, const MirrorJobOptions& options) {
  std::shared_ptr<PlayerRun> run = start_or_ask(state, account_id);
  if (!run) return;
  state.post_mirror_work(account_id, std::string(kPlayerLane),
                         [app, &state, account_id, options, run = std::move(run)](std::stop_token stop) {
                           Player(app, state, account_id, options, *run, std::move(stop)).play();
                         });
}

}  // namespace zx::mail
