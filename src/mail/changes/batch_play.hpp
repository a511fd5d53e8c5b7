#pragma once
// One batch of waiting changes (change_batches.hpp) played on a session signed in for its account, its
// outcome written per message: the folder selected (and kept selected for the next batch of it), each message
// named by its UID while the folder keeps the UIDVALIDITY it was read under, else found again by its
// Message-ID (the look-ups gather every waiting message of the folder, whichever change names it, a group at
// a time, and each group's answer is written to every waiting row of its messages before the next is asked,
// and serves the session's later batches), a placeholder by the UID its played move gave it; then the UID
// STORE, move or deletion. A message done (made, refused for good and told, not found and told) is forgotten;
// one whose outcome is not known (no answer, a refusal that says try again, a look-up that failed) waits
// alone, with what is known of it, and the rest is played. What the server answers is made of the local rows:
// a move's placeholders take the server's UIDs (and the later changes of those messages, until their next
// move, theirs), a move refused goes back to its folder unless moved on since, a flag refused is taken back,
// a message not found (or that no search can find) is named and its change taken back, on the row that stands
// for it now. A move is noted sent, with its target's UIDNEXT, before it goes; one whose answer never came is
// looked for (in its folder by UID, or gone from its folder made anew, in its target by Message-ID, a copy
// there taken for its own only at or above that UIDNEXT, and only once) before it, and what follows it, is
// played (the moves: batch_play_moves.cpp). A kind of change this program does not know is told, never
// played.
//
// Contract: blocks the caller; every step within the session's limits. Texts are French, without accents
// as the engine's own are; server words in them bounded.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "mail/changes/change_batches.hpp"
#include "mail/imap/copied_uids.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/passing_refusal.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/store/journal/journal_outcomes.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/played_moves.hpp"

namespace zx::mail {

struct BatchOutcome {
  // The session went (or the store could not note a move before it is sent): nothing more was asked.
  // What was not done waits, its pace as it was: the server could not be asked.
  bool lost = false;
  // The batch's folder would not open, the server still listing it: the batch waits whole, and the
  // changes that need the folder open wait with it.
  bool folder_waits = false;
  // The journal rows done: made, refused for good (told), or with nothing left to do. Every other row of
  // the batch waits.
  std::vector<JournalSpot> done;
  // What could not be made, told on the account; what was told already while the batch was played.
  std::vector<std::string> not_made;
  bool not_made_noted = false;
  // Waiting changes after the batch were rewritten with what a move made of their messages.
  bool rewrote_later = false;
  // Local rows changed (taken back, removed): the pages read the lists again.
  bool rows_changed = false;
  // The server's words for what keeps the rest waiting.
  std::string waiting_why;
  // What forgetting the rows done as they were learnt took off the account (a long look-up keeps what
  // each group taught); the rows of `done` are forgotten with the rest of the batch.
  ForgottenServerChanges forgotten;
  // A change made meanwhile was let go first: the batch's look-ups stopped between two groups, and what
  // they did not reach is due again at once, after it, with nothing failed.
  bool yielded = false;
  // A look-up that went unanswered on a session before was left unasked this once: its messages wait,
  // to be asked alone when the batch is played again.
  bool left_unasked = false;
};

class BatchPlay {
 public:
  // `others_wait`, when given, tells whether a change was made since the batch began: a long look-up then
  // stops between two groups and lets it go first.
  BatchPlay(ImapSession& session, const MailDb& db, const AccountDto& account,
            std::function<bool()> others_wait = {})
      : session_(session), db_(db), account_(account), others_wait_(std::move(others_wait)) {}

  BatchOutcome play(const ChangeBatch& batch);

 private:
  static constexpr milliseconds kStepLimit = kImapCommandLimit;
  // The Message-IDs asked in one search, at most: as many as the wire puts on one search line (it keeps the
  // line under 4,000 bytes, each id with its key and its share of the ORs), so that each search's answer is
  // written before the next is sent, and a session that ends between two leaves nothing answered unwritten.
  static constexpr std::size_t kLookUpGroup = 100;

  // A batch's messages, each with the UID it is named by now.
  struct Named {
    std::vector<std::uint32_t> uids;
    std::vector<const ChangedMessage*> messages;  // beside `uids`
    bool empty() const { return uids.empty(); }
    void add(std::uint32_t uid, const ChangedMessage& message) {
      uids.push_back(uid);
      messages.push_back(&message);
    }
  };
  // What a look-up of this session learnt of a message named under a former UIDVALIDITY, or of a
  // placeholder the move that brought it did not place.
  struct LookedUp {
    std::optional<FoundAgain> found;  // none: not known, for `why`
    std::string why = {};
    std::uint32_t under = 0;  // the folder's UIDVALIDITY it was learnt under
  };
  // Message-ID -> the local rows bearing it.
  using RowsOfId = std::map<std::string, std::vector<std::string>>;
  // The ids of one search.
  struct IdGroup {
    RowsOfId rows_of_id;
    std::size_t bytes = 0;            // of the search line
    std::size_t most = kLookUpGroup;  // ids at most: fewer for those whose look-ups went unanswered
    bool takes(const std::string& id) const;
    void add(const std::string& id, const std::vector<std::string>& rows);
  };

  // Selects the batch's folder; a refusal that is the server's final word is taken back and told.
  bool select(const ChangeBatch& batch, const std::string& remote_name, BatchOutcome& outcome);
  // Selects `remote_name`, its answer read with what LIST says of it: done, refused for good (the server
  // no longer lists it), or not known; `why` holds the server's words of a refusal.
  ImapAnswer open(const std::string& remote_name, std::string& why);
  std::optional<bool> listed_on_server(const std::string& remote_name);
  void take_back_unselectable(const ChangeBatch& batch, const std::string& error, BatchOutcome& outcome);

  // Whether the message was named under another UIDVALIDITY than the folder's now.
  bool named_in_former_folder(const ChangedMessage& message) const;
  // What this session learnt of the row in the batch's folder, under its UIDVALIDITY now; none when it was
  // not looked up. Kept for the session's later batches: a message that several changes name is looked up
  // once.
  const LookedUp* looked_up(const ChangeBatch& batch, const std::string& row) const;
  void note_looked_up(const ChangeBatch& batch, const std::string& row, LookedUp looked);
  // Whether a look-up of this session found the message gone from its folder made anew.
  bool gone_from_folder_made_anew(const ChangeBatch& batch, const ChangedMessage& message) const;
  // The rows of the batch's folder looked up on this session that the journal still names under the
  // former UIDVALIDITY: not known, or gone with their move's answer lost.
  std::set<std::string> rows_left_former(const ChangeBatch& batch) const;
  // Looks up by Message-ID the messages of `messages` named under a former UIDVALIDITY, with the folder's
  // other such messages up to a group, a group at a time, each group's answer written at once.
  void find_again(const ChangeBatch& batch, std::span<const ChangedMessage* const> messages);
  // The searches `rows_of_id` is asked in, in their order: the groups, then the ids asked alone; those
  // left waiting this once are noted not known.
  std::vector<IdGroup> groups_by_turn(const ChangeBatch& batch, const RowsOfId& rows_of_id);
  // Fills `group` with the folder's other messages named under a former UIDVALIDITY (not `sought`).
  void fill(const ChangeBatch& batch, const RowsOfId& sought, IdGroup& group);
  // `written`: what it learns is written to every waiting row of its messages.
  void look_up_group(const ChangeBatch& batch, const RowsOfId& ids, bool written);
  // Whether the batch's folder lists a twin, left alone by the user, of a message bearing `message_id_hdr`.
  bool twin_of(const ChangeBatch& batch, const std::string& message_id_hdr) const;
  // What one search of `ids` taught, kept.
  void learn(const ChangeBatch& batch, const RowsOfId& ids, const MessageIdHits& hits, bool written);
  // Names each message by its UID now; those that cannot be named are settled (told and done, or left
  // waiting) here.
  Named name(const ChangeBatch& batch, std::span<const ChangedMessage* const> messages,
             BatchOutcome& outcome);
  std::optional<std::uint32_t> placed_uid(const ChangeBatch& batch, const ChangedMessage& message);
  // A message a look-up found, or not, in its folder made anew: named, settled here, or (its move's
  // answer lost) named by the UID it had, to be looked for in the target.
  void name_found_again(const ChangeBatch& batch, const ChangedMessage& message, const LookedUp& looked,
                        Named& named, BatchOutcome& outcome);
  // A message its folder no longer holds (`found_nowhere`), or holds several times: named in the words of the
  // account, its change taken back in the window, and done.
  void tell_not_found(const ChangeBatch& batch, const ChangedMessage& message, std::string_view why,
                      BatchOutcome& outcome, bool found_nowhere = true);
  // The local row that stands for the message now: a pass of its folder made anew may have listed it
  // anew while the batch was played. What the window takes back is that row's.
  std::string row_now(const ChangedMessage& message) const;

  void play_stores(const ChangeBatch& batch, BatchOutcome& outcome);
  void play_delete(const ChangeBatch& batch, BatchOutcome& outcome);
  // Removes the messages of `named` marked deleted; answers false when the session went.
  bool expunge_deleted(const Named& named, BatchOutcome& outcome);

  // The moves (batch_play_moves.cpp).
  void play_move(const ChangeBatch& batch, BatchOutcome& outcome);
  // Looks for the messages of a move sent whose answer never came: those the folder still holds (and, on
  // a server without MOVE, whose copy the target does not hold) are answered, to be moved; the others are
  // settled where the target holds them.
  Named look_for_moved(const ChangeBatch& batch, const Named& sent, BatchOutcome& outcome);
  // What the move's target holds with a message's Message-ID: the UIDs of its copies there, or why it could
  // not be searched for (no Message-ID, one the server cannot search), the move then maybe made.
  struct TargetHits {
    std::vector<std::uint32_t> uids;
    std::string unsearched = {};
  };
  using InTarget = std::map<const ChangedMessage*, TargetHits>;
  // Of the messages `sought`, what the target holds, a group at a time, the target left selected;
  // `on_group` hears each group's answer before the next is asked (a message whose look-up failed is
  // missing, and so are those a change made meanwhile left unasked; in a target the server no longer lists
  // one has no copy). False when the target could not be opened or the session went.
  bool in_target(const ChangeBatch& batch, std::span<const ChangedMessage* const> sought,
                 const std::function<void(const InTarget&)>& on_group, BatchOutcome& outcome);
  // What a message keeps when the server copies it, and what tells its copy from another message bearing its
  // Message-ID: its size and internal date.
  struct Fingerprint {
    std::uint64_t size = 0;
    std::string internal_date;
    bool operator==(const Fingerprint&) const = default;
  };
  using Fingerprints = std::map<std::uint32_t, Fingerprint>;  // by UID, of those the folder holds
  // Of `uids`, those the selected folder holds, each with its fingerprint; none when not known (waits).
  std::optional<Fingerprints> fingerprints(std::span<const std::uint32_t> uids, BatchOutcome& outcome);
  // Whether a message of the target is the row's message as the server gave it (a move keeps both).
  static bool same_message(const Fingerprint& there, const MessageSizeAndDate& kept);
  // Sends the move of `named`, noted first; places what the server took, takes back what it refused.
  void send_move(const ChangeBatch& batch, const Named& named, BatchOutcome& outcome);
  // A move's messages copied into the target by a set whose next step failed: placed where the copies are,
  // and noted with what is left of them (marking and expunging, or expunging alone).
  void place_copies(const ChangeBatch& batch, const Named& copied, const CopiedUids& copies,
                    ChangeStep failed_on, BatchOutcome& outcome, std::uint32_t heard_mark);
  // A move's refusal told with the move's folders and the first message.
  void told_in_move(const ChangeBatch& batch, const std::vector<const ChangedMessage*>& messages,
                    const std::string& error, BatchOutcome& outcome);
  // What is left of a move by copy whose copy is made: the message marked deleted in its folder and
  // expunged there.
  void finish_copied(const ChangeBatch& batch, const Named& copied, BatchOutcome& outcome);
  // The moved messages where the server put them (`placed`: their UIDs there), the later changes of them
  // following them, and (`moved_done`) the move done for them. Those the server did not say the place of
  // keep their placeholders for the target's pass, and a later change finds its message by Message-ID.
  // `heard_mark`: the target's UIDNEXT heard before the move went on this session, else each message's own.
  void place_moved(const ChangeBatch& batch, const Named& moved, const CopiedUids& placed,
                   BatchOutcome& outcome, bool moved_done = true, std::uint32_t heard_mark = 0);
  // What was made on a moved message whose place is not known (in the target, until its next move) is not
  // made, taken back in the window and done: the move's own words tell it. Answers whether there was any.
  bool follows_unplaced(const ChangeBatch& batch, const std::string& row, BatchOutcome& outcome);
  // The rows of a move the server refused back where it kept them (its source, under `source_validity`),
  // unless moved on since; what was made on them after the move goes where they are.
  void take_back_refused(const ChangeBatch& batch, const Named& refused, std::uint32_t source_validity,
                         BatchOutcome& outcome);
  // Where the later changes of moved rows find them, until each row's next move: the row's UID in the folder
  // `folder_id` (the move's target, or its source for a move refused). Answers the rows that move on.
  struct Found {
    std::string folder_id;
    std::string mailbox;  // its remote name
    std::uint32_t uid_validity = 0;
    std::map<std::string, std::uint32_t> uid_of_row;
    bool refused = false;
  };
  std::set<std::string> rewrite_later(const ChangeBatch& batch, const Found& found, BatchOutcome& outcome);

  // The window shows the flag the server holds.
  void take_back_flags(std::string_view item, const std::vector<std::string>& row_ids) const;
  // A refusal: lost when the session went with it, else told with the folder and the first message.
  void refused(const std::string& error, const std::vector<std::string>& row_ids, BatchOutcome& outcome);
  // A step whose outcome is not known: the session gone, or a refusal that says try again.
  void waits(const std::string& why, BatchOutcome& outcome);
  std::string subject_of(const std::string& row_id) const;
  const std::string& folder_remote_name(const std::string& folder_id);
  // The account's folder of that remote name; '' when the store has none.
  const std::string& folder_id_of(const std::string& remote_name);
  // Forgets the rows done so far: what a long look-up learnt is kept as it is learnt.
  void keep_done(BatchOutcome& outcome) const;
  static std::vector<const ChangedMessage*> pointers_to_messages(const ChangeBatch& batch);
  std::string message_id_of(const ChangedMessage& message) const;
  static void done(const ChangedMessage& message, BatchOutcome& outcome);
  static void done(const Named& named, BatchOutcome& outcome);

  ImapSession& session_;
  const MailDb& db_;
  const AccountDto& account_;
  std::function<bool()> others_wait_;
  std::optional<std::string> selected_;  // the mailbox selected, while it stays so
  std::uint32_t selected_validity_ = 0;
  std::string folder_name_;  // the batch's folder as the lists name it
  std::map<std::pair<std::string, std::string>, LookedUp> looked_up_;  // by folder and local row
  std::set<std::string> left_unasked_;  // Message-IDs not asked on this session
  // Local row -> the least UID its message can have in the folder a move brought it to without saying where.
  std::map<std::string, std::uint32_t> placed_at_or_above_;
  bool unasked_in_batch_ = false;                    // some of the batch's look-ups left unasked
  std::map<std::string, std::string> remote_names_;  // folder id -> its remote name, read once
  std::map<std::string, std::string> folder_ids_;    // remote name -> folder id, read once
};

}  // namespace zx::mail
