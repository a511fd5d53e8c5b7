#pragma once
// One batch of waiting changes (change_batches.hpp) played on a session signed in for its account: the
// folder selected (and kept selected for the next batch of it), the messages named by UID only while the
// folder keeps the UIDVALIDITY they were read under (else found again by Message-ID), placeholders named
// by the UID their played move gave them, then the UID STORE, move or deletion. What the server answers
// is made of the local rows: a move's placeholders take the server's UIDs (and the changes waiting after
// it on them, until their next move, theirs), a move refused goes back to its folder unless moved on
// since (and what was made on its messages after it goes where the server kept them), a flag refused is
// taken back, a message the server no longer held where the move looked is removed from where it was
// put. A move the server took part of places that part and takes back (or, its outcome not known, keeps
// waiting) only the rest; a move a server without UIDPLUS made without saying where is placed by each
// message's Message-ID in its target, a message not found there exactly once leaving what follows it told
// and not made. A folder the server no longer lists takes its changes back the same way. A move is noted in
// the journal as sent before it goes; one whose answer never came is looked for (in its source by UID, in its
// target by Message-ID) before it, and what follows it, is played (the moves: batch_play_moves.cpp). Only the
// server's final word ends a batch: an exchange whose outcome is not known (no answer, a refusal that says
// try again, a folder it lists but would not open) leaves the batch waiting. A message whose look-up went
// unanswered waits alone: the batch's changes naming it are narrowed to it and left waiting, and the rest is
// played. What a look-up learnt is written into the journal at once. A kind of change this program does not
// know is told, never played.
//
// Contract: blocks the caller; every step within the session's limits. Texts are French, without accents
// as the engine's own are; server words in them bounded.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "mail/changes/change_batches.hpp"
#include "mail/imap/copied_uids.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/imap/passing_refusal.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

struct BatchOutcome {
  // The outcome is not known (the connection lost, the session's time up, a look-up unanswered, a
  // refusal that says try again): the batch stays waiting, as if it had not been played, and is played
  // again later.
  bool lost = false;
  // What could not be made, told on the account.
  std::vector<std::string> not_made;
  // Waiting changes were rewritten with the UIDs a move gave: the caller reads them again.
  bool rewrote_later = false;
  // Local rows changed (taken back, removed): the pages read the lists again.
  bool rows_changed = false;
  // Changes of the batch left waiting while the rest was played, their outcome not known (a message whose
  // look-up went unanswered): not forgotten, and their messages held back with them.
  std::vector<std::int64_t> left_waiting;
  // The server's words for what keeps the batch, or the changes left, waiting.
  std::string waiting_why;
};

// Where the server put a moved message, as its move's COPYUID said: kept by the account's player, so that a
// change made on the message while that move was on its way still names it once its row has moved on.
struct ServerPlace {
  std::string mailbox;  // remote name
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;  // 0: moved, the server did not say where
};
// Local row -> the moves played on it, each by the order of its last change -> where it put the message. A
// change is made on the place of the row's last move before it: a message moved there and back and there
// again is not named by its first place.
using LearnedPlaces = std::map<std::string, std::map<std::int64_t, ServerPlace>>;

class BatchPlay {
 public:
  BatchPlay(ImapSession& session, const MailDb& db, const AccountDto& account, LearnedPlaces& learned)
      : session_(session), db_(db), account_(account), learned_(learned) {}

  BatchOutcome play(const ChangeBatch& batch);

 private:
  static constexpr milliseconds kStepLimit = kImapCommandLimit;

  struct Resolved {
    std::vector<std::uint32_t> uids;
    std::vector<std::string> row_ids;  // the local rows, beside `uids`
    // Named under another UIDVALIDITY and looked up by Message-ID: the server's word that the folder no
    // longer holds them, or that it holds several messages with their Message-ID (none is taken).
    std::vector<std::string> not_found;
    std::vector<std::string> ambiguous;
    // Their look-up went unanswered: they wait, each with the changes naming it, and the rest is played.
    std::vector<std::string> unknown;
  };
  // A message named under another UIDVALIDITY, looked up in the selected mailbox.
  struct FoundAgain {
    enum class Is { There, Gone, Several, Unknown } is = Is::Unknown;
    std::uint32_t uid = 0;
    std::string why = {};  // Unknown: the failure, in the server's words
  };

  // Selects the batch's folder; a refusal that is the server's final word is taken back and told.
  bool select(const ChangeBatch& batch, const std::string& remote_name, BatchOutcome& outcome);
  // Selects `remote_name`, its answer read with what LIST says of it: done, refused for good (the server
  // no longer lists it), or not known; `why` holds the server's words of a refusal.
  ImapAnswer open(const std::string& remote_name, std::string& why);
  // Whether the server lists `remote_name` as a folder it opens; none when LIST went unanswered.
  std::optional<bool> listed_on_server(const std::string& remote_name);
  void take_back_unselectable(const ChangeBatch& batch, const std::string& error, BatchOutcome& outcome);
  Resolved resolve(const ChangeBatch& batch, std::span<const ChangedMessage> messages);
  // Whether the batch's UIDs were read under another UIDVALIDITY than the folder's now.
  bool folder_made_anew(const ChangeBatch& batch) const;
  // Looks up by Message-ID, a group at a time, the messages of `messages` named under another UIDVALIDITY
  // and not looked up yet, and writes what was learnt into the journal at once.
  void look_up_anew(const ChangeBatch& batch, std::span<const ChangedMessage> messages);
  // The look-ups of `ids` (Message-ID -> the rows bearing it) on the session, noted.
  void look_up_ids(const ChangeBatch& batch, const std::map<std::string, std::vector<std::string>>& ids);
  void keep_learnt(const ChangeBatch& batch) const;
  FoundAgain found_by_message_id(const ChangedMessage& message);
  // Tells what the look-ups did not find and, for a move, takes its placeholders out of the target;
  // answers whether the batch goes on (false: the session was lost, the batch waits).
  bool settle_look_ups(const ChangeBatch& batch, const Resolved& resolved, BatchOutcome& outcome);
  // Once the rest of the batch was played: its changes naming a message whose look-up went unanswered
  // narrowed to those messages and left waiting.
  void leave_unknown_waiting(const ChangeBatch& batch, BatchOutcome& outcome);
  std::optional<std::uint32_t> placed_uid(const ChangeBatch& batch, const std::string& row_id);
  void play_stores(const ChangeBatch& batch, BatchOutcome& outcome);
  void play_delete(const ChangeBatch& batch, BatchOutcome& outcome);
  void play_move(const ChangeBatch& batch, BatchOutcome& outcome);
  // A move sent before whose answer never came: the messages the source no longer holds are looked for
  // where it would have put them, and placed as its answer would have; answers those still in the source,
  // to move now. Lost when the server could not be asked.
  Resolved look_for_moved(const ChangeBatch& batch, const Resolved& resolved, BatchOutcome& outcome);
  // What the move's target holds of the messages sought, by Message-ID, beside them. A target the server
  // no longer lists holds none; a message without a Message-ID cannot be sought. None when the server
  // could not say (the batch then waits).
  struct InTarget {
    bool listed = false;
    std::uint32_t uid_validity = 0;
    std::vector<std::string> headers;              // each message's Message-ID, "" when it has none
    std::vector<std::vector<std::uint32_t>> hits;  // each message's exact hits
  };
  std::optional<InTarget> find_in_target(const ChangeBatch& batch, std::span<const std::string> row_ids,
                                         BatchOutcome& outcome);
  // The messages the source no longer holds, as the target's hits tell: one hit placed there, the others
  // told and their placeholders removed.
  void settle_gone(const ChangeBatch& batch, const Resolved& gone, const InTarget& in_target,
                   BatchOutcome& outcome);
  // Copied into the target by a move whose answer was lost, still in the source: marked deleted there as
  // the move would have, and placed where the copy is. False when the batch waits.
  bool finish_copied(const ChangeBatch& batch, const Resolved& copied, const CopiedUids& copies,
                     BatchOutcome& outcome);
  // The messages of a move the server took (`taken`) placed where it put them: named by its COPYUID, else
  // found there by Message-ID. When the rest of the move waits (`rest_waits`), or a place could not be
  // learnt, the move's journal keeps only what is not placed (the rest included), and the batch waits:
  // answers false.
  bool place_taken(const ChangeBatch& batch, CopiedUids placed, const Resolved& taken, const Resolved& rest,
                   bool rest_waits, BatchOutcome& outcome);
  // A move sent before on a server without UIDPLUS, its answer lost: the messages its copy made and marked
  // deleted in the source are placed where it put them rather than copied again; answers the others, to be
  // looked for as any lost move's.
  Resolved place_copies_made(const ChangeBatch& batch, const Resolved& resolved, BatchOutcome& outcome);
  // The moved rows, and the changes waiting after the move on them, where the server put them.
  void place_moved(const CopiedUids& moved, const Resolved& resolved, const ChangeBatch& batch,
                   BatchOutcome& outcome);
  // The moved messages a server without UIDPLUS did not say the place of, found in the move's target by
  // Message-ID: a message found there exactly once is added to `placed`; the others are answered, those
  // the server could not be asked about apart.
  struct NotPlaced {
    std::vector<std::string> not_once;  // no such Message-ID there, or several
    std::vector<std::string> unknown;   // the target or a look-up went unanswered
  };
  NotPlaced find_in_target_by_message_id(const ChangeBatch& batch, const Resolved& unnamed,
                                         CopiedUids& placed);
  // What was made on moved rows whose place is not known after their move, told as not made and taken
  // back in the window, never played on another copy.
  void tell_what_follows_unplaced(const ChangeBatch& batch, const std::vector<std::string>& rows,
                                  BatchOutcome& outcome);
  // The rows of a move the server refused back where it kept them (its source, under `source_validity`),
  // unless moved on since; what was made on them after the move goes where they are.
  void take_back_refused(const Resolved& resolved, const ChangeBatch& batch, std::uint32_t source_validity,
                         BatchOutcome& outcome);
  // The window shows the flag the server holds.
  void take_back_flags(std::string_view item, const std::vector<std::string>& row_ids) const;
  // Where the changes waiting after the batch on its moved rows find them, until each row's next move:
  // the row's UID in the folder named, and the folder when it is not the move's target (a refused move
  // left them in its source). Answers the rows that move on, whose place is then the next move's to give.
  struct Found {
    std::string folder_id;  // the local folder the server holds them in
    std::uint32_t uid_validity = 0;
    std::map<std::string, std::uint32_t> uid_of_row;
    bool refused = false;  // the move was not made: its target lists them no more than its source
  };
  std::set<std::string> rewrite_later(const ChangeBatch& batch, const Found& found, BatchOutcome& outcome);
  // A refusal: lost when the session went with it, else told with the folder and the first message.
  void refused(const std::string& error, const std::vector<std::string>& row_ids, BatchOutcome& outcome);
  std::string subject_of(const std::string& row_id) const;

  ImapSession& session_;
  const MailDb& db_;
  const AccountDto& account_;
  LearnedPlaces& learned_;
  std::optional<std::string> selected_;  // the mailbox selected, while it stays so
  std::uint32_t selected_validity_ = 0;
  std::string folder_name_;                      // the batch's folder as the lists name it
  std::map<std::string, FoundAgain> looked_up_;  // the batch's look-ups, by local row
  std::set<std::string> left_unasked_;           // Message-IDs not asked on this session
};

}  // namespace zx::mail
