#pragma once
// Changes of the journal (journal_entries.hpp) that no build can play: a change of a folder without its
// folder, or without any message (rows an older journal wrote oddly and carried over as they were). Left
// there, each is due at every reading and never played: the player would read it again and again, and sign
// in for nothing. Dropped at the opening, each told once on its account with what it was.
//
// Contract: on the caller's connection, inside its transaction.
#include "core/sqlite.hpp"

namespace zx::mail {

// Whether the journal holds such a change.
core::SqliteResult<bool> unplayable_changes_wait(core::Connection& connection);

// Each dropped, told on its account as a change not made.
core::SqliteResult<void> drop_unplayable_changes(core::Connection& connection);

}  // namespace zx::mail
