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
#include "mail/imap/imap_connect.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/events.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_due.hpp"
#include "mail/store/journal/journal_outcomes.hpp"
#include "mail/store/journal/journal_pace.hpp"
#include "mail/store/server_changes_not_made.hpp"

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

  // Whether an ask came since the asks were last taken.
  bool asked() {
    const std::lock_guard hold(slots_guard);
    const auto slot = slots.find(key_);
    return slot != slots.end() && slot->second.asked_again;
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

using ChangesBySeq = std::map<std::int64_t, const WaitingServerChange*>;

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
    Pauses pauses(options_.pauses);
    while (!stop_.stop_requested()) {
      const Turn turn = play_once();
      if (std::exchange(moved_on_, false)) pauses.reset();
      if (turn == Turn::ReadAgain) continue;
      if (turn == Turn::Waiting) {
        if (!wait_until_due()) break;
        continue;
      }
      if (turn == Turn::Refused) give_up();
      if (turn != Turn::Failed) break;
      hold();
      leave_session();
      if (!pause(pauses)) {
        give_up();
        break;
      }
    }
    leave_session();
  }

 private:
  // How one reading of the journal ended.
  enum class Turn {
    ReadAgain,  // played: more may be due
    Done,       // nothing waits, and the run has ended
    Failed,     // the server could not be asked, or the store could not forget: tried again after a pause
    Waiting,    // what waits is due later, each change at its own pace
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

  Turn play_once() {
    run_.take_asks();
    Told told;
    const bool forgotten = forget_unforgotten(told);
    tell(told);
    if (!forgotten) return Turn::Failed;
    auto due = next_folder_change_due(db_, account_id_);
    if (!due) return Turn::Failed;
    if (!*due) return nothing_to_play();
    if (**due > journal_now_ms()) {
      next_due_at_ = **due;
      return Turn::Waiting;
    }
    auto account = get_account(db_, account_id_);
    if (!account) return Turn::Failed;
    if (!*account) return Turn::Ended;
    // Refused since: the changes wait for the user to sign in again, without one more refusal.
    if ((*account)->sync_status == "reauth_required") return Turn::Refused;
    // Read once signed in: out of reach, a change made costs no reading of those waiting before it.
    if (const Turn signed_in = sign_in_unless_signed_in(**account); signed_in != Turn::ReadAgain)
      return signed_in;
    auto changes = read_due();
    if (!changes) return Turn::Failed;
    if (changes->empty()) return Turn::ReadAgain;
    return play_batches(**account, *changes);
  }

  // What was made since its last reading first, then what is due again after its pause: a change made is
  // not held behind the tries of those that wait, unless it waits on them. A reading broken off for a
  // change made meanwhile reads what was made after it first, then goes on in the order made.
  StoreResult<std::vector<WaitingServerChange>> read_due() {
    const std::int64_t now = journal_now_ms();
    if (const std::int64_t past = std::exchange(read_past_, 0); past > 0) {
      reading_ = Reading::MadeSince;
      auto made_since = due_folder_changes(db_, account_id_, DueChanges::Fresh, now, kReadAtOnce, past);
      if (!made_since || !made_since->empty()) return made_since;
    }
    reading_ = Reading::Fresh;
    auto changes = due_folder_changes(db_, account_id_, DueChanges::Fresh, now, kReadAtOnce);
    if (!changes || !changes->empty()) return changes;
    reading_ = Reading::Paced;
    return due_folder_changes(db_, account_id_, DueChanges::Paced, now, kReadAtOnce);
  }

  // The session stays open a moment for the next click; then the run ends, unless asked again.
  Turn nothing_to_play() {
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

  // Waits until the next change is due, each at its own pace. A change made meanwhile, or the account
  // signing in elsewhere, is played at once, unless it waits on one that waits. The session stays open a
  // moment for the next click, or for the next due when it comes first. Answers false at the stop.
  bool wait_until_due() {
    const auto left = std::chrono::milliseconds(std::max<std::int64_t>(next_due_at_ - journal_now_ms(), 0));
    const Clock::time_point due = Clock::now() + left;
    PlayAsk ask = PlayAsk::None;
    if (session_) ask = run_.wait_for_ask_until(stop_, std::min(due, Clock::now() + kIdleSessionLinger));
    if (ask == PlayAsk::None && Clock::now() < due) {
      leave_session();
      (void)run_.wait_for_ask_until(stop_, due);
    }
    return !stop_.stop_requested();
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
    std::optional<BatchPlay> batch_play;
    Told told;
    Turn turn = Turn::ReadAgain;
    // A change waits on those made before it only while some wait on their pace: none, and nothing is
    // read for it. Read past some made before them, changes may wait on those too.
    auto paced = folder_changes_paced(db_, account_id_);
    bool checking = reading_ == Reading::MadeSince || !paced || *paced;
    bool tried_in_vain = reading_ == Reading::Paced;
    ChangesBySeq by_seq;
    for (const WaitingServerChange& change : changes) by_seq[change.seq] = &change;
    for (const ChangeBatch& planned : plan_change_batches(changes)) {
      if (stop_.stop_requested()) break;
      std::optional<ChangeBatch> free = checking ? free_part(planned, by_seq, told) : planned;
      if (!free) continue;
      const ChangeBatch& batch = *free;
      if (!session_takes_batches()) break;
      if (!batch_play) batch_play.emplace(*session_, db_, account, [this] { return run_.asked(); });
      BatchOutcome outcome = batch_play->play(batch);
      told.rows_changed = told.rows_changed || outcome.rows_changed;
      if (!forget_played(outcome, told)) {
        turn = Turn::Failed;
        break;
      }
      if (outcome.lost && !session_->usable()) {
        // Left unpaced, a change whose command ends every session would be played first by each new one
        // and hold back every change made after it.
        (void)leave_waiting(batch, outcome, told);
        session_.reset();
        turn = Turn::Failed;
        break;
      }
      // Paced at once, the rest of the batch is read after what was made meanwhile, and goes right after it.
      if (outcome.yielded) {
        (void)note_changes_due(db_, batch.seqs, journal_now_ms());
        break;
      }
      // A look-up left unasked this once (it ended a session before) is asked alone right after the
      // others: nothing was tried, so nothing is counted or paused.
      if (outcome.left_unasked) {
        (void)note_changes_due(db_, batch.seqs, journal_now_ms());
        checking = true;
        continue;
      }
      const bool waits = leave_waiting(batch, outcome, told);
      checking = checking || waits;
      tried_in_vain = tried_in_vain || waits;
      if (outcome.rewrote_later) break;
      // What the user makes meanwhile goes between the tries of those that wait (a round of them on a slow
      // server can take a minute), not behind them. A reading that waits on nothing keeps the order made.
      if (tried_in_vain && run_.asked()) {
        if (reading_ != Reading::Paced) read_past_ = changes.back().seq;
        break;
      }
    }
    tell(told);
    return turn;
  }

  // The batch's folder, and a move's target: what it needs open.
  std::vector<std::string> folders_needed(const ChangeBatch& batch) {
    std::vector<std::string> folders{batch.folder_id};
    if (is_waiting_move(batch.kind) && !batch.target.empty()) {
      if (!folder_ids_.contains(batch.target)) {
        auto folders_now = list_folders(db_, account_id_);
        if (folders_now)
          for (const FolderDto& folder : *folders_now) folder_ids_.try_emplace(folder.remote_name, folder.id);
      }
      if (const auto target = folder_ids_.find(batch.target); target != folder_ids_.end())
        folders.push_back(target->second);
    }
    return folders;
  }

  // The part of a batch free to go: each of its changes is weighed on its own, and one naming a message whose
  // earlier change waits, or needing a folder that would not open, waits with that change (due when it is),
  // the rest of the batch going without it. None when nothing of it goes now.
  std::optional<ChangeBatch> free_part(const ChangeBatch& batch, const ChangesBySeq& changes, Told& told) {
    const std::vector<std::string> folders = folders_needed(batch);
    std::vector<std::int64_t> going;
    std::vector<WaitingServerChange> free;
    for (const std::int64_t seq : batch.seqs) {
      const WaitingServerChange& change = *changes.at(seq);
      std::set<std::string> rows;
      for (const JournalMessage& message : change.messages) rows.insert(message.row_id);
      auto holding = change_holding(db_, account_id_, rows, folders, seq, going);
      if (!holding) return std::nullopt;  // the store unreadable for now: played on the next reading
      if (!*holding) {
        going.push_back(seq);
        free.push_back(change);
        continue;
      }
      // Made before it and not tried yet (a reading read past it): it is played after that one, in the order
      // made, when the reading goes on; nothing of it waits.
      if ((*holding)->next_try_at == 0 && reading_ == Reading::MadeSince) continue;
      auto held = note_changes_follow(db_, std::span(&seq, 1), **holding);
      told.held_more = told.held_more || (held && *held > 0);
    }
    if (going.size() == batch.seqs.size()) return batch;
    if (free.empty()) return std::nullopt;
    // The changes free to go are of one folder, kind and target: one batch.
    return plan_change_batches(free).front();
  }

  // The batch's changes that still wait after it was played wait on their own pace, held and counted, and
  // are told once they have waited through a round of tries. A folder that would not open is tried again
  // with the first of them alone, the others following it: a try costs one change however many wait there.
  // Answers whether any waits.
  bool leave_waiting(const ChangeBatch& batch, const BatchOutcome& outcome, Told& told) {
    std::vector<ChangeWait> waits;
    std::vector<std::int64_t> following;
    const std::string shown = folder_shown(batch.folder_id);
    for (const std::int64_t seq : batch.seqs) {
      auto still = server_change_waits(db_, seq);
      if (!still || !*still) continue;
      if (outcome.folder_waits && !waits.empty())
        following.push_back(seq);
      else
        waits.push_back(
            {seq, outcome.waiting_why, waiting_text(shown, outcome.waiting_why), outcome.folder_waits});
    }
    if (waits.empty()) return false;
    auto noted = note_changes_wait(db_, waits, {options_.pauses.first, options_.pauses.longest},
                                   kToldAfterTries, journal_now_ms());
    if (noted) {
      told.held_more = told.held_more || noted->newly_held > 0;
      told.waiting = told.waiting || noted->told;
    }
    auto held = note_changes_follow(db_, following, {waits.front().seq, 0, outcome.waiting_why});
    told.held_more = told.held_more || (held && *held > 0);
    return true;
  }

  const std::string& folder_shown(const std::string& folder_id) {
    auto [name, fresh] = folder_shown_.try_emplace(folder_id);
    if (fresh) {
      auto folder = get_folder(db_, folder_id);
      if (folder && *folder) name->second = (*folder)->display_name;
    }
    return name->second;
  }

  // Forgets what the server took of the batch, or refused for good (told). Answers whether the store
  // forgot: the server has it, and sent again a move would find its messages gone and a flag be sent for
  // nothing; the store is asked again after a pause, and nothing more is sent until it takes it.
  bool forget_played(const BatchOutcome& outcome, Told& told) {
    for (const std::string& text : outcome.not_made)
      (void)note_server_change_not_made(db_, account_id_, text);
    told.not_made = told.not_made || !outcome.not_made.empty() || outcome.not_made_noted;
    note_forgotten(outcome.forgotten, told);
    unforgotten_.insert(unforgotten_.end(), outcome.done.begin(), outcome.done.end());
    return forget_unforgotten(told);
  }

  void note_forgotten(const ForgottenServerChanges& forgotten, Told& told) {
    if (forgotten.held == 0 && forgotten.told == 0) return;
    moved_on_ = true;
    told.held_forgotten = told.held_forgotten || forgotten.held > 0;
    told.told_forgotten = told.told_forgotten || forgotten.told > 0;
  }

  // Forgets the messages the server took; answers whether the store did (true when none were left).
  bool forget_unforgotten(Told& told) {
    if (unforgotten_.empty()) return true;
    auto forgotten = forget_journal_messages(db_, unforgotten_);
    if (!forgotten) return false;
    unforgotten_.clear();
    moved_on_ = true;
    note_forgotten(*forgotten, told);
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
  std::vector<JournalSpot> unforgotten_;  // messages the server took and the store did not forget yet
  bool moved_on_ = false;                 // a change forgotten since the last try
  // What the reading in play reads: the changes made since one broken off, those made and not tried yet, or
  // those due again after their pause.
  enum class Reading { MadeSince, Fresh, Paced };
  Reading reading_ = Reading::Fresh;
  std::int64_t read_past_ = 0;    // a reading broken off: its last change, after which the next reads first
  std::int64_t next_due_at_ = 0;  // while Waiting: when the next change is due
  std::map<std::string, std::string> folder_ids_;    // remote name -> local folder, read once per run
  std::map<std::string, std::string> folder_shown_;  // local folder -> its name in the lists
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
