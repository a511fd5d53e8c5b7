#pragma once
// The journal's tables (journal_entries.hpp), made at every opening of the mail database when missing, and
// what the builds before kept in their one table of changes (each change's messages as comma-joined lists)
// carried over into them, nothing lost: each change in the order it was made, each message with what its
// change knew of it (a move noted as sent: each of its messages sent with its outcome not known).
//
// Contract: runs on the connection the opening holds, under a write lock taken only when there is
// something to make or carry over; all or nothing.
#include "core/sqlite.hpp"

namespace zx::mail {

core::SqliteResult<void> open_journal(core::Connection& connection);

}  // namespace zx::mail
