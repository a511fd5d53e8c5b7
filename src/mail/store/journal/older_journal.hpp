#pragma once
// The one table of changes the builds before kept (`server_changes_waiting`: a row per change, its
// messages' UIDs, local rows and Message-ID headers as comma-joined lists side by side), read into the
// journal's tables (journal_schema.hpp). The table stays, emptied: a build before that opens the file
// again finds it, and what it writes there is carried over at the next opening by this one.
//
// Contract: on the caller's connection, inside its transaction.
#include "core/sqlite.hpp"

namespace zx::mail {

// Whether the table holds a change to carry over.
core::SqliteResult<bool> older_journal_waits(core::Connection& connection);

// Each of its changes written into the journal, after what the journal holds, in the order made, and
// taken out of it.
core::SqliteResult<void> carry_over_older_journal(core::Connection& connection);

}  // namespace zx::mail
