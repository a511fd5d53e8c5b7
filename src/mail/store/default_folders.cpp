/*
 * Seeds an account with a fixed table of folder rows and later reconciles such a row with the
 * folder the server lists for the same role. unheld_default_folder goes from role to default name
 * to stored row; hand_default_folder_over then takes that row's id and renames or deletes it. The
 * look-up has to come first, because the hand-over does not check that the id belongs to a default
 * folder.
 */
#include "mail/store/default_folders.hpp"

#include <fmt/format.h>

#include "core/uuid.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

struct DefaultFolder {
  std::string_view remote_name, display_name, role;
  int sort_order;
};

constexpr DefaultFolder kDefaultFolders[] = {
    {"INBOX", "Boite de reception", "inbox", 10},
    {"Drafts", "Brouillons", "drafts", 20},
    {"Sent", "Envoyes", "sent", 30},
    {"Archive", "Archives", "archive", 40},
    {"Junk", "Indesirables", "junk", 50},
    {"Trash", "Corbeille", "trash", 60},
};

std::optional<std::string_view> default_remote_name(std::string_view role) {
  for (const DefaultFolder& folder : kDefaultFolders) {
    if (folder.role == role) return folder.remote_name;
  }
  return std::nullopt;
}

}  // namespace

StoreResult<void> insert_default_folders(Connection& connection, std::string_view account_id,
                                         std::int64_t now) {
  // OR IGNORE skips a row that would break a uniqueness constraint instead of failing the whole
  // insertion. ?7 appears twice, so created_at and updated_at both start as `now`.
  auto statement = connection.prepare(
      "INSERT OR IGNORE INTO folders (id, account_id, remote_name, display_name, delimiter, special_use,"
      " attributes_json, unread_count, total_count, is_subscribed, sort_order, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, '/', ?5, '[]', 0, 0, 1, ?6, ?7, ?7)");
  if (!statement) return store_failure(statement.error());
  for (const auto& folder : kDefaultFolders) {
    // The statement is prepared once and run for each folder; SQLite refuses new bindings on a
    // stepped statement until it is reset.
    statement->reset();
    statement->bind_all(core::uuid_v4(), account_id, folder.remote_name, folder.display_name, folder.role,
                        folder.sort_order, now);
    if (auto done = statement->run(); !done) return store_failure(done.error());
  }
  return {};
}

StoreResult<std::optional<FolderDto>> unheld_default_folder(const MailDb& db, std::string_view account_id,
                                                            std::string_view role,
                                                            const std::set<std::string>& listed) {
  const auto remote_name = default_remote_name(role);
  // A role outside the table, or a default name the server does list, gives an empty success
  // without a query.
  if (!remote_name || listed.contains(std::string(*remote_name))) return std::optional<FolderDto>();
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c,
        fmt::format("SELECT {} FROM folders WHERE account_id = ?1 AND remote_name = ?2"
                    " AND special_use = ?3"
                    " AND NOT EXISTS (SELECT 1 FROM sync_cursors s WHERE s.folder_id = folders.id)",
                    folder_column_list()),
        map_folder_row, account_id, *remote_name, role);
  });
}

StoreResult<void> hand_default_folder_over(const MailDb& db, std::string_view folder_id,
                                           std::string_view remote_name, std::string_view delimiter) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto renamed = execute(c,
                           "UPDATE folders SET remote_name = ?2, delimiter = ?3 WHERE id = ?1 AND NOT EXISTS"
                           " (SELECT 1 FROM folders o WHERE o.account_id = folders.account_id"
                           " AND o.remote_name = ?2)",
                           folder_id, remote_name, delimiter);
    if (!renamed) return std::unexpected(renamed.error());
    // No row changed means that the name is already taken within the account, or that no folder
    // has this id.
    if (*renamed > 0) return {};
    // instr looks for the id as plain text anywhere in a rule's actions. A message or rule that
    // blocks the deletion is not an error: zero rows deleted still ends in success.
    auto dropped = execute(c,
                           "DELETE FROM folders WHERE id = ?1"
                           " AND NOT EXISTS (SELECT 1 FROM messages m WHERE m.folder_id = ?1)"
                           " AND NOT EXISTS (SELECT 1 FROM rules r WHERE instr(r.actions_json, ?1) > 0)",
                           folder_id);
    if (!dropped) return std::unexpected(dropped.error());
    return {};
  });
}

}  // namespace zx::mail
