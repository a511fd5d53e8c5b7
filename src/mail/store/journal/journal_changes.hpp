#pragma once
// Writing, reading and forgetting the changes of the journal (journal_entries.hpp), whole: a change with its
// messages; and what the account counts and tells of them. A change is written in the transaction of the
// local change it repeats; forgotten once the server took it, refused it for a reason of its own, or no
// longer holds its messages; a change the server could not be asked stays, held (counted on the account),
// and is sent again when the account signs in again. Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/journal/journal_entries.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Writes the change and its messages (its `seq`, positions and pace ignored: a new change is due at once);
// answers its place in the order made. The same cost however many wait.
StoreResult<std::int64_t> save_waiting_server_change(const MailDb& db, const WaitingServerChange& change);
// The same on the connection the caller holds, inside its transaction: a local change and its entry are
// written together or not at all.
StoreResult<std::int64_t> save_waiting_server_change_locked(core::Connection& connection,
                                                            const WaitingServerChange& change);

// The account's changes, with their messages, in the order made; at most `most` of the oldest when given.
StoreResult<std::vector<WaitingServerChange>> waiting_server_changes(const MailDb& db,
                                                                     std::string_view account_id,
                                                                     std::optional<std::int64_t> most = {});

// The account's changes of kind `kind`, in the order made (a Sent copy's: no messages to read).
StoreResult<std::vector<WaitingServerChange>> waiting_changes_of_kind(const MailDb& db,
                                                                      std::string_view account_id,
                                                                      std::string_view kind);

// One change with its messages; none once forgotten.
StoreResult<std::optional<WaitingServerChange>> waiting_server_change(const MailDb& db, std::int64_t seq);

// Whether any change of the account's folders waits (Sent copies left out).
StoreResult<bool> folder_changes_wait(const MailDb& db, std::string_view account_id);

// Whether the change is still waiting (not forgotten meanwhile).
StoreResult<bool> server_change_waits(const MailDb& db, std::int64_t seq);

StoreResult<void> forget_waiting_server_change(const MailDb& db, std::int64_t seq);

// Forgets the changes in one transaction; answers how many of them were held.
StoreResult<std::int64_t> forget_waiting_server_changes(const MailDb& db, std::span<const std::int64_t> seqs);

// What forgetting took off the account: how many changes were held (counted), and how many told as
// waiting.
struct ForgottenServerChanges {
  std::int64_t held = 0;
  std::int64_t told = 0;
  bool operator==(const ForgottenServerChanges&) const = default;
};
// `forget_waiting_server_changes`, answering both.
StoreResult<ForgottenServerChanges> forget_played_server_changes(const MailDb& db,
                                                                 std::span<const std::int64_t> seqs);

// The account's waits told, as its status tells them: the oldest, then how many others.
StoreResult<std::vector<std::string>> server_changes_waiting_problems(const MailDb& db,
                                                                      std::string_view account_id);

// Marks the account's changes of its folders held (Sent copies left out); answers how many were not yet.
StoreResult<std::int64_t> hold_waiting_server_changes(const MailDb& db, std::string_view account_id);

// Marks the change held.
StoreResult<void> hold_waiting_server_change(const MailDb& db, std::int64_t seq);

// At a start: every change held (what an earlier run left had waited), and due at once, its pace begun
// again as the run that paced it ended.
StoreResult<void> hold_every_waiting_server_change(const MailDb& db);

}  // namespace zx::mail
