/*
 * Stores the folders a server lists, settles which folder answers for a role, and recomputes the
 * cached counts. Storing a list runs in one transaction: each folder is inserted or updated by
 * account and remote name, then a ranking query turns the extra holders of a role into custom
 * folders. The lookup by role reuses the SQL fragments of that ranking, so both prefer the same
 * folder and must be changed together. Functions ending in _locked take an open connection, so
 * they can run inside a caller's transaction. Storing leaves existing counts alone, and a new
 * folder starts at zero until a recount.
 */
#include "mail/store/folders.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/json/writer.hpp"
#include "core/uuid.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// The select lists and the row mapper all come from the same field table, which keeps columns and
// fields in step. This vector must stay above the strings built from it, since the objects of one
// source file are initialised in the order they are defined.
const std::vector<Column<FolderDto>> kFolderRow = field_columns(kFolderFields);
const std::string kFolderColumns = column_list<FolderDto>(kFolderRow);
// The same columns with the folders table aliased f.
const std::string kJoinedFolderColumns =
    column_list<FolderDto>(field_columns(kFolderFields, {.alias = "f."}));

// An error means the query failed. An empty optional means the account has no folder with exactly
// this remote name, which upsert_folder_locked takes as the signal to insert.
StoreResult<std::optional<std::string>> find_folder_id(Connection& connection, std::string_view account_id,
                                                       std::string_view remote_name) {
  return query_row(
      connection, "SELECT id FROM folders WHERE account_id = ?1 AND remote_name = ?2",
      [](core::RowReader& row) { return row.text(0); }, account_id, remote_name);
}

// Rewrites what a listing decides. The id, remote name, counts, subscription and creation time are
// left out on purpose of the statement's SET list, so a refresh keeps them.
StoreResult<void> update_folder(Connection& connection, const std::string& id, const ListedFolderRow& folder,
                                std::int64_t sort_order, std::int64_t now) {
  auto updated = execute(connection,
                         "UPDATE folders SET display_name = ?2, delimiter = ?3, special_use = ?4,"
                         " attributes_json = ?5, sort_order = ?6, updated_at = ?7 WHERE id = ?1",
                         id, folder.display_name, folder.delimiter, folder.role, folder.attributes_json,
                         sort_order, now);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

// Whether the server marks the folder with its role's special-use attribute, as the stored JSON array
// holds it: quoted, without its backslash, in its own case ("trash" is marked "Trash").
constexpr std::string_view kMarkedWithItsRole =
    "instr(attributes_json, '\"' || upper(substr(special_use, 1, 1)) || substr(special_use, 2) || '\"') > 0";
// Refers to the table by its full name, so it fits only queries that select from folders without
// an alias. It yields 1 or 0, hence the DESC where it is used as a sort key.
constexpr std::string_view kSynchronised =
    "EXISTS (SELECT 1 FROM sync_cursors s WHERE s.folder_id = folders.id)";

// The folders of the account that hold a role another one holds before them, in the order of
// `store_listed_folders`; ?2 is the JSON array of the names the server lists now.
const std::string kOutrankedInTheirRole = fmt::format(
    "SELECT {0} FROM (SELECT *, ROW_NUMBER() OVER (PARTITION BY special_use ORDER BY {1} DESC,"
    " remote_name IN (SELECT value FROM json_each(?2)) DESC, {2} DESC, rowid ASC) AS place_in_role"
    " FROM folders WHERE account_id = ?1 AND special_use <> 'custom') WHERE place_in_role > 1",
    kFolderColumns, kMarkedWithItsRole, kSynchronised);

// Must run after the listed folders are stored, because the ranking reads their stored roles and
// attributes. For example, when a Trash marked by the server and an unmarked "Deleted Items" both
// read as "trash", the marked one takes place 1 and the other place 2, so the second becomes
// custom with sort order 100.
StoreResult<void> leave_each_role_to_one_folder(
    Connection& connection, std::string_view account_id, std::span<const ListedFolderRow> listed,
    const std::function<std::string(std::string_view remote_name)>& own_name, std::int64_t now) {
  // Passing the names as one JSON parameter keeps the SQL text the same for any number of folders.
  // Starting from an array makes an empty list read as [] rather than null.
  nlohmann::json names = nlohmann::json::array();
  for (const ListedFolderRow& folder : listed) names.push_back(folder.remote_name);
  auto outranked = query_rows(connection, kOutrankedInTheirRole, map_folder_row, account_id,
                              core::json::write_compact(names));
  if (!outranked) return std::unexpected(outranked.error());
  // The outranked rows were all read into a vector beforehand, so these updates cannot disturb the
  // ranking they come from.
  for (const FolderDto& folder : *outranked) {
    // The attributes stay as stored. A folder still listed gets its listed role back at the next
    // store_listed_folders and is ranked afresh, so a change in the server's marks can reverse
    // this choice.
    auto own = execute(connection,
                       "UPDATE folders SET special_use = 'custom', display_name = ?2, sort_order = ?3,"
                       " updated_at = ?4 WHERE id = ?1",
                       folder.id, own_name(folder.remote_name), folder_sort_order_for_role("custom"), now);
    if (!own) return std::unexpected(own.error());
  }
  return {};
}

}  // namespace

// The match is exact, so "Inbox" gets 100 just as "custom" does. The result is stored with each
// row: changing a number here reaches a folder only when it is next stored.
std::int64_t folder_sort_order_for_role(std::string_view role) {
  if (role == "inbox") return 10;
  if (role == "drafts") return 20;
  if (role == "sent") return 30;
  if (role == "archive") return 40;
  if (role == "junk") return 50;
  if (role == "trash") return 60;
  return 100;
}

// Expects a row selected with kFolderColumns or its aliased twin, in that order.
FolderDto map_folder_row(core::RowReader& row) {
  return read_columns<FolderDto>(row, kFolderRow);
}

const std::string& folder_column_list() {
  return kFolderColumns;
}

// The accounts table also has id and sort_order columns, so the joined query needs the aliased
// column list to avoid ambiguous names. Being an inner join, it leaves out a folder whose account
// row does not exist.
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

namespace {

StoreResult<FolderDto> upsert_folder_locked(Connection& connection, std::string_view account_id,
                                            const ListedFolderRow& folder, std::int64_t now) {
  const std::int64_t sort_order = folder_sort_order_for_role(folder.role);
  auto existing = find_folder_id(connection, account_id, folder.remote_name);
  if (!existing) return std::unexpected(existing.error());
  // An existing folder keeps its id, so the messages and sync cursors that refer to it stay
  // attached.
  std::string id = *existing ? **existing : core::uuid_v4();
  if (*existing) {
    if (auto updated = update_folder(connection, id, folder, sort_order, now); !updated)
      return std::unexpected(updated.error());
  } else {
    auto inserted = execute(connection,
                            "INSERT INTO folders (id, account_id, remote_name, display_name, delimiter,"
                            " special_use, attributes_json, unread_count, total_count, is_subscribed,"
                            " sort_order, created_at, updated_at)"
                            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 0, 0, 1, ?8, ?9, ?9)",
                            id, account_id, folder.remote_name, folder.display_name, folder.delimiter,
                            folder.role, folder.attributes_json, sort_order, now);
    if (!inserted) return std::unexpected(inserted.error());
  }
  // The row is read back because the answer also carries values the listing does not have, such as
  // the counts of a folder that already existed.
  auto stored = get_folder_locked(connection, id);
  if (!stored) return std::unexpected(stored.error());
  if (!*stored) return std::unexpected(std::string("Dossier introuvable apres upsert"));
  return std::move(**stored);
}

}  // namespace

// Does not settle roles: after this call two folders of the account may hold the same one until
// store_listed_folders runs.
StoreResult<FolderDto> upsert_folder(const MailDb& db, std::string_view account_id,
                                     std::string_view remote_name, std::string_view display_name,
                                     std::string_view delimiter, std::string_view role,
                                     std::string_view attributes_json) {
  const ListedFolderRow folder{std::string(remote_name), std::string(display_name), std::string(delimiter),
                               std::string(role), std::string(attributes_json)};
  return with_mail_db(
      db, [&](Connection& c) { return upsert_folder_locked(c, account_id, folder, core::now_unix()); });
}

// An error at any step returns before the commit. A name listed twice finds its own row the second
// time, so the last values win and its id appears twice in the answer.
StoreResult<std::vector<std::string>> store_listed_folders(
    const MailDb& db, std::string_view account_id, std::span<const ListedFolderRow> listed,
    const std::function<std::string(std::string_view remote_name)>& own_name) {
  // Read once, so all rows written by this refresh carry the same time.
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::vector<std::string>> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    std::vector<std::string> ids;
    for (const ListedFolderRow& folder : listed) {
      auto stored = upsert_folder_locked(c, account_id, folder, now);
      if (!stored) return std::unexpected(stored.error());
      ids.push_back(std::move(stored->id));
    }
    if (auto left = leave_each_role_to_one_folder(c, account_id, listed, own_name, now); !left)
      return std::unexpected(left.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return ids;
  });
}

// Ranks as leave_each_role_to_one_folder does, minus the test for being listed now, since no list
// is at hand. The order matters while a role still has several holders. An empty optional means
// the account has no folder with this role.
StoreResult<std::optional<FolderDto>> find_folder_by_role(const MailDb& db, std::string_view account_id,
                                                          std::string_view role) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(c,
                     fmt::format("SELECT {} FROM folders WHERE account_id = ?1 AND special_use = ?2"
                                 " ORDER BY {} DESC, {} DESC, rowid ASC LIMIT 1",
                                 kFolderColumns, kMarkedWithItsRole, kSynchronised),
                     map_folder_row, account_id, role);
  });
}

StoreResult<std::optional<FolderDto>> get_folder_locked(Connection& connection, std::string_view folder_id) {
  return query_row(connection, fmt::format("SELECT {} FROM folders WHERE id = ?1", kFolderColumns),
                   map_folder_row, folder_id);
}

StoreResult<std::optional<FolderDto>> get_folder(const MailDb& db, std::string_view folder_id) {
  return with_mail_db(db, [&](Connection& c) { return get_folder_locked(c, folder_id); });
}

// A drafts folder with 3 messages and 2 local drafts in its account gets a total of 5, while its
// unread count looks at messages alone. Each folder in the drafts role adds all the drafts of its
// account, so two such folders would both count them.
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
  // The statement has a placeholder only when an account was given.
  if (account_id) update->bind(1, *account_id);
  if (auto done = update->run(); !done) return store_failure(done.error());

  // The tray shows the total of every account, whichever account was recounted; a failed read is 0.
  auto total =
      connection.prepare("SELECT COALESCE(SUM(unread_count), 0) FROM folders WHERE special_use = 'inbox'");
  if (!total) return 0;
  auto value = core::first_row(*total, [](core::RowReader& row) { return row.integer(0); });
  // The new counts are already written at this point, so a total that cannot be read does not turn
  // the recount into an error.
  if (!value || !*value || **value < 0) return 0;
  return **value;
}

StoreResult<std::int64_t> recount_folders(const MailDb& db, const std::optional<std::string>& account_id) {
  return with_mail_db(db, [&](Connection& c) { return recount_folders_locked(c, account_id); });
}

}  // namespace zx::mail
