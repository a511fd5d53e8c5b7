/*
 * Reads and corrects local message rows, with the sign of `imap_uid` as the dividing line: a
 * negative UID marks a placeholder, and both writers change a row only while it has one. The reads
 * are single-row queries run under `with_mail_db`. The writers share one helper, which applies a
 * statement per item in a single transaction and then, as a separate step, recounts the folders.
 */
#include "mail/store/played_moves.hpp"

#include "core/clock.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// Runs `change` on each row in one transaction; recounts the folders when any row changed.
template <class Item, class Change>
StoreResult<void> change_rows_then_recount(const MailDb& db, const std::vector<Item>& items, Change change) {
  // An empty list ends here, before the database is taken or a transaction begun.
  if (items.empty()) return {};
  auto changed = with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    std::int64_t rows = 0;
    for (const Item& item : items) {
      auto done = change(c, item);
      // Leaves before the commit, so one failing item keeps the changes of the whole list from
      // being committed.
      if (!done) return std::unexpected(done.error());
      rows += *done;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return rows;
  });
  if (!changed) return std::unexpected(changed.error());
  if (*changed == 0) return {};
  // Runs once the rows are committed, so an error from here does not mean that they are unchanged.
  if (auto recounted = recount_folders(db, std::nullopt); !recounted)
    return std::unexpected(recounted.error());
  return {};
}

}  // namespace

StoreResult<std::optional<ImapMessageRef>> message_position(const MailDb& db, std::string_view message_id) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c, "SELECT account_id, folder_id, imap_uid, uid_validity FROM messages WHERE id = ?1",
        [&](core::RowReader& r) {
          std::string account_id = r.text(0);
          std::string folder_id = r.text(1);
          // Read signed so that a placeholder's UID can be tested before narrowing: -5 becomes 0
          // below, where a plain cast would give 4294967291.
          const std::int64_t uid = r.integer(2);
          return ImapMessageRef{std::move(account_id), std::move(folder_id),
                                uid < 1 ? 0u : static_cast<std::uint32_t>(uid), std::string(message_id),
                                static_cast<std::uint32_t>(r.integer(3))};
        },
        message_id);
  });
}

StoreResult<std::optional<MessageSizeAndDate>> message_size_and_date(const MailDb& db,
                                                                     std::string_view message_id) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c, "SELECT size_bytes, received_at FROM messages WHERE id = ?1",
        [](core::RowReader& r) {
          return MessageSizeAndDate{r.integer(0), r.integer(1)};
        },
        message_id);
  });
}

StoreResult<bool> twin_listed(const MailDb& db, std::string_view folder_id, std::string_view message_id_hdr) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    // The numbered parameters follow the argument order, not the order in the text: ?1 is the
    // folder, ?2 the Message-ID. One matching row settles the answer, hence the LIMIT.
    auto found = query_row(
        c,
        "SELECT 1 FROM messages m WHERE m.message_id_hdr = ?2 AND m.folder_id = ?1 AND m.imap_uid > 0 AND NOT"
        " EXISTS (SELECT 1 FROM journal_messages j WHERE j.row_id = m.id) LIMIT 1",
        [](core::RowReader& r) { return r.integer(0); }, folder_id, message_id_hdr);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
  });
}

StoreResult<std::optional<MessageLabels>> message_labels(const MailDb& db, std::string_view message_id) {
  return with_mail_db(db, [&](Connection& c) {
    return query_row(
        c, "SELECT subject, message_id_hdr FROM messages WHERE id = ?1",
        [](core::RowReader& r) {
          std::string subject = r.text(0);
          // An absent Message-ID stays an empty optional inside the labels, distinct from the
          // outer none of a missing row.
          return MessageLabels{std::move(subject), r.optional_text(1)};
        },
        message_id);
  });
}

StoreResult<void> take_back_moves(const MailDb& db, const std::vector<ImapMessageRef>& former_positions) {
  const std::int64_t now = core::now_unix();
  return change_rows_then_recount(db, former_positions, [&](Connection& c, const ImapMessageRef& former) {
    // The NOT EXISTS keeps two rows from claiming one server position: if another row already lies
    // in the folder at UID 42 under the same UIDVALIDITY, the placeholder stays as it is and adds
    // nothing to the count.
    return execute(c,
                   "UPDATE messages SET folder_id = ?2, imap_uid = ?3, uid_validity = ?4, updated_at = ?5"
                   " WHERE id = ?1 AND imap_uid < 0 AND NOT EXISTS (SELECT 1 FROM messages o WHERE"
                   " o.folder_id = ?2 AND o.uid_validity = ?4 AND o.imap_uid = ?3)",
                   former.message_id, former.folder_id, static_cast<std::int64_t>(former.imap_uid),
                   static_cast<std::int64_t>(former.uid_validity), now);
  });
}

StoreResult<void> remove_placeholders(const MailDb& db, const std::vector<std::string>& message_ids) {
  return change_rows_then_recount(db, message_ids, [](Connection& c, const std::string& id) {
    // The sign test is made within the DELETE itself, so a row that has since received a real UID
    // survives. An id listed twice simply matches nothing the second time.
    return execute(c, "DELETE FROM messages WHERE id = ?1 AND imap_uid < 0", id);
  });
}

}  // namespace zx::mail
