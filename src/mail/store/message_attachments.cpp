/*
 * Reads attachment rows by message or by id, through one shared column list and one row mapper.
 * The two list functions work on a connection the caller has locked; `get_attachment` takes the
 * lock itself.
 */
#include "mail/store/message_attachments.hpp"

#include <fmt/format.h>

#include "mail/store/message_rows.hpp"

namespace zx::mail {

core::SqliteResult<std::vector<AttachmentDto>> list_message_attachments(core::Connection& connection,
                                                                        std::string_view message_id) {
  // `kAttachmentColumns` and `map_attachment_row` go together: the mapper reads the columns this
  // list selects.
  auto statement = connection.prepare(fmt::format(
      "SELECT {} FROM attachments WHERE message_id = ?1 ORDER BY created_at ASC", kAttachmentColumns));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(message_id);
  return core::collect_rows(*statement, map_attachment_row);
}

core::SqliteResult<void> load_summary_attachments(core::Connection& connection,
                                                  std::vector<MessageSummaryDto>& items) {
  // Runs one query per message kept. On a failure, the items already filled keep their new lists.
  for (MessageSummaryDto& item : items) {
    if (!item.has_attachments || item.is_draft) continue;
    auto attachments = list_message_attachments(connection, item.id);
    if (!attachments) return std::unexpected(attachments.error());
    item.attachments = std::move(*attachments);
  }
  return {};
}

// A failed query is an error, whereas an unknown id is a success holding no value.
StoreResult<std::optional<AttachmentDto>> get_attachment(const MailDb& db, std::string_view attachment_id) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::optional<AttachmentDto>> {
    auto statement = c.prepare(fmt::format("SELECT {} FROM attachments WHERE id = ?1", kAttachmentColumns));
    if (!statement) return store_failure(statement.error());
    statement->bind_all(attachment_id);
    auto row = core::first_row(*statement, map_attachment_row);
    if (!row) return store_failure(row.error());
    return std::move(*row);
  });
}

}  // namespace zx::mail
