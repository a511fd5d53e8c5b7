#pragma once
// Changes made to messages and folders on an account's IMAP server: flags, moves, expunges. Used by the
// player of the journal of waiting changes (change_player.hpp), which repeats what the user already did
// locally, by folder synchronisation and by the folder commands, each on the session it holds. Each
// function makes one attempt and tells its outcome; nothing here retries: the player keeps in the journal
// (journal_entries.hpp) a change the server could not be asked or whose outcome is not known, and
// sends it again later.
//
// Contract: every function blocks its calling task. `store_flags` and `move_uids` borrow the caller's
// session and leave the same mailbox selected; `select_and_move` opens and closes its own. Errors are
// French sentences. None emits an event. Mailbox names are remote names as stored (the server's own
// wire form).
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/imap/copied_uids.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/records/account_dto.hpp"
#include "mail/records/folder_dto.hpp"
#include "mail/records/login_credential.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail {

using ServerChange = std::expected<void, std::string>;

// The flag changes the program makes, as UID STORE data items.
inline constexpr std::string_view kFlagSeen = "+FLAGS.SILENT (\\Seen)";
inline constexpr std::string_view kFlagUnseen = "-FLAGS.SILENT (\\Seen)";
inline constexpr std::string_view kFlagStarred = "+FLAGS.SILENT (\\Flagged)";
inline constexpr std::string_view kFlagUnstarred = "-FLAGS.SILENT (\\Flagged)";
inline constexpr std::string_view kFlagDeleted = "+FLAGS.SILENT (\\Deleted)";

// Servers refuse long command lines (Dovecot past 64 KiB, others past 8 KiB); a UID set is cut so
// that no line comes near the smaller bound.
inline constexpr std::size_t kMaxUidSetBytes = 7000;

// The UIDs in the caller's order, comma-joined, cut into sets of at most `max_bytes` each (duplicates
// kept: the server ignores them).
std::vector<std::string> uid_set_chunks(std::span<const std::uint32_t> uids,
                                        std::size_t max_bytes = kMaxUidSetBytes);

// One flag change on messages of the selected mailbox. A refused UID STORE is a failure.
ServerChange store_flags(ImapSession& session, std::span<const std::uint32_t> uids, std::string_view item);

// Which command of a change the server did not make. A change is one command (a UID STORE, a UID MOVE),
// except a move on a server without MOVE, made in three steps, each sent once the one before it is done:
// the copy, the originals marked \Deleted, then, with UIDPLUS, their UID EXPUNGE. A step that failed
// tells that those before it were made: MarkDeleted, the copies made; Expunge, the copies made and the
// originals marked.
enum class ChangeStep { Command, Copy, MarkDeleted, Expunge };

// A change the server did not make, and whether that is its final word: a change whose outcome is not
// known (no answer, a refusal that says try again) may still be made, and waits to be sent again.
struct ChangeNotMade {
  std::string text;
  bool outcome_unknown = false;
  ChangeStep step = ChangeStep::Command;
};

// `store_flags`, telling an outcome not known from the server's refusal.
std::expected<void, ChangeNotMade> store_flags_or_why(ImapSession& session,
                                                      std::span<const std::uint32_t> uids,
                                                      std::string_view item);

// Removes exactly these messages (already marked deleted) from the selected mailbox with UID EXPUNGE,
// which needs UIDPLUS; the caller checks for it. A refused UID EXPUNGE is a failure.
ServerChange expunge_uids(ImapSession& session, std::span<const std::uint32_t> uids);

// The same, set by set, its answer read like any other (step Expunge): done, refused for good, or not
// known (no answer, a refusal that says try again), when an expunge of unknown outcome must wait to be
// sent again. Without UIDPLUS nothing is sent and it answers done: a plain EXPUNGE would also remove
// the messages other clients marked, and these stay marked until a client removes them.
std::expected<void, ChangeNotMade> expunge_or_why(ImapSession& session, std::span<const std::uint32_t> uids);

// Where the moved messages now are on the server, as far as it said (COPYUID, with UIDPLUS); empty
// when it did not.
using MoveOutcome = std::expected<CopiedUids, std::string>;

// Moves messages of the selected mailbox to `target`: UID MOVE, else, on a server that does not know
// MOVE, copy, mark deleted and, on a server with UIDPLUS, UID EXPUNGE of exactly those messages. A server
// does not know MOVE when it answers BAD to it, as a server answers a command it does not know, or when it
// refuses it without offering MOVE; a NO from a server that offers MOVE is its word on this move, and no
// copy is made (it would leave the message in both folders when the deletion is refused too). Plain
// EXPUNGE is never sent: it would remove every deleted-marked message of the mailbox, other clients'
// included; without UIDPLUS the copies stay marked in the source until a client expunges them. A move
// whose connection went is told as UID MOVE's failure, and nothing more is sent.
MoveOutcome move_uids(ImapSession& session, std::span<const std::uint32_t> uids, std::string_view target);

// What a move came to. It goes a UID set at a time (kMaxUidSetBytes), in the caller's order, and stops
// at the first set the server did not take: the server may take some sets and refuse the next (a quota
// reached part-way), and a set whose answer never came may or may not have been moved.
struct MovedInParts {
  // Where the server put the messages of the sets it took, as far as it said (COPYUID, with UIDPLUS).
  CopiedUids moved;
  // How many of the caller's UIDs, from the first, the server took.
  std::size_t taken = 0;
  // Why the others were not moved: the server's refusal, or an outcome not known for the set that
  // failed (the sets after it were not sent), with the step it failed on; none when every set was taken.
  std::optional<ChangeNotMade> failure;
  // How many of the caller's UIDs, after the `taken` ones, the set that failed held: only those may have
  // been moved or copied; the ones after them were not sent.
  std::size_t in_failed_set = 0;
  // Where the server put the copies of the set that failed past its copy (step MarkDeleted or Expunge),
  // as far as it said (COPYUID); empty otherwise.
  CopiedUids copied;
};

// Hears the target's UIDNEXT as the server told it right before a command that may file the messages there
// (UID MOVE, or the UID COPY of a move by copy), before that command's answer is read: the least UID a copy
// it makes can have. Not called when the server did not tell it.
using TargetMarkHeard = std::function<void(std::uint32_t)>;

// `move_uids`, set by set, telling an outcome not known (no answer, or a refusal that says try again)
// from the server's refusal, and on which step of a move by copy the set failed. With `on_mark`, the
// target's STATUS goes on the same flight as the first set's command, and its UIDNEXT is heard.
MovedInParts move_uids_or_why(ImapSession& session, std::span<const std::uint32_t> uids,
                              std::string_view target, const TargetMarkHeard& on_mark = {});

// Removes exactly these messages (already marked \Deleted) with UID EXPUNGE, on a server with
// UIDPLUS; without it nothing is sent and they stay marked. Outcomes are not examined.
void expunge_if_supported(ImapSession& session, std::span<const std::uint32_t> uids);

// The UIDNEXT of `mailbox` by STATUS, the selected mailbox staying selected: the least UID a message the
// server files there from now on will have, so that after a COPY or MOVE whose answer was lost a message
// found there below it is known to be no copy of ours (while the mailbox keeps its UIDVALIDITY: one made
// anew numbers its messages afresh). A failure is the exchange's (its answer read like any other), or a
// Protocol fault when the answer held no UIDNEXT for that mailbox.
std::expected<std::uint32_t, ImapFault> status_uid_next(ImapSession& session, std::string_view mailbox,
                                                        milliseconds limit);

// Creates and subscribes `mailbox` on the selected session's server; a refusal, most often "already
// exists", is ignored.
void create_and_subscribe(ImapSession& session, std::string_view mailbox);

// How a change made locally and refused by the server is told on the account: "Modification non
// appliquee sur le serveur : {error}".
std::string not_on_server_text(std::string_view error);

// The same, for a change played from the record of waiting changes, naming the folder and, when known,
// the message: "Modification non appliquee sur le serveur dans « {folder} » (« {subject} ») : {error}".
std::string not_made_in_folder_text(std::string_view folder, std::string_view subject,
                                    std::string_view error);

// Changes whose folder the server made anew since they were made, their messages not found in it again.
std::string folder_made_anew_text(std::string_view folder, std::size_t messages);

// Selects `mailbox` on the caller's session: "Delai SELECT IMAP depasse." or "SELECT {} echoue : {}".
ServerChange select_mailbox(ImapSession& session, std::string_view mailbox);

// Connects with the account's IMAP setting and selects `mailbox`: "Securite IMAP invalide", the
// connection's text, "Delai SELECT IMAP depasse." or "SELECT {} echoue : {}".
std::expected<ImapSession, std::string> connect_and_select(const AccountDto& account,
                                                           const LoginCredential& credential,
                                                           std::string_view mailbox,
                                                           const ImapConnectOptions& options = {});

// Whether the target mailbox may be missing on the server: a special folder (junk, trash) can exist
// only locally, and a move into a mailbox the server lacks is refused every time.
enum class MoveTarget { Existing, CreateFirst };

// Connects with the account's IMAP setting, selects `source`, creates and subscribes the target when
// asked (a refusal, most often "already exists", is ignored), moves, logs out.
MoveOutcome select_and_move(const AccountDto& account, const LoginCredential& credential,
                            std::string_view source, std::string_view target,
                            std::span<const std::uint32_t> uids, const ImapConnectOptions& options = {},
                            MoveTarget target_kind = MoveTarget::Existing);

}  // namespace zx::mail
