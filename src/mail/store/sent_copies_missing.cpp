#include "mail/store/sent_copies_missing.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/row_columns.hpp"
#include "mail/store/journal/journal_changes.hpp"

namespace zx::mail {
namespace {

const std::vector<Column<OutboxItemDto>> kOutboxItemColumns = field_columns(kOutboxItemFields);
const std::string kOutboxColumns = column_list<OutboxItemDto>(kOutboxItemColumns);

// The same columns with the message left out, so that the list neither reads nor carries it.
constexpr ColumnExpression kWithoutMessage[] = {{"body_html", "''"}, {"body_text", "''"}};
const std::vector<Column<OutboxItemDto>> kListedColumns =
    field_columns(kOutboxItemFields, ColumnNaming{.expressions = kWithoutMessage});
const std::string kListedColumnList = column_list<OutboxItemDto>(kListedColumns);

// The condition of their partial index (schema_v1.cpp), word for word: SQLite uses it only then.
constexpr std::string_view kCopyMissing =
    "status = 'sent' AND appended_to_sent = 0 AND COALESCE(last_error_fr, '') <> ''";

}  // namespace

StoreResult<std::vector<OutboxItemDto>> list_sent_copies_missing(const MailDb& db,
                                                                 const SentCopiesPage& page) {
  // SQLite reads a negative LIMIT as none.
  const std::int64_t limit = page.limit ? static_cast<std::int64_t>(*page.limit) : -1;
  return with_mail_db(db, [&](core::Connection& c) {
    return query_rows(c,
                      fmt::format("SELECT {} FROM outbox WHERE {} AND (?1 IS NULL OR (created_at, id) <"
                                  " (SELECT created_at, id FROM outbox WHERE id = ?1))"
                                  " ORDER BY created_at DESC, id DESC LIMIT ?2",
                                  kListedColumnList, kCopyMissing),
                      map_outbox_row, page.after_id, limit);
  });
}

// Counted in their own partial index (schema_v1.cpp), which holds them alone: the rows themselves, each
// with its message, are never read.
StoreResult<std::int64_t> count_sent_copies_missing(const MailDb& db) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::int64_t> {
    auto counted = query_row(c, fmt::format("SELECT COUNT(*) FROM outbox WHERE {}", kCopyMissing),
                             [](core::RowReader& row) { return row.integer(0); });
    if (!counted) return std::unexpected(counted.error());
    return counted->value_or(0);
  });
}

StoreResult<std::optional<OutboxItemDto>> get_listed_outbox_item(const MailDb& db, std::string_view id) {
  return with_mail_db(db, [&](core::Connection& c) {
    return query_row(c,
                     fmt::format("SELECT {} FROM outbox WHERE id = ?1"
                                 " AND (status NOT IN ('sent', 'cancelled') OR ({}))",
                                 kOutboxColumns, kCopyMissing),
                     map_outbox_row, id);
  });
}

namespace {

// A copy whose try ended while the process lived is held, and its item says why already; one the user
// dismissed is held too, and stays off the list. `item_id` none: every such item.
StoreResult<std::int64_t> note_unheld_copies_locked(core::Connection& c,
                                                    std::optional<std::string_view> item_id,
                                                    std::string_view why_fr) {
  auto changed =
      execute(c,
              "UPDATE outbox SET last_error_fr = ?1, updated_at = ?2"
              " WHERE status = 'sent' AND appended_to_sent = 0 AND COALESCE(last_error_fr, '') = ''"
              " AND (?4 IS NULL OR id = ?4)"
              " AND id IN (SELECT target FROM journal_changes WHERE kind = ?3 AND held = 0)",
              why_fr, core::now_unix(), kWaitingSentCopy, item_id);
  if (!changed) return std::unexpected(changed.error());
  return static_cast<std::int64_t>(*changed);
}

}  // namespace

StoreResult<std::int64_t> note_sent_copies_left_on_their_way(const MailDb& db, std::string_view why_fr) {
  return with_mail_db(
      db, [&](core::Connection& c) { return note_unheld_copies_locked(c, std::nullopt, why_fr); });
}

StoreResult<bool> note_sent_copy_unfiled(const MailDb& db, std::string_view item_id,
                                         std::string_view why_fr) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<bool> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    auto noted = note_unheld_copies_locked(c, item_id, why_fr);
    if (!noted) return std::unexpected(noted.error());
    auto held = execute(c, "UPDATE journal_changes SET held = 1 WHERE kind = ?1 AND target = ?2",
                        kWaitingSentCopy, item_id);
    if (!held) return std::unexpected(held.error());
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return *noted > 0;
  });
}

StoreResult<bool> dismiss_sent_copy_missing(const MailDb& db, std::string_view id) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<bool> {
    auto changed =
        execute(c,
                fmt::format("UPDATE outbox SET last_error_fr = NULL, updated_at = ?2 WHERE id = ?1 AND {}",
                            kCopyMissing),
                id, core::now_unix());
    if (!changed) return std::unexpected(changed.error());
    return *changed > 0;
  });
}

}  // namespace zx::mail
