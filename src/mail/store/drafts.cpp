/*
 * Saves and deletes rows of the drafts table and reads them back as message records. A save
 * normalises the input, checks the ids it refers to, writes one row and recounts the account's
 * folders, all on the connection it is given; upsert_draft wraps this in with_mail_db for callers
 * without one. The reading side joins each draft with its account and maps it through a column
 * list shared by the SELECT and the row reader.
 */
#include "mail/store/drafts.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// Any other value, an empty or misspelt one included, is stored as "new" instead of being refused.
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
  // `found` tells whether the query worked and `*found` whether it returned a row; the id is kept
  // only when both hold.
  return found && *found ? id : std::nullopt;
}

constexpr std::size_t kSnippetCodePoints = 160;

// Counts code points, not bytes: a text of 160 accented letters is kept whole although it takes
// more than 160 bytes in UTF-8.
std::string draft_snippet(std::string_view body_text) {
  return std::string(core::truncate_code_points(body_text, kSnippetCodePoints));
}

using S = MessageSummaryDto;
// The body's text is read into the snippet and cut there.
const std::vector<Column<S>> kDraftSummary = {
    column("d.id", &S::id),
    column("d.account_id", &S::account_id),
    column("d.to_json", &S::to),
    column("d.cc_json", &S::cc),
    column("d.subject", &S::subject),
    column("d.body_text", &S::snippet),
    column("d.attachments_json", &S::attachments),
    column("d.updated_at", &S::received_at),
    column("a.email", &S::from_email),
    column("a.display_name", &S::from_name),
};

using D = MessageDetailDto;
// The body's HTML is read as the sanitised body, which an empty one leaves out.
const std::vector<Column<D>> kDraftDetail = {
    column("d.id", &D::id),
    column("d.account_id", &D::account_id),
    column("d.to_json", &D::to),
    column("d.cc_json", &D::cc),
    column("d.bcc_json", &D::bcc),
    column("d.subject", &D::subject),
    column("d.body_html", &D::body_html_sanitized),
    column("d.body_text", &D::body_text),
    column("d.attachments_json", &D::attachments),
    column("d.in_reply_to", &D::in_reply_to),
    column("d.references_json", &D::references),
    column("d.updated_at", &D::received_at),
    column("a.email", &D::from_email),
    column("a.display_name", &D::from_name),
};

// What every draft shows in message form, whatever its content.
template <class M>
void present_as_draft(M& m) {
  // Works for both record types because they share these field names. The id and the attachments
  // must have been read before, as the thread id, the draft id and has_attachments are derived
  // from them.
  m.special_use = "drafts";
  m.thread_id = m.id;
  m.thread_count = 1;
  m.has_attachments = !m.attachments.empty();
  m.is_pinned = true;
  m.is_draft = true;
  m.draft_id = m.id;
  m.kelvo_status = "none";
}

MessageSummaryDto map_draft_summary(core::RowReader& row) {
  MessageSummaryDto m = read_columns<S>(row, kDraftSummary);
  present_as_draft(m);
  if (m.subject.empty()) m.subject = kUntitledDraftSubject;
  // Up to here the snippet holds the whole body text, so this cut keeps long drafts from filling
  // the list.
  m.snippet = draft_snippet(m.snippet);
  return m;
}

MessageDetailDto map_draft_detail(core::RowReader& row) {
  MessageDetailDto m = read_columns<D>(row, kDraftDetail);
  present_as_draft(m);
  // Tells "no HTML" by absence: a column holding an empty string would otherwise look like a body
  // that exists.
  if (m.body_html_sanitized && m.body_html_sanitized->empty()) m.body_html_sanitized.reset();
  m.snippet = draft_snippet(m.body_text);
  m.body_fetched = true;
  return m;
}

// Names other than these three keep every draft, so a new filter has no effect on drafts until it
// is handled here.
bool kept_by_filter(const MessageSummaryDto& draft, std::string_view filter) {
  if (filter == "unread" || filter == "starred") return false;
  if (filter == "attachments") return draft.has_attachments;
  return true;
}

}  // namespace

// The caller supplies the connection and the time. The returned draft holds the values as stored,
// with the final id and with dead references removed, so callers should go on with it and not with
// `fields`.
StoreResult<DraftDto> upsert_draft_locked(Connection& connection, const DraftFields& fields,
                                          std::int64_t now) {
  DraftDto draft;
  // A missing or blank id makes a new draft. A given id is used as it stands, even if no row has
  // it yet, in which case the statement below inserts it.
  draft.id = fields.id && !core::is_blank(*fields.id) ? *fields.id : core::uuid_v7();
  draft.account_id = fields.account_id;
  draft.compose_mode = normalize_compose_mode(fields.compose_mode);
  copy_message_content(fields, draft);
  draft.in_reply_to = fields.in_reply_to;
  draft.references = fields.references;
  draft.updated_at = now;
  // A signature or message deleted while the draft was open must not block the save: its id is
  // dropped and the rest of the draft is kept.
  draft.signature_id =
      existing_id(connection, "SELECT id FROM signatures WHERE id = ?1", fields.signature_id);
  draft.reply_to_message_id =
      existing_id(connection, "SELECT id FROM messages WHERE id = ?1", fields.reply_to_message_id);

  // One statement both creates and updates. The update branch leaves out created_at, so a draft
  // first saved at 100 and again at 250 keeps created_at 100 while auto_saved_at and updated_at
  // become 250. is_dirty_remote is set to 1 in both cases. A new column has to be added to the
  // insert list, the values and the update list.
  auto statement = connection.prepare(
      "INSERT INTO drafts (id, account_id, reply_to_message_id, compose_mode, to_json, cc_json, bcc_json,"
      " subject, body_html, body_text, attachments_json, signature_id, in_reply_to, references_json,"
      " is_dirty_remote, auto_saved_at, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, 1, ?15, ?15, ?15)"
      " ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id,"
      " reply_to_message_id = excluded.reply_to_message_id, compose_mode = excluded.compose_mode,"
      " to_json = excluded.to_json, cc_json = excluded.cc_json, bcc_json = excluded.bcc_json,"
      " subject = excluded.subject, body_html = excluded.body_html, body_text = excluded.body_text,"
      " attachments_json = excluded.attachments_json, signature_id = excluded.signature_id,"
      " in_reply_to = excluded.in_reply_to, references_json = excluded.references_json,"
      " is_dirty_remote = 1, auto_saved_at = excluded.auto_saved_at, updated_at = excluded.updated_at");
  if (!statement) return store_failure(statement.error());
  // The order has to follow ?1 to ?15 above; `now` comes last and fills three columns. Lists are
  // stored as JSON text.
  statement->bind_all(draft.id, draft.account_id, draft.reply_to_message_id, draft.compose_mode,
                      write_address_list_json(draft.to), write_address_list_json(draft.cc),
                      write_address_list_json(draft.bcc), draft.subject, draft.body_html, draft.body_text,
                      write_attachment_list_json(draft.attachments), draft.signature_id, draft.in_reply_to,
                      write_string_list_json(draft.references), now);
  if (auto done = statement->run(); !done) return store_failure(done.error());
  // Comes after the write, so that the counts include this draft. A failure here is returned
  // although the row has already been written.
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
    // An unknown id is not an error: the answer is false, and the recount is skipped because
    // nothing changed.
    if (*deleted == 0) return false;
    // The draft's account is not known here, only its id, so the recount is not limited to one
    // account.
    if (auto recounted = recount_folders_locked(c, std::nullopt); !recounted) {
      return std::unexpected(recounted.error());
    }
    return true;
  });
}

core::SqliteResult<std::vector<MessageSummaryDto>> list_drafts_as_summaries(
    core::Connection& connection, std::string_view filter, const std::optional<std::string>& account_id) {
  // Without an account id ?1 is NULL, which makes the first half of the condition true for every
  // row; otherwise only that account's drafts remain.
  auto statement =
      connection.prepare(fmt::format("SELECT {} FROM drafts d JOIN accounts a ON a.id = d.account_id"
                                     " WHERE ?1 IS NULL OR d.account_id = ?1 ORDER BY d.updated_at DESC",
                                     column_list<S>(kDraftSummary)));
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, account_id);
  auto drafts = core::collect_rows(*statement, map_draft_summary);
  if (!drafts) return drafts;
  // Done on the mapped records, as has_attachments exists only once the attachment list has been
  // parsed.
  std::erase_if(*drafts, [&](const MessageSummaryDto& d) { return !kept_by_filter(d, filter); });
  return drafts;
}

core::SqliteResult<std::optional<MessageDetailDto>> find_draft_as_detail(core::Connection& connection,
                                                                         std::string_view draft_id) {
  auto statement = connection.prepare(
      fmt::format("SELECT {} FROM drafts d JOIN accounts a ON a.id = d.account_id WHERE d.id = ?1",
                  column_list<D>(kDraftDetail)));
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(draft_id);
  // No row gives an empty optional inside a success, so callers have to check both levels.
  return core::first_row(*statement, map_draft_detail);
}

}  // namespace zx::mail
