/*
 * Reads and writes the accounts table through one shared SELECT, which adds counts computed from
 * the folders, messages and journal tables to each row. Reads of whole accounts append their WHERE
 * or ORDER BY clause to that SELECT and decode the rows with map_account_row. Creation writes the
 * account and its default folders in one transaction, then reads the row back. Addresses are
 * normalised the same way on insertion and on lookup, so a plain equality finds them.
 */
#include "mail/store/accounts.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "mail/store/default_folders.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// Correlated subqueries on a.id, computed at each read, so they depend on the alias "a" that
// kAccountQuery gives the table. SUM over no inbox row gives NULL, which COALESCE turns into 0.
constexpr ColumnExpression kAccountCounts[] = {
    {"unread_count",
     "COALESCE((SELECT SUM(f.unread_count) FROM folders f WHERE f.account_id = a.id AND f.special_use ="
     " 'inbox'), 0)"},
    {"starred_count",
     "COALESCE((SELECT COUNT(*) FROM messages m WHERE m.account_id = a.id AND m.is_starred = 1), 0)"},
    {"changes_waiting", "(SELECT COUNT(*) FROM journal_changes w WHERE w.account_id = a.id AND w.held = 1)"},
};

// The same list builds the SELECT and decodes its rows, which keeps the column positions in step.
const std::vector<Column<AccountDto>> kAccountColumns =
    field_columns(kAccountFields, {.alias = "a.", .expressions = kAccountCounts});

// Must stay below kAccountColumns: variables of one source file are initialised in order, and this
// text is built from that list. It ends at the table alias so that callers can append a clause.
const std::string kAccountQuery =
    fmt::format("SELECT {} FROM accounts a", column_list<AccountDto>(kAccountColumns));

std::string read_id(core::RowReader& row) {
  return row.text(0);
}

std::string normalize_email(std::string_view email) {
  return core::ascii_lower(core::trim(email));
}

// MAX over an empty table is NULL and NULL + 1 stays NULL, so the first account gets 0; with
// orders 0, 1 and 4 the next is 5. A failed read answers 0 as well, so it does not stop the
// creation.
std::int64_t next_account_sort_order(Connection& connection) {
  auto statement = connection.prepare("SELECT COALESCE(MAX(sort_order) + 1, 0) FROM accounts");
  if (!statement) return 0;
  auto next = core::first_row(*statement, [](core::RowReader& row) { return row.integer(0); });
  return next && *next ? **next : 0;
}

// Opens no transaction of its own: insert_account calls it inside one, so that the row and the
// folders stand or fall together.
StoreResult<void> insert_account_row(Connection& connection, const NewAccount& a, std::int64_t sort_order,
                                     std::int64_t now) {
  auto statement = connection.prepare(
      "INSERT INTO accounts (id, email, display_name, provider_id, auth_mode, username, imap_host, imap_port,"
      " imap_security, smtp_host, smtp_port, smtp_security, badge_color, sync_window_days,"
      " auto_save_sent_by_server, sync_status, sort_order, is_enabled, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, 90, ?14, ?15, ?16, 1, ?17, ?17)");
  if (!statement)
    return std::unexpected(fmt::format("Creation du compte echouee : {}", statement.error().message));
  // The values must follow the order of ?1 to ?17. The last one fills both created_at and
  // updated_at, while sync_window_days and is_enabled are literals in the SQL.
  statement->bind_all(a.id, normalize_email(a.email), core::trim(a.display_name), a.provider_id, a.auth_mode,
                      core::trim(a.username), core::trim(a.imap_host), static_cast<std::int64_t>(a.imap_port),
                      a.imap_security, core::trim(a.smtp_host), static_cast<std::int64_t>(a.smtp_port),
                      a.smtp_security, a.badge_color, a.auto_save_sent_by_server, a.sync_status, sort_order,
                      now);
  if (auto done = statement->run(); !done) {
    return std::unexpected(fmt::format("Creation du compte echouee : {}", done.error().message));
  }
  return {};
}

}  // namespace

AccountDto map_account_row(core::RowReader& row) {
  return read_columns<AccountDto>(row, kAccountColumns);
}

// For code already inside with_mail_db, such as insert_account and find_account_by_email;
// get_account is the same read with the lock taken around it.
StoreResult<std::optional<AccountDto>> get_account_locked(Connection& connection,
                                                          std::string_view account_id) {
  return query_row(connection, fmt::format("{} WHERE a.id = ?1", kAccountQuery), map_account_row, account_id);
}

StoreResult<std::optional<AccountDto>> get_account(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) { return get_account_locked(c, account_id); });
}

StoreResult<std::optional<std::string>> get_account_sync_status(const MailDb& db,
                                                                std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c, "SELECT sync_status FROM accounts WHERE id = ?1", [](core::RowReader& row) { return row.text(0); },
        account_id);
  });
}

StoreResult<std::vector<AccountDto>> list_accounts(const MailDb& db) {
  return with_mail_db(db, [&](Connection& c) {
    return query_rows(c, fmt::format("{} ORDER BY a.sort_order ASC, a.created_at ASC", kAccountQuery),
                      map_account_row);
  });
}

StoreResult<AccountDto> insert_account(const MailDb& db, const NewAccount& account) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<AccountDto> {
    const std::int64_t sort_order = next_account_sort_order(c);
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    // A return before the commit leaves the transaction uncommitted, so a failure on the folders
    // drops the account row too.
    if (auto row = insert_account_row(c, account, sort_order, now); !row) return std::unexpected(row.error());
    if (auto folders = insert_default_folders(c, account.id, now); !folders)
      return std::unexpected(folders.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    // Read back so that the answer carries the computed counts. An error from here on no longer
    // undoes the creation.
    auto stored = get_account_locked(c, account.id);
    if (!stored) return std::unexpected(stored.error());
    if (!*stored) return std::unexpected(std::string("Compte introuvable apres insertion"));
    return std::move(**stored);
  });
}

StoreResult<bool> delete_account(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto deleted = execute(c, "DELETE FROM accounts WHERE id = ?1", account_id);
    if (!deleted) return std::unexpected(deleted.error());
    // An unknown id deletes no row, which is answered as false and not as a failure.
    return *deleted > 0;
  });
}

StoreResult<std::optional<AccountDto>> find_account_by_email(const MailDb& db, std::string_view email) {
  const std::string normalized = normalize_email(email);
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::optional<AccountDto>> {
    // The id is found first and the full record read under the same lock, so no other holder of
    // that lock can remove the account in between.
    auto id = query_row(c, "SELECT id FROM accounts WHERE email = ?1", read_id, normalized);
    if (!id) return std::unexpected(id.error());
    if (!*id) return std::nullopt;
    return get_account_locked(c, **id);
  });
}

StoreResult<void> update_account_sync_status(const MailDb& db, std::string_view account_id,
                                             std::string_view status,
                                             const std::optional<std::string>& error_fr,
                                             std::optional<std::int64_t> last_sync_at) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // A missing last_sync_at is bound as NULL and COALESCE then keeps the stored time, whereas a
    // missing error_fr is written as NULL and clears the old text. An unknown id updates no row
    // and still answers success.
    auto updated = execute(c,
                           "UPDATE accounts SET sync_status = ?2, last_error_fr = ?3,"
                           " last_sync_at = COALESCE(?4, last_sync_at), updated_at = ?5 WHERE id = ?1",
                           account_id, status, error_fr, last_sync_at, now);
    if (!updated) return std::unexpected(updated.error());
    return {};
  });
}

}  // namespace zx::mail
