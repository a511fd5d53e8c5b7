/*
 * Stores the automerge value through FTS5's special insert into the index itself, skipped when its
 * config table already has that key.
 */
#include "mail/store/search/fts_merge_policy.hpp"

#include <fmt/format.h>

namespace zx::mail {

core::SqliteResult<void> apply_fts_merge_policy(core::Connection& connection) {
  return connection.exec(
      fmt::format("INSERT INTO messages_fts(messages_fts, rank) SELECT 'automerge', {} "
                  "WHERE NOT EXISTS (SELECT 1 FROM messages_fts_config WHERE k = 'automerge');",
                  kFtsAutomerge));
}

}  // namespace zx::mail
