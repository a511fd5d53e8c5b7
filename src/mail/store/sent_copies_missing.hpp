#pragma once
// Sent messages whose copy the server does not hold in its sent folder. The sender notes why on the
// item ("sent", no copy); the outbox keeps showing such an item with that reason, so that the user can
// still tell which message "Envoyes" lacks once the account's status has moved on, until the user
// dismisses it or the copy is filed. Same conventions as accounts.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/outbox_item_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// Which of those items a listing reads, as the list pages through them: at most `limit` (all when none),
// from the one that follows the item `after_id` (one listed before) in their order. An `after_id` the
// store no longer holds follows nothing: the listing is empty.
struct SentCopiesPage {
  std::optional<std::uint32_t> limit;
  std::optional<std::string> after_id;
};

// The "sent" items without their copy that carry the reason and were not dismissed, newest first (the
// id breaking ties, so that pages neither repeat nor skip an item). Each comes with its reason but
// without its message (`body_html` and `body_text` empty): these items grow with every send whose copy
// keeps failing, and a list shows their reasons; the message of the one the user opens is read with
// `get_listed_outbox_item`.
StoreResult<std::vector<OutboxItemDto>> list_sent_copies_missing(const MailDb& db,
                                                                 const SentCopiesPage& page = {});

// How many such items there are, all pages together: what a list read a page at a time tells as its
// length from its first page on.
StoreResult<std::int64_t> count_sent_copies_missing(const MailDb& db);

// One item of the outbox's listing, whole: an item of the queue (neither "sent" nor "cancelled") or a
// sent item listed for its missing copy; none for any other id.
StoreResult<std::optional<OutboxItemDto>> get_listed_outbox_item(const MailDb& db, std::string_view id);

// At a start, before the journal's changes are marked held: each sent item whose copy was on its way
// when the last process ended (its entry in the waiting changes not yet held: a kill, the power gone) and
// that says nothing of it is given `why_fr`, so that the outbox lists it while its copy waits, as the
// end of a process that could still write the copy's outcome leaves it. Answers how many were given it.
StoreResult<std::int64_t> note_sent_copies_left_on_their_way(const MailDb& db, std::string_view why_fr);

// A try of the item's copy ended without filing it, whoever tried (the sender, a sign-in's replay, a
// retry): the item is given `why_fr` if it says nothing yet while its copy was on its way (not held, so
// neither told nor dismissed), and the copy's entry is held, counted with the account's waiting changes,
// in one transaction. Answers whether the item was given the reason.
StoreResult<bool> note_sent_copy_unfiled(const MailDb& db, std::string_view item_id, std::string_view why_fr);

// The user has read why: the item's reason goes, and with it the item from the outbox. Only a sent item
// without its copy is changed; any other id changes nothing. Answers whether the item was such a one.
StoreResult<bool> dismiss_sent_copy_missing(const MailDb& db, std::string_view id);

}  // namespace zx::mail
