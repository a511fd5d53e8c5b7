#pragma once
// What the journal's player writes of each message as it learns it (journal_entries.hpp): a message done
// is forgotten (a change goes with its last message), a move sent is noted before it goes, a look-up's
// answer is written to every waiting row of its message, whichever change names it, and a message's place
// follows it once its move is played. Each written at once, so that a session cut short leaves the next one
// to go on from where it stopped. Same conventions as accounts.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/journal/journal_entries.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Forgets the messages at `spots` (made, refused for good and told, or with nothing left to do), and each of
// their changes left holding none, in one transaction; answers what forgetting those changes took off the
// account.
StoreResult<ForgottenServerChanges> forget_journal_messages(const MailDb& db,
                                                            std::span<const JournalSpot> spots);

// The local row the journal names the message at `spot` by now: a folder pass that listed the message anew
// (its folder made anew on the server) gave it a new row, and the journal follows it. None once forgotten.
StoreResult<std::optional<std::string>> journal_row_now(const MailDb& db, JournalSpot spot);

// What is known now of the messages at `spots` (`placed_uid`: a copy's UID in the move's target).
StoreResult<void> note_messages_known(const MailDb& db, std::span<const JournalSpot> spots,
                                      MessageKnown known, std::uint32_t placed_uid = 0);

// Written before a move, or the copy of one, is sent: its messages sent with the outcome not known, their
// target's mark not known yet.
StoreResult<void> note_moves_sent(const MailDb& db, std::span<const JournalSpot> spots);
// The target's UIDNEXT heard right before the command went (server_changes.hpp), on its messages.
StoreResult<void> note_moves_marked(const MailDb& db, std::span<const JournalSpot> spots,
                                    std::uint32_t target_uid_next);

// A message a move filed in `folder_id` without the server saying where (no UIDPLUS): the changes made on it
// there after `after` (its placeholder), until its next move, find it by its Message-ID only at or above
// `uid_next`, the folder's UIDNEXT heard before the move went, so that a twin filed before is never taken.
StoreResult<void> note_placeholders_marked(const MailDb& db, std::string_view account_id, std::int64_t after,
                                           std::string_view folder_id, std::string_view row_id,
                                           std::uint32_t uid_next);

// What a look-up by Message-ID learnt of a message in its folder made anew.
struct FoundAgain {
  enum class Is { There, Gone, Several } is = Is::Gone;
  std::uint32_t uid = 0;  // There
  bool operator==(const FoundAgain&) const = default;
};
// Each row of `learnt` (by local row), wherever the account's changes in `folder_id` name it under another
// UIDVALIDITY than `uid_validity`: found there, under its UID now; else known gone or several. One
// transaction.
StoreResult<void> learn_found_again(const MailDb& db, std::string_view account_id, std::string_view folder_id,
                                    std::uint32_t uid_validity,
                                    const std::map<std::string, FoundAgain>& learnt);

// A message at `spot` named where the server now holds it, in the folder of its change.
struct JournalPlace {
  JournalSpot spot;
  std::uint32_t uid = 0;
  bool operator==(const JournalPlace&) const = default;
};
StoreResult<void> name_journal_messages(const MailDb& db, std::span<const JournalPlace> places,
                                        std::uint32_t uid_validity);

// The change made in the folder where the server holds its messages now (a move of theirs refused left them
// in its source), `places` naming them there.
StoreResult<void> move_journal_change(const MailDb& db, std::int64_t seq, std::string_view folder_id,
                                      std::span<const JournalPlace> places, std::uint32_t uid_validity);

}  // namespace zx::mail
