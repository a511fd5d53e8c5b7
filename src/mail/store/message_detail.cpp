/*
 * Answers whole messages in two steps: one query reads the message rows joined to their folders,
 * then a further call per message fills in its attachments. The lookup by id and the lookup by
 * thread share this path and differ in the condition they pass. Both do their reads inside one use
 * of the connection, and only the lookup by id falls back to the drafts.
 */
#include "mail/store/message_detail.hpp"

#include <fmt/format.h>

#include "mail/store/drafts.hpp"
#include "mail/store/message_attachments.hpp"
#include "mail/store/message_rows.hpp"

namespace zx::mail {
namespace {

// `condition` becomes part of the SQL text, so it must be fixed text with `?1` as its one
// parameter; a value from a caller goes in `key`, which is bound.
core::SqliteResult<std::vector<MessageDetailDto>> read_details(core::Connection& c,
                                                               std::string_view condition,
                                                               std::string_view key) {
  auto statement = c.prepare(fmt::format(
      "SELECT {} FROM messages m JOIN folders f ON f.id = m.folder_id WHERE {}", kDetailColumns, condition));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(key);
  auto details = core::collect_rows(*statement, map_message_detail_row);
  if (!details) return details;
  // A failed attachment read fails the whole result, so no message is answered with its
  // attachments silently left out.
  for (MessageDetailDto& detail : *details) {
    auto attachments = list_message_attachments(c, detail.id);
    if (!attachments) return std::unexpected(attachments.error());
    detail.attachments = std::move(*attachments);
  }
  return details;
}

}  // namespace

StoreResult<std::optional<MessageDetailDto>> get_message_detail(const MailDb& db,
                                                                std::string_view message_id) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::optional<MessageDetailDto>> {
    auto message = read_details(c, "m.id = ?1", message_id);
    if (!message) return store_failure(message.error());
    if (!message->empty()) return std::move(message->front());
    auto draft = find_draft_as_detail(c, message_id);
    if (!draft) return store_failure(draft.error());
    return std::move(*draft);
  });
}

StoreResult<std::vector<MessageDetailDto>> get_thread_messages(const MailDb& db, std::string_view thread_id) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::vector<MessageDetailDto>> {
    auto thread = read_details(c, "m.thread_id = ?1 ORDER BY m.received_at ASC, m.id ASC", thread_id);
    if (!thread) return store_failure(thread.error());
    return std::move(*thread);
  });
}

}  // namespace zx::mail
