/*
 * Finds the journal's changes that lack a folder or messages, writes a notice for each into
 * `server_changes_not_made`, then deletes them. The check and the removal share one condition, so
 * they agree on which changes are meant. Each statement built on it must bind `kWaitingSentCopy`
 * as ?1.
 */
#include "mail/store/journal/unplayable_changes.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "mail/store/journal/journal_entries.hpp"

namespace zx::mail {
namespace {

// The kind is the journal's own word, bounded all the same: an older build may have written anything.
constexpr std::size_t kKindShown = 40;

// A Sent copy has no folder and no message of its own: it is no folder change.
constexpr std::string_view kUnplayableWhere =
    "kind <> ?1 AND (folder_id IS NULL OR NOT EXISTS (SELECT 1 FROM journal_messages m WHERE m.change_seq ="
    " journal_changes.seq))";

// The fields stand in the order of the columns selected by `drop_unplayable_changes`, which fills
// them by position.
struct Unplayable {
  std::int64_t seq = 0;
  std::string account_id;
  std::string kind;
  bool without_folder = false;
};

core::SqliteResult<void> run(core::Connection& c, std::string_view sql, const auto&... args) {
  auto statement = c.prepare(sql);
  if (!statement) return std::unexpected(statement.error());
  return statement->bind_all(args...).run();
}

// A change with neither folder nor messages is told as lacking its folder, since that test comes
// first.
std::string told_text(const Unplayable& change) {
  return fmt::format(
      "Modification non appliquee sur le serveur : modification « {} » enregistree par une version "
      "precedente {}, abandonnee",
      core::truncate_utf8_bytes(change.kind, kKindShown),
      change.without_folder ? "sans son dossier" : "sans aucun message");
}

}  // namespace

core::SqliteResult<bool> unplayable_changes_wait(core::Connection& connection) {
  auto statement = connection.prepare(std::string("SELECT EXISTS (SELECT 1 FROM journal_changes WHERE ")
                                          .append(kUnplayableWhere)
                                          .append(")"));
  if (!statement) return std::unexpected(statement.error());
  // Left unbound, ?1 would be NULL, the comparison with `kind` would never be true, and no change
  // would be found.
  statement->bind_all(kWaitingSentCopy);
  auto found = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0) != 0; });
  if (!found) return std::unexpected(found.error());
  return found->value_or(false);
}

core::SqliteResult<void> drop_unplayable_changes(core::Connection& connection) {
  auto statement = connection.prepare(
      std::string("SELECT seq, account_id, kind, folder_id IS NULL FROM journal_changes WHERE ")
          .append(kUnplayableWhere)
          .append(" ORDER BY seq"));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(kWaitingSentCopy);
  // All rows are read before the loop, which deletes from the same table.
  auto changes = core::collect_rows(*statement, [](core::RowReader& row) {
    return Unplayable{row.integer(0), row.text(1), row.text(2), row.integer(3) != 0};
  });
  if (!changes) return std::unexpected(changes.error());
  for (const Unplayable& change : *changes) {
    // The notice comes before the deletion, and a failure to write it ends the run with this
    // change still in the journal.
    auto told = run(connection,
                    "INSERT INTO server_changes_not_made (account_id, text_fr, made_at) VALUES (?1, ?2, ?3)",
                    change.account_id, told_text(change), core::now_unix());
    if (!told) return told;
    if (auto dropped = run(connection, "DELETE FROM journal_changes WHERE seq = ?1", change.seq); !dropped)
      return dropped;
  }
  return {};
}

}  // namespace zx::mail
