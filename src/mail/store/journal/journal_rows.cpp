/*
 * Turns rows of the journal's two tables into WaitingServerChange entries, in two steps.
 * read_change_row fills a change's own fields, then read_messages_of adds its messages, looking
 * them up by the seq read in the first step.
 */
#include "mail/store/journal/journal_rows.hpp"

namespace zx::mail {

// Columns are read by index, so this order must stay that of kJournalChangeColumns. Only folder_id
// may be NULL among them.
WaitingServerChange read_change_row(core::RowReader& row) {
  WaitingServerChange change;
  change.seq = row.integer(0);
  change.account_id = row.text(1);
  change.folder_id = row.optional_text(2);
  change.kind = row.text(3);
  change.target = row.text(4);
  change.held = row.integer(5) != 0;
  change.tries = row.integer(6);
  change.next_try_at = row.integer(7);
  change.folder_waits = row.integer(8) != 0;
  change.waits_on = row.integer(9);
  return change;
}

// Appends to `positions` and `messages` in step, so index i in both is the same message. Positions
// are kept because forgetting leaves gaps: with 1 gone from 0, 1, 2, messages[1] is at position 2.
// Lists already filled would get their messages twice.
StoreResult<void> read_messages_of(core::Connection& connection, std::vector<WaitingServerChange>& changes) {
  auto statement = connection.prepare_cached(
      "SELECT position, row_id, uid, uid_validity, message_id_hdr, known, placed_uid, target_uid_next FROM"
      " journal_messages WHERE change_seq = ?1 ORDER BY position");
  if (!statement) return store_failure(statement.error());
  for (WaitingServerChange& change : changes) {
    statement->reset();
    statement->bind_all(change.seq);
    auto rows = core::collect_rows(*statement, [](core::RowReader& row) {
      return std::pair{row.integer(0), JournalMessage{row.text(1), static_cast<std::uint32_t>(row.integer(2)),
                                                      static_cast<std::uint32_t>(row.integer(3)), row.text(4),
                                                      static_cast<MessageKnown>(row.integer(5)),
                                                      static_cast<std::uint32_t>(row.integer(6)),
                                                      static_cast<std::uint32_t>(row.integer(7))}};
    });
    if (!rows) return store_failure(rows.error());
    for (auto& [position, message] : *rows) {
      change.positions.push_back(position);
      change.messages.push_back(std::move(message));
    }
  }
  return {};
}

}  // namespace zx::mail
