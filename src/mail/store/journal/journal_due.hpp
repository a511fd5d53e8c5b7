#pragma once
// What the journal's player reads (journal_entries.hpp): the changes due now, those that hold a change back,
// and the later changes of messages it learnt something of. Each read costs what it answers, however many
// changes wait on their pace: a try reads only what is due. Same conventions as accounts.hpp.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/journal/journal_entries.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Which of the changes due: those never paced (made since, or begun again), or those whose pause is over.
enum class DueChanges { Fresh, Paced };

// The account's changes of its folders (Sent copies left out) of `which`, due at `now_ms` (milliseconds
// since the epoch), the `most` oldest made after `after`, in the order made, with their messages.
StoreResult<std::vector<WaitingServerChange>> due_folder_changes(const MailDb& db,
                                                                 std::string_view account_id,
                                                                 DueChanges which, std::int64_t now_ms,
                                                                 std::int64_t most, std::int64_t after = 0);

// When the account's next change of its folders is due: 0 when one is due at once; none when none waits
// but on another.
StoreResult<std::optional<std::int64_t>> next_folder_change_due(const MailDb& db,
                                                                std::string_view account_id);

// Whether any change of the account's folders waits on its pace.
StoreResult<bool> folder_changes_paced(const MailDb& db, std::string_view account_id);

// A change made before another that the other must follow: it names one of its messages, or its folder
// would not open and the other needs that folder open.
struct HoldingChange {
  std::int64_t seq = 0;
  std::int64_t next_try_at = 0;
  std::string why;  // why it waits, as written with its pace; '' when not paced yet
  bool operator==(const HoldingChange&) const = default;
};

// Of the account's changes made before the change `seq` (but those of `going`, played with it and before
// it), the one that holds it back, it naming `rows` and needing the folders `folder_ids` open: the one due
// last when several do. None when nothing holds it. A change is held only by an older one, so that no
// circle of changes waiting on each other can form, and each change of a batch on its own: a change free to
// go is never held by another of its batch that waits.
StoreResult<std::optional<HoldingChange>> change_holding(const MailDb& db, std::string_view account_id,
                                                         const std::set<std::string>& rows,
                                                         std::span<const std::string> folder_ids,
                                                         std::int64_t seq,
                                                         std::span<const std::int64_t> going);

// The account's changes made after `after` that name any of `rows`, in the order made, with their
// messages; at most `most`.
StoreResult<std::vector<WaitingServerChange>> later_changes_naming(const MailDb& db,
                                                                   std::string_view account_id,
                                                                   std::int64_t after,
                                                                   const std::set<std::string>& rows,
                                                                   std::int64_t most);

// Of `rows`, those a change made after `after` names.
StoreResult<std::set<std::string>> rows_named_after(const MailDb& db, std::int64_t after,
                                                    const std::set<std::string>& rows);

// The messages the changes waiting to take them out of `folder_id` (a move, a deletion) name there: the user
// took them away, and a pass of the folder leaves them out while the server still holds them there. Their
// UIDs under `uid_validity`; the others (a move brought them there without the server saying where, or the
// folder was made anew since) by Message-ID, with how many bear it.
struct TakenOutWaiting {
  std::set<std::uint32_t> uids;
  std::map<std::string, int> by_message_id;
  bool empty() const { return uids.empty() && by_message_id.empty(); }
};
StoreResult<TakenOutWaiting> taken_out_waiting(const MailDb& db, std::string_view folder_id,
                                               std::uint32_t uid_validity);

// A message of a folder named under a former UIDVALIDITY, to be found again by its Message-ID.
struct MessageToFindAgain {
  std::string row_id;
  std::string message_id_hdr;
  bool operator==(const MessageToFindAgain&) const = default;
};

// The messages the account's changes in `folder_id` name under another UIDVALIDITY than `uid_validity`,
// whichever change names them, not looked up yet: each once, at most `most`, none of `leaving_out`.
StoreResult<std::vector<MessageToFindAgain>> messages_to_find_again(
    const MailDb& db, std::string_view account_id, std::string_view folder_id, std::uint32_t uid_validity,
    std::int64_t most, const std::set<std::string>& leaving_out);

}  // namespace zx::mail
