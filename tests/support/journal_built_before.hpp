#pragma once
// A data folder's journal of waiting changes as a build before this one wrote it: one row per change in
// `server_changes_waiting`, its messages' UIDs, rows and Message-ID headers as comma-joined lists side by
// side, without the columns that build did not know. What the journal holds now is written there, in the
// order made, and taken out of the journal, so that the next opening finds what that build left.
#include "core/sqlite.hpp"

namespace zx::test {

enum class JournalBuiltBefore {
  BeforeMovesNoted,        // no `move_sent`, no `waiting_fr`: a move may have been sent before it ended
  BeforeWaitsTold,         // moves noted as sent, no `waiting_fr` (3957cf3)
  BeforeJournalByMessage,  // every column of the one table (02ca5c5)
};

// Throws on a failure: a fixture's broken file.
void write_journal_as_built_before(core::Connection& connection, JournalBuiltBefore build);

}  // namespace zx::test
