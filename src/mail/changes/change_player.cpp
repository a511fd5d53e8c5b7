#include "mail/changes/change_player.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>

#include "core/net/connection_security.hpp"
#include "core/text.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/changes/batch_play.hpp"
#include "mail/changes/change_batches.hpp"
#include "mail/changes/parked_changes.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/events.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/server_changes_not_made.hpp"
#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {
namespace {

using Clock = std::chrono::steady_clock;

// The queue's lane of the player: beside the account's Sent copies.
constexpr std::string_view kPlayerLane = "changes";
// Read at once from the journal: a long record is played a part at a time.
constexpr std::int64_t kReadAtOnce = 500;

// A change that still waits on an outcome not known after this many tries of it is told on the account.
// With the player's pauses (2, 4 then 8 s) that is a quarter of a minute of refusals: a refusal that
// passes (a server busy a moment, a folder another client holds) is gone by the next try or the one
// after and never told, while a folder that keeps refusing is told well within a minute of the change.
constexpr int kToldAfterTries = 4;
// The server's words told of a wait, at most: they were bounded and cleaned where they were read, and
// the text beside them names the folder.
constexpr std::size_t kWhyShown = 300;

// How a change that waits is told: its folder and the server's words.
std::string waiting_text(std::string_view folder, std::string_view why) {
  return fmt::format("Modification en attente du serveur dans « {} » : {}", folder,
                     why.empty() ? "le serveur n'a pas dit si elle a ete faite"
                                 : core::truncate_code_points(why, kWhyShown));
}

// A batch is begun on a session only while half its limit remains: the limit closes the session in the
// middle of whatever it is doing, and a batch begun later would most often be cut and played again.
constexpr std::chrono::milliseconds last_batch_start(std::chrono::milliseconds session_limit) {
  return session_limit / 2;
}

// Ends a session when its limit passes or when the worker is told to stop, whichever comes first.
// The session watches the answered token, so either closes the connection in the middle of a
// command: the per-step limits alone leave a server that trickles bytes free to hold it for ever.
class SessionStop {
 public:
  SessionStop(const std::stop_token& worker, std::chrono::milliseconds limit)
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
// What a player was asked while it ran.
enum class PlayAsk { None, ChangeMade, SignedIn };

struct PlayerSlot {
  std::uint64_t run = 0;
  bool asked_again = false;      // the journal to be read again
  bool signed_in_again = false;  // the account signed in elsewhere: a pause ends at once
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
    if (auto slot = slots.find(key_); slot != slots.end()) {
      slot->second.asked_again = false;
      slot->second.signed_in_again = false;
    }
  }

  // Waits up to `linger` for an ask, or the stop; answers whether one came.
  bool wait_for_ask(const std::stop_token& stop, std::chrono::milliseconds linger) {
    std::unique_lock hold(slots_guard);
    // The slot stays while the run holds it; only the run itself gives it back.
    auto slot = slots.find(key_);
    if (slot == slots.end()) return false;
    return slot->second.asked.wait_for(hold, stop, linger, [&] { return slot->second.asked_again; });
  }

  // Waits until `end` for an ask, or the stop; answers the ask it takes, a sign-in before a change.
  PlayAsk wait_for_ask_until(const std::stop_token& stop, Clock::time_point end) {
    std::unique_lock hold(slots_guard);
    auto slot = slots.find(key_);
    if (slot == slots.end()) return PlayAsk::None;
    PlayerSlot& asks = slot->second;
    if (!asks.asked.wait_until(hold, stop, end, [&] { return asks.asked_again; })) return PlayAsk::None;
    asks.asked_again = false;
    return std::exchange(asks.signed_in_again, false) ? PlayAsk::SignedIn : PlayAsk::ChangeMade;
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
std::shared_ptr<PlayerRun> start_or_ask(const MailState& state, const std::string& account_id,
                                        PlayCause cause) {
  const std::lock_guard hold(slots_guard);
  PlayerKey key{&state, account_id};
  PlayerSlot& slot = slots[key];
  if (slot.run != 0) {
    slot.asked_again = true;
    slot.signed_in_again = slot.signed_in_again || cause == PlayCause::SignedIn;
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

// The pauses between tries that failed in a row: doubling from the first up to the longest, so many and
// no more.
class Pauses {
 public:
  explicit Pauses(const PlayerPauses& pauses) : pauses_(pauses), next_(pauses.first) {}

  // The pause before the next try; none once the tries are spent.
  std::optional<std::chrono::milliseconds> next() {
    if (++failed_ >= pauses_.tries) return std::nullopt;
    const std::chrono::milliseconds pause = next_;
    next_ = std::min(next_ * 2, pauses_.longest);
    return pause;
  }

  // A try that moved the journal on, or the account signed in elsewhere: the tries start again.
  void reset() {
    failed_ = 0;
    next_ = pauses_.first;
  }

 private:
  PlayerPauses pauses_;
  std::chrono::milliseconds next_;
  int failed_ = 0;
};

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
        stop_(std::move(stop)),
        parked_pauses_(options_.pauses) {}

  void play() {
    Pauses pauses(options_.pauses);
    while (!stop_.stop_requested()) {
      const Turn turn = play_once();
      if (std::exchange(moved_on_, false)) pauses.reset();
      if (turn == Turn::ReadAgain) continue;
      if (turn == Turn::Parked && !parked_spent_) {
        if (!wait_for_parked()) break;
        continue;
      }
      if (turn == Turn::Refused || turn == Turn::Parked) give_up();
      if (turn != Turn::Failed) break;
      hold();
      leave_session();
      if (!pause(pauses)) {
        give_up();
        break;
      }
      // A new session tries every change again, in the order made, those parked included.
      unpark();
    }
    leave_session();
  }

 private:
  // How one reading of the journal ended.
  enum class Turn {
    ReadAgain,  // played: more may wait
    Done,       // nothing waits, and the run has ended
    Failed,     // the server could not be asked, or the store could not forget: tried again after a pause
    Parked,     // only changes parked on an outcome not known wait: tried again after their own pause
    Refused,    // the user must sign in again: the changes wait for it
    Ended,      // the stop, or the account gone
  };

  // What a reading changed that the account and the pages are told.
  struct Told {
    bool held_forgotten = false;  // the count of changes waiting went down
    bool held_more = false;       // or up
    bool not_made = false;
    bool waiting = false;         // a wait told
    bool told_forgotten = false;  // a change whose wait was told is made
    bool rows_changed = false;
  };

  // A folder as the server and the lists name it.
  struct FolderNames {
    std::string remote;
    std::string shown;
  };

  Turn play_once() {
    run_.take_asks();
    Told told;
    const bool forgotten = forget_unforgotten(told);
    tell(told);
    if (!forgotten) return Turn::Failed;
    auto waits = folder_changes_wait(db_, account_id_);
    if (!waits) return Turn::Failed;
    if (!*waits) return nothing_to_play();
    auto account = get_account(db_, account_id_);
    if (!account) return Turn::Failed;
    if (!*account) return Turn::Ended;
    // Refused since: the changes wait for the user to sign in again, without one more refusal.
    if ((*account)->sync_status == "reauth_required") return Turn::Refused;
    // Read once signed in: out of reach, a change made costs no reading of those waiting before it. Beside
    // parked changes, read first: what was made since may all wait on them, and needs no sign-in.
    if (parked_.empty()) {
      if (const Turn signed_in = sign_in_unless_signed_in(**account); signed_in != Turn::ReadAgain)
        return signed_in;
    }
    // Past what was played or parked since the parked changes' last try: those they fill are not read
    // again, so that the changes after them are reached however many wait.
    auto changes = waiting_folder_changes(db_, account_id_, kReadAtOnce, read_after_);
    if (!changes) return Turn::Failed;
    if (changes->empty()) return parked_.empty() ? nothing_to_play() : Turn::Parked;
    return play_batches(**account, *changes);
  }

  // The session stays open a moment for the next click; then the run ends, unless asked again.
  Turn nothing_to_play() {
    unpark();
    parked_pauses_.reset();
    parked_tries_ = 0;
    parked_spent_ = false;
    if (session_ && run_.wait_for_ask(stop_, kIdleSessionLinger)) return Turn::ReadAgain;
    return run_.end_unless_asked() ? Turn::Done : Turn::ReadAgain;
  }

  // Answers whether to try again, after the pause: not once the tries are spent, nor at the stop. The
  // account signing in elsewhere ends the pause at once; a change made meanwhile is counted with those
  // that wait and goes at the pause's end: out of reach, a burst of clicks is not a burst of sign-ins.
  bool pause(Pauses& pauses) {
    const std::optional<std::chrono::milliseconds> pause = pauses.next();
    if (!pause) return false;
    const Clock::time_point end = Clock::now() + *pause;
    for (PlayAsk ask; (ask = run_.wait_for_ask_until(stop_, end)) != PlayAsk::None;) {
      if (ask == PlayAsk::SignedIn) {
        pauses.reset();
        break;
      }
      hold();
    }
    return !stop_.stop_requested();
  }

  // Waits for the parked changes' next try. A change made meanwhile, or the account signing in elsewhere,
  // is played at once beside them, unless it waits on them too: the pause is theirs alone. The session
  // stays open a moment for the next click, or for their try when it comes first. Answers false at the
  // stop.
  bool wait_for_parked() {
    const Clock::time_point retry = parked_retry_at_.value_or(Clock::now());
    PlayAsk ask = PlayAsk::None;
    if (session_) ask = run_.wait_for_ask_until(stop_, std::min(retry, Clock::now() + kIdleSessionLinger));
    if (ask == PlayAsk::None && Clock::now() < retry) {
      leave_session();
      ask = run_.wait_for_ask_until(stop_, retry);
    }
    if (stop_.stop_requested()) return false;
    if (ask == PlayAsk::None) unpark();
    return true;
  }

  // The parked changes are played again, in the order made, with what follows them.
  void unpark() {
    parked_.clear();
    parked_retry_at_.reset();
    read_after_ = 0;
  }

  bool session_takes_batches() const {
    return session_ && session_->usable() &&
           Clock::now() - signed_in_at_ < last_batch_start(options_.session_limit);
  }

  // The server the session signed in to: one the user has since replaced is not told the changes.
  static std::string server_of(const AccountDto& account) {
    return fmt::format("{}:{}:{}:{}", account.imap_host, account.imap_port, account.imap_security,
                       account.email);
  }

  // Answers ReadAgain once signed in.
  Turn sign_in_unless_signed_in(const AccountDto& account) {
    if (session_takes_batches() && signed_in_to_ == server_of(account)) return Turn::ReadAgain;
    leave_session();
    auto credential = resolve_account_credential(state_, *app_, account, options_.oauth);
    if (!credential) {
      report_credential_failure(state_, *app_, account_id_, credential.error());
      return after_sign_in_failed();
    }
    session_stop_.emplace(stop_, options_.session_limit);
    ImapConnectOptions connect = options_.connect;
    connect.stop = session_stop_->token();
    connect.limits.inactivity = std::min(connect.limits.inactivity, options_.answer_limit);
    // Not in the account's turn of sign-ins: a press of "Synchroniser" waiting for it would take the outcome
    // of one begun while the server was out of reach as its own, and leave what waits unplayed once it is
    // back.
    auto session = sign_in(account, *credential, connect);
    if (!session) {
      if (stop_.stop_requested()) return Turn::Ended;
      // Stopped by the session's own limit: a sign-in that took that long is a server out of reach.
      if (session.error().abandoned) return Turn::Failed;
      // Refused for the credentials, the user is asked to sign in again, as the synchronisation does.
      if (!report_if_credentials_refused(state_, *app_, account_id_, session.error().message))
        retell_account_status(state_, *app_, account_id_);
      return after_sign_in_failed();
    }
    session_.emplace(std::move(*session));
    signed_in_at_ = Clock::now();
    signed_in_to_ = server_of(account);
    return Turn::ReadAgain;
  }

  // Out of reach, the player tries again after a pause; asked to sign in again, it leaves it to the user.
  Turn after_sign_in_failed() {
    auto status = get_account_sync_status(db_, account_id_);
    return status && *status && **status == "reauth_required" ? Turn::Refused : Turn::Failed;
  }

  void leave_session() {
    if (session_ && session_->usable()) imap_logout(std::move(*session_), kImapLogoutLimit);
    session_.reset();
    session_stop_.reset();
  }

  Turn play_batches(const AccountDto& account, const std::vector<WaitingServerChange>& changes) {
    folder_names_.clear();
    std::optional<BatchPlay> batch_play;  // once signed in: a reading of parked changes alone needs none
    Told told;
    Turn turn = Turn::ReadAgain;
    const std::vector<ChangeBatch> batches = plan_change_batches(changes);
    for (const ChangeBatch& batch : batches) {
      if (stop_.stop_requested()) break;
      if (const std::optional<std::string> why = holding(batch)) {
        parked_.park_batch(batch, {}, *why);
        read_after_ = batch.seqs.back();
        continue;
      }
      if (!batch_play) {
        if (const Turn signed_in = sign_in_unless_signed_in(account); signed_in != Turn::ReadAgain) {
          turn = signed_in;
          break;
        }
        batch_play.emplace(*session_, db_, account, learned_);
      }
      if (!session_takes_batches()) break;
      BatchOutcome outcome = batch_play->play(batch);
      told.rows_changed = told.rows_changed || outcome.rows_changed;
      if (outcome.lost && !session_->usable()) {
        session_.reset();
        turn = Turn::Failed;
        break;
      }
      if (outcome.lost) {
        park_lost(batch, outcome);
      } else if (!forget_played(batch, outcome, changes, told)) {
        turn = Turn::Failed;
        break;
      }
      read_after_ = batch.seqs.back();
      if (outcome.rewrote_later) break;
    }
    // Every change read was played or parked (or names no folder, and never will be played): the next
    // reading goes on after them.
    if (turn == Turn::ReadAgain && (batches.empty() || read_after_ == batches.back().seqs.back()))
      read_after_ = std::max(read_after_, changes.back().seq);
    settle_parked(told);
    tell(told);
    return turn;
  }

  const FolderNames& folder_names(const std::string& folder_id) {
    auto [names, fresh] = folder_names_.try_emplace(folder_id);
    if (fresh) {
      auto folder = get_folder(db_, folder_id);
      if (folder && *folder) names->second = {(*folder)->remote_name, (*folder)->display_name};
    }
    return names->second;
  }

  // Why the batch waits on a parked one: it names a parked message, or needs a parked folder open (its
  // own, and a move's target). None when nothing is parked, at no cost.
  std::optional<std::string> holding(const ChangeBatch& batch) {
    if (parked_.empty()) return std::nullopt;
    std::vector<std::string> mailboxes{folder_names(batch.folder_id).remote};
    if (!batch.target.empty() && batch.kind != kWaitingFlags) mailboxes.push_back(batch.target);
    return parked_.holding(batch, mailboxes);
  }

  // A batch whose outcome is not known on a session still usable waits, its messages held back with it,
  // and the rest is played. A change of flags or a deletion holds its folder back too: what would not
  // open, or took the change and gave no answer, was it. A move holds back its messages alone: its
  // refusal may be its source's or its target's, and holding back either could hold a folder that opens
  // (the inbox, most often); a folder that will not open holds itself back at its next change of flags,
  // and every move out of it or into it waits from then.
  void park_lost(const ChangeBatch& batch, const BatchOutcome& outcome) {
    const FolderNames& folder = folder_names(batch.folder_id);
    std::vector<std::string> held_back;
    if (batch.kind == kWaitingFlags || batch.kind == kWaitingDelete) held_back.push_back(folder.remote);
    parked_.park_batch(batch, held_back, waiting_text(folder.shown, outcome.waiting_why));
  }

  // Forgets what the server took of the batch, or refused for good (told); the changes it left waiting
  // are parked with their messages. Answers whether the store forgot.
  bool forget_played(const ChangeBatch& batch, const BatchOutcome& outcome,
                     const std::vector<WaitingServerChange>& changes, Told& told) {
    for (const std::string& text : outcome.not_made)
      (void)note_server_change_not_made(db_, account_id_, text);
    told.not_made = told.not_made || !outcome.not_made.empty();
    unforgotten_ = batch.seqs;
    if (!outcome.left_waiting.empty()) {
      std::vector<WaitingServerChange> left;
      for (const WaitingServerChange& change : changes)
        if (std::ranges::find(outcome.left_waiting, change.seq) != outcome.left_waiting.end())
          left.push_back(change);
      std::erase_if(unforgotten_, [&](std::int64_t seq) {
        return std::ranges::find(outcome.left_waiting, seq) != outcome.left_waiting.end();
      });
      parked_.park_changes(left, waiting_text(folder_names(batch.folder_id).shown, outcome.waiting_why));
    }
    // The server has it: sent again, a move would find its messages gone and a flag be sent for
    // nothing. The store is asked again after a pause, and nothing more is sent until it takes it.
    return forget_unforgotten(told);
  }

  // The changes parked by the reading are counted on the account and, once they have waited through a
  // round of tries, told; the first of a try sets the next try of them all, after the parked changes'
  // own pause.
  void settle_parked(Told& told) {
    const std::vector<ParkedChanges::Parked> parked = parked_.take_newly_parked();
    if (parked.empty()) return;
    if (!parked_retry_at_) {
      ++parked_tries_;
      const std::optional<std::chrono::milliseconds> pause = parked_pauses_.next();
      parked_spent_ = !pause;
      parked_retry_at_ = Clock::now() + pause.value_or(std::chrono::milliseconds(0));
    }
    const bool told_now = parked_tries_ >= kToldAfterTries;
    std::vector<ParkedServerChange> notes;
    for (const ParkedChanges::Parked& change : parked)
      notes.push_back({change.seq, told_now ? std::optional(change.why) : std::nullopt});
    auto held = park_waiting_server_changes(db_, notes);
    told.held_more = told.held_more || (held && *held > 0);
    told.waiting = told.waiting || told_now;
  }

  // Forgets the changes the server took; answers whether the store did (true when none were left).
  bool forget_unforgotten(Told& told) {
    if (unforgotten_.empty()) return true;
    auto forgotten = forget_played_server_changes(db_, unforgotten_);
    if (!forgotten) return false;
    unforgotten_.clear();
    moved_on_ = true;
    told.held_forgotten = told.held_forgotten || forgotten->held > 0;
    told.told_forgotten = told.told_forgotten || forgotten->told > 0;
    return true;
  }

  void tell(const Told& told) {
    if (told.rows_changed) {
      emit_folder_counts(*app_, db_);
      emit_messages_changed(*app_, account_id_);
    }
    if (told.not_made || told.waiting || told.told_forgotten) {
      // An account out of reach or asked to sign in again says more; its next report carries them.
      auto status = get_account_sync_status(db_, account_id_);
      if (status && *status && **status != "reauth_required" && **status != "offline") {
        (void)report_account_reachable(state_, *app_, account_id_, std::nullopt);
        return;
      }
    }
    if (told.held_forgotten || told.held_more || told.not_made || told.waiting || told.told_forgotten)
      retell_account_status(state_, *app_, account_id_);
  }

  // What waits is counted on the account while the player pauses, and after it, until the next sign-in.
  void hold() {
    auto held = hold_waiting_server_changes(db_, account_id_);
    if (held && *held > 0) retell_account_status(state_, *app_, account_id_);
  }

  // What waits now waits for the next sign-in or change. The run ends first, so that a change written down
  // after the marking starts a run of its own rather than asking this one.
  void give_up() {
    run_.end();
    hold();
  }

  std::shared_ptr<AppHandle> app_;
  MailState& state_;
  const MailDb& db_;
  std::string account_id_;
  MirrorJobOptions options_;
  PlayerRun& run_;
  std::stop_token stop_;
  std::optional<SessionStop> session_stop_;  // declared before the session: outlives it
  std::optional<ImapSession> session_;
  Clock::time_point signed_in_at_;
  std::string signed_in_to_;
  LearnedPlaces learned_;                  // where this run's moves put their messages
  std::vector<std::int64_t> unforgotten_;  // changes the server took and the store did not forget yet
  bool moved_on_ = false;                  // a change forgotten since the last try
  ParkedChanges parked_;                   // what waits on an outcome not known while the rest is played
  Pauses parked_pauses_;                   // between the parked changes' tries, apart from the others'
  std::optional<Clock::time_point> parked_retry_at_;  // their next try, once some are parked
  int parked_tries_ = 0;                              // the tries in a row that left changes parked
  bool parked_spent_ = false;                         // no try of them is left to this run
  std::int64_t read_after_ = 0;  // the changes up to it were played or parked since their last try
  std::map<std::string, FolderNames> folder_names_;  // by local folder, read once per reading
};

}  // namespace

void play_account_changes(const std::shared_ptr<AppHandle>& app, MailState& state,
                          const std::string& account_id, const MirrorJobOptions& options, PlayCause cause) {
  std::shared_ptr<PlayerRun> run = start_or_ask(state, account_id, cause);
  if (!run) return;
  state.post_mirror_work(account_id, std::string(kPlayerLane),
                         [app, &state, account_id, options, run = std::move(run)](std::stop_token stop) {
                           Player(app, state, account_id, options, *run, std::move(stop)).play();
                         });
}

}  // namespace zx::mail
