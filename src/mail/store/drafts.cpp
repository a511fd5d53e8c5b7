#include "mail/store/drafts.hpp"

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail {
namespace {

using core::Connection;

std::string normalize_compose_mode(std::string_view mode) {
  if (mode == "reply" || mode == "reply_all" || mode == "forward") return std::string(mode);
  return "new";
}

// The id when a row with it exists in `table`; a failed lookup counts as no row.
std::optional<std::string> existing_id(Connection& connection, std::string_view sql,
                                       const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  auto statement = connection.prepare(sql);
  if (!statement) return std::nullopt;
  statement->bind(1, *id);
  auto found = core::first_row(*statement, [](core::RowReader& row) { return row.text(0); });
  return found && *found ? id : std::nullopt;
}

}  // namespace

StoreResult<DraftDto> upsert_draft_locked(Connection& connection, const DraftFields& fields,
                                          std::int64_t now) {
  DraftDto draft;
  draft.id = fields.id && !core::is_blank(*fields.id) ? *fields.id : core::uuid_v7();
  draft.account_id = fields.account_id;
  draft.compose_mode = normalize_compose_mode(fields.compose_mode);
  copy_message_content(fields, draft);
  draft.updated_at = now;
  draft.signature_id =
      existing_id(connection, "SELECT id FROM signatures WHERE id = ?1", fields.signature_id);
  draft.reply_to_message_id =
      existing_id(connection, "SELECT id FROM messages WHERE id = ?1", fields.reply_to_message_id);

  auto statement = connection.prepare(
      "INSERT INTO drafts (id, account_id, reply_to_message_id, compose_mode, to_json, cc_json, bcc_json, "
      "subject,"
      " body_html, body_text, attachments_json, signature_id, is_dirty_remote, auto_saved_at, created_at,"
      " updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, 1, ?13, ?13, ?13)"
      " ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id,"
      " reply_to_message_id = excluded.reply_to_message_id, compose_mode = excluded.compose_mode,"
      " to_json = excluded.to_json, cc_json = excluded.cc_json, bcc_json = excluded.bcc_json,"
      " subject = excluded.subject, body_html = excluded.body_html, body_text = excluded.body_text,"
      " attachments_json = excluded.attachments_json, signature_id = excluded.signature_id, is_dirty_remote "
      "= 1,"
      " auto_saved_at = excluded.auto_saved_at, updated_at = excluded.updated_at");
  if (!statement) return store_failure(statement.error());
  statement->bind_all(draft.id, draft.account_id, draft.reply_to_message_id, draft.compose_mode,
                      write_address_list_json(draft.to), write_address_list_json(draft.cc),
                      write_address_list_json(draft.bcc), draft.subject, draft.body_html, draft.body_text,
                      write_attachment_list_json(draft.attachments), draft.signature_id, now);
  if (auto done = statement->run(); !done) return store_failure(done.error());
  if (auto recounted = recount_folders_locked(connection, draft.account_id); !recounted) {
    return std::unexpected(recounted.error());
  }
  return draft;
}

StoreResult<DraftDto> upsert_draft(const MailDb& db, const DraftFields& fields) {
  const std::int64_t now = core::now_unix();
  return with_mail_db(db, [&](Connection& c) { return upsert_draft_locked(c, fields, now); });
}

StoreResult<bool> delete_draft(const MailDb& db, std::string_view draft_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto deleted = execute(c, "DELETE FROM drafts WHERE id = ?1", draft_id);
    if (!deleted) return std::unexpected(deleted.error());
    if (*deleted == 0) return false;
    if (auto recounted = recount_folders_locked(c, std::nullopt); !recounted) {
      return std::unexpected(recounted.error());
    }
    return true;
  });
}

}  // namespace zx::mail
