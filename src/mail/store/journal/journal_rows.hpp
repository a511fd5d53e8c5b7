#pragma once
// How the journal's rows read into its entries (journal_entries.hpp): the reads the journal's own files
// share. Same conventions as accounts.hpp; on the caller's connection.
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/journal/journal_entries.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The columns of journal_changes `read_change_row` reads, in its order.
inline constexpr std::string_view kJournalChangeColumns =
    "seq, account_id, folder_id, kind, target, held, tries, next_try_at, folder_waits, waits_on";

WaitingServerChange read_change_row(core::RowReader& row);

// Fills each change's messages, in their order.
StoreResult<void> read_messages_of(core::Connection& connection, std::vector<WaitingServerChange>& changes);

// The changes `where` (an SQL condition on journal_changes, with its ORDER BY and LIMIT) selects, with
// their messages; `args` bound to ?1, ?2, ...
template <class... Args>
StoreResult<std::vector<WaitingServerChange>> read_journal_changes(core::Connection& connection,
                                                                   std::string_view where,
                                                                   const Args&... args) {
  const std::string sql = std::string("SELECT ")
                              .append(kJournalChangeColumns)
                              .append(" FROM journal_changes WHERE ")
                              .append(where);
  auto changes = query_rows(connection, sql, read_change_row, args...);
  if (!changes) return changes;
  if (auto filled = read_messages_of(connection, *changes); !filled) return std::unexpected(filled.error());
  return changes;
}

}  // namespace zx::mail
