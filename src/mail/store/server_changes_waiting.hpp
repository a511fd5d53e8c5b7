#pragma once
// What the user changed that the account's server has not been told yet: a flag change, a move, a
// permanent deletion, a move by folder role, a Sent copy to file. A journal: a change is written before
// it is sent, in the transaction of the local change it repeats (message_changes.hpp), with what it was
// made on (the messages' local rows, their Message-ID headers, their UIDs and the folder's UIDVALIDITY),
// and forgotten once the server took it, refused it for a reason of its own, or no longer holds its
// messages; a change the server could not be asked (out of reach, a refused sign-in, the
// program ended first) stays, marked held, and is sent again in the order made when the account signs in
// again. One the player leaves waiting on an outcome not known while it plays the others keeps, once it
// has waited long enough to be told, why it waits, told on the account until it goes. Kept in the store
// so that a restart keeps it. A row goes with its account, and with its folder.
// Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

// A placeholder is a local row whose move waits for the server: the store lists it where the user put it
// under a negative `imap_uid` (message_changes.hpp), and the journal names it by this UID until the move
// is played and its COPYUID tells the real one (then the later changes naming it are rewritten).
inline constexpr std::uint32_t kPlaceholderUid = 0;

// What a waiting change does on the server.
inline constexpr std::string_view kWaitingFlags = "flags";         // `target`: the UID STORE item
inline constexpr std::string_view kWaitingMove = "move";           // `target`: the target's remote name
inline constexpr std::string_view kWaitingDelete = "delete";       // permanent deletion
inline constexpr std::string_view kWaitingSentCopy = "sent_copy";  // `target`: the outbox item's id
// A move by folder role is kept under its role ("archive", "trash", "junk", "inbox"), `target` the
// target's remote name.

struct WaitingServerChange {
  std::int64_t seq = 0;  // the order made; given by the store
  std::string account_id;
  std::optional<std::string> folder_id;  // the messages' folder before the change; none for a Sent copy
  std::string kind;
  std::string target;
  // The messages' UIDs, kPlaceholderUid for one that had none yet (a placeholder whose move waits: its
  // UID is learnt when that move is played).
  std::vector<std::uint32_t> uids;
  std::vector<std::string> row_ids;  // the local rows (messages.id), in the order of `uids`
  std::uint32_t uid_validity = 0;    // the folder's, that `uids` were read under; 0: none known
  // The server could not be told it yet. Written so at once, whatever is given, while the account's
  // sign-in stands refused ("reauth_required"): nothing is sent before the user signs in again.
  bool held = false;
  // Their Message-ID headers, in the order of `uids` (empty where unknown), as they were when the change
  // was made: kept so that a message can be found again on the server once its row is gone (a
  // permanent deletion) or its UID no longer holds.
  std::vector<std::string> message_id_hdrs = {};
  // Its move was sent and no answer came (cut, unanswered, the program ended): the server may have made
  // it, so it is looked for on the server before it is sent again.
  bool move_sent = false;

  bool operator==(const WaitingServerChange&) const = default;
};

// Writes the change (its `seq` ignored); answers its place in the order made. One INSERT, whatever waits.
StoreResult<std::int64_t> save_waiting_server_change(const MailDb& db, const WaitingServerChange& change);
// The same within the caller's hold of the lock, in its transaction.
StoreResult<std::int64_t> save_waiting_server_change_locked(core::Connection& connection,
                                                            const WaitingServerChange& change);

// The same, on the connection the caller holds, inside its transaction: a local change and its entry
// are written together or not at all.
StoreResult<std::int64_t> save_waiting_server_change_locked(core::Connection& connection,
                                                            const WaitingServerChange& change);

// The account's changes, in the order made; at most `most` of the oldest when given.
StoreResult<std::vector<WaitingServerChange>> waiting_server_changes(const MailDb& db,
                                                                     std::string_view account_id,
                                                                     std::optional<std::int64_t> most = {});

// The account's changes of its folders (Sent copies left out), the `most` oldest made after the change
// `after` (0: from the first), in the order made. One indexed read, however many come before `after`.
StoreResult<std::vector<WaitingServerChange>> waiting_folder_changes(const MailDb& db,
                                                                     std::string_view account_id,
                                                                     std::int64_t most,
                                                                     std::int64_t after = 0);

// Whether any change of the account's folders waits (Sent copies left out).
StoreResult<bool> folder_changes_wait(const MailDb& db, std::string_view account_id);

// Whether the change is still waiting (not forgotten meanwhile).
StoreResult<bool> server_change_waits(const MailDb& db, std::int64_t seq);

StoreResult<void> forget_waiting_server_change(const MailDb& db, std::int64_t seq);

// Forgets the changes in one transaction; answers how many of them were held.
StoreResult<std::int64_t> forget_waiting_server_changes(const MailDb& db, std::span<const std::int64_t> seqs);

// What forgetting changes took off the account: how many were held (counted), and how many told as
// waiting (`park_waiting_server_changes`).
struct ForgottenServerChanges {
  std::int64_t held = 0;
  std::int64_t told = 0;
};
// `forget_waiting_server_changes`, answering both.
StoreResult<ForgottenServerChanges> forget_played_server_changes(const MailDb& db,
                                                                 std::span<const std::int64_t> seqs);

// A change left waiting on an outcome not known while the account's others are played: held (counted on
// the account), and, once it has waited long enough to be told, why (`told_fr`, replacing what was told
// before; none leaves that as it is).
struct ParkedServerChange {
  std::int64_t seq = 0;
  std::optional<std::string> told_fr;
};
// Marks the changes in one transaction; answers how many were not held yet.
StoreResult<std::int64_t> park_waiting_server_changes(const MailDb& db,
                                                      std::span<const ParkedServerChange> changes);

// The account's waits told, as its status tells them: the oldest, then how many others.
StoreResult<std::vector<std::string>> server_changes_waiting_problems(const MailDb& db,
                                                                      std::string_view account_id);

// Marks the account's changes of its folders held (Sent copies left out); answers how many were not yet.
StoreResult<std::int64_t> hold_waiting_server_changes(const MailDb& db, std::string_view account_id);

// Marks the change held.
StoreResult<void> hold_waiting_server_change(const MailDb& db, std::int64_t seq);

// Marks every change held: at a start, what an earlier run left had waited.
StoreResult<void> hold_every_waiting_server_change(const MailDb& db);

// Written before a move is sent: until the change is forgotten, its outcome is not known.
StoreResult<void> note_moves_sent(const MailDb& db, std::span<const std::int64_t> seqs);

// The change's messages as the server now holds them, once an earlier move of theirs was played; their
// rows and Message-ID headers stay.
StoreResult<void> rewrite_waiting_change_uids(const MailDb& db, std::int64_t seq,
                                              std::span<const std::uint32_t> uids,
                                              std::uint32_t uid_validity);

// The same, in the folder the server holds them in: a move of theirs the server refused left them in its
// source, where the changes made on them since go.
StoreResult<void> rewrite_waiting_change_folder(const MailDb& db, std::int64_t seq,
                                                std::string_view folder_id,
                                                std::span<const std::uint32_t> uids,
                                                std::uint32_t uid_validity);

// Keeps of each change only its messages whose rows are in `row_ids`, and forgets a change left with
// none, in one transaction: what still waits of a move the server took part of.
StoreResult<void> keep_waiting_for_rows(const MailDb& db, std::span<const std::int64_t> seqs,
                                        const std::set<std::string>& row_ids);

}  // namespace zx::mail
