#include "mail/store/folders.hpp"

#include <fmt/format.h>

#include <cctype>

#include "core/clock.hpp"
#include "core/uuid.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

const std::vector<Column<FolderDto>> kFolderRow = field_columns(kFolderFields);
const std::string kFolderColumns = column_list<FolderDto>(kFolderRow);
// The same columns with the folders table aliased f.
const std::string kJoinedFolderColumns =
    column_list<FolderDto>(field_columns(kFolderFields, {.alias = "f."}));

StoreResult<std::optional<std::string>> find_folder_id(Connection& connection, std::string_view account_id,
                                                       std::string_view remote_name) {
  return query_row(
      connection, "SELECT id FROM folders WHERE account_id = ?1 AND remote_name = ?2",
      [](core::RowReader& row) { return row.text(0); }, account_id, remote_name);
}

StoreResult<void> update_folder(Connection& connection, const std::string& id, std::string_view display_name,
                                std::string_view delimiter, std::string_view role,
                                std::string_view attributes_json, std::int64_t sort_order, std::int64_t now) {
  auto updated = execute(connection,
                         "UPDATE folders SET display_name = ?2, delimiter = ?3, special_use = ?4,"
                         " attributes_json = ?5, sort_order = ?6, updated_at = ?7 WHERE id = ?1",
                         id, display_name, delimiter, role, attributes_json, sort_order, now);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// The role's special-use attribute as the stored JSON array holds it: quoted, without its backslash, in
// its own case ("trash" is marked "Trash").
std::string stored_special_use(std::string_view role) {
  std::string word = fmt::format("\"{}\"", role);
  if (word.size() > 2) word[1] = static_cast<char>(std::toupper(static_cast<unsigned char>(word[1])));
  return word;
}

}  // namespace

std::int64_t folder_sort_order_for_role(std::string_view role) {
  if (role == "inbox") return 10;
  if (role == "drafts") return 20;
  if (role == "sent") return 30;
  if (role == "archive") return 40;
  if (role == "junk") return 50;
  if (role == "trash") return 60;
  return 100;
}

FolderDto map_folder_row(core::RowReader& row) {
  return read_columns<FolderDto>(row, kFolderRow);
}

const std::string& folder_column_list() {
  return kFolderColumns;
}

StoreResult<std::vector<FolderDto>> list_folders(const MailDb& db,
                                                 const std::optional<std::string>& account_id) {
  return with_mail_db(db, [&](Connection& c) {
    if (account_id) {
      return query_rows(c,
                        fmt::format("SELECT {} FROM folders WHERE account_id = ?1"
                                    " ORDER BY sort_order ASC, display_name COLLATE NOCASE ASC",
                                    kFolderColumns),
                        map_folder_row, *account_id);
    }
    // Grouped by account, in account order.
    return query_rows(
        c,
        fmt::format("SELECT {} FROM folders f JOIN accounts a ON a.id = f.account_id"
                    " ORDER BY a.sort_order ASC, f.sort_order ASC, f.display_name COLLATE NOCASE ASC",
                    kJoinedFolderColumns),
        map_folder_row);
  });
}

StoreResult<FolderDto> upsert_folder(const MailDb& db, std::string_view account_id,
                                     std::string_view remote_name, std::string_view display_name,
                                     std::string_view delimiter, std::string_view role,
                                     std::string_view attributes_json) {
  const std::int64_t now = core::now_unix();
  const std::int64_t sort_order = folder_sort_order_for_role(role);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<FolderDto> {
    auto existing = find_folder_id(c, account_id, remote_name);
    if (!existing) return std::unexpected(existing.error());
    std::string id = *existing ? **existing : core::uuid_v4();
    if (*existing) {
      if (auto updated =
              update_folder(c, id, display_name, delimiter, role, attributes_json, sort_order, now);
          !updated) {
        return std::unexpected(updated.error());
      }
    } else {
      auto inserted = execute(c,
                              "INSERT INTO folders (id, account_id, remote_name, display_name, delimiter,"
                              " special_use, attributes_json, unread_count, total_count, is_subscribed,"
                              " sort_order, created_at, updated_at)"
                              " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, 1, ?8, ?9, ?9)",
                              id, account_id, remote_name, display_name, delimiter, role, attributes_json,
                              sort_order, now);
      if (!inserted) return std::unexpected(inserted.error());
    }
    auto stored = get_folder_locked(c, id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(std::string("Dossier introuvable apres upsert"));
    return std::move(**stored);
  });
}

StoreResult<std::optional<FolderDto>> find_folder_by_role(const MailDb& db, std::string_view account_id,
                                                          std::string_view role) {
  const std::string marked = stored_special_use(role);
  return with_mail_db(db, [&](Connection& c) {
    return query_row(c,
                     fmt::format("SELECT {} FROM folders WHERE account_id = ?1 AND special_use = ?2"
                                 " ORDER BY sort_order ASC, instr(attributes_json, ?3) > 0 DESC,"
                                 " EXISTS (SELECT 1 FROM sync_cursors s WHERE s.folder_id = folders.id) DESC,"
                                 " rowid ASC LIMIT 1",
                                 kFolderColumns),
                     map_folder_row, account_id, role, marked);
  });
}

StoreResult<std::optional<FolderDto>> get_folder_locked(Connection& connection, std::string_view folder_id) {
  return query_row(connection, fmt::format("SELECT {} FROM folders WHERE id = ?1", kFolderColumns),
                   map_folder_row, folder_id);
}

StoreResult<std::optional<FolderDto>> get_folder(const MailDb& db, std::string_view folder_id) {
  return with_mail_db(db, [&](Connection& c) { return get_folder_locked(c, folder_id); });
}

StoreResult<std::int64_t> recount_folders_locked(Connection& connection,
                                                 const std::optional<std::string>& account_id) {
  constexpr std::string_view kRecount =
      "UPDATE folders SET total_count = (SELECT COUNT(*) FROM messages m WHERE m.folder_id = folders.id)"
      " + CASE WHEN folders.special_use = 'drafts'"
      " THEN (SELECT COUNT(*) FROM drafts d WHERE d.account_id = folders.account_id) ELSE 0 END,"
      " unread_count = (SELECT COUNT(*) FROM messages m WHERE m.folder_id = folders.id AND m.is_unread = 1)";
  auto update = connection.prepare(account_id ? fmt::format("{} WHERE account_id = ?1", kRecount)
                                              : std::string(kRecount));
  if (!update) return store_failure(update.error());
  if (account_id) update->bind(1, *account_id);
  if (auto done = update->run(); !done) return store_failure(done.error());

  // The tray shows the total of every account, whichever account was recounted; a failed read is 0.
  auto total =
      connection.prepare("SELECT COALESCE(SUM(unread_count), 0) FROM folders WHERE special_use = 'inbox'");
  if (!total) return 0;
  auto value = core::first_row(*total, [](core::RowReader& row) { return row.integer(0); });
  if (!value || !*value || **value < 0) return 0;
  return **value;
}

StoreResult<std::int64_t> recount_folders(const MailDb& db, const std::optional<std::string>& account_id) {
  return with_mail_db(db, [&](Connection& c) { return recount_folders_locked(c, account_id); });
}

}  // namespace zx::mail
