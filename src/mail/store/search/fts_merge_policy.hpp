#pragma once
// How the full-text index merges the segment each stored message adds. Every message is stored in a
// transaction of its own, so each adds a small segment; FTS5 by default merges them four at a time, and
// rewrites every posting about log4(messages) times while storing. Sixteen at a time (FTS5's largest
// setting) rewrites each about half as often, for up to fifteen segments per level for a search to read.
// The setting lives in the index's own configuration rows (data, not schema), so files written before
// keep working, and a value already chosen there is left as it is.
#include "core/sqlite.hpp"

namespace zx::mail {

inline constexpr int kFtsAutomerge = 16;

// Stores the merge setting in `messages_fts` unless the index already holds one.
core::SqliteResult<void> apply_fts_merge_policy(core::Connection& connection);

}  // namespace zx::mail
