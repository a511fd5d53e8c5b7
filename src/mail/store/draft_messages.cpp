/*
 * Reads rows of the drafts table, joined with their account, into the same records that ordinary
 * messages use. One column list per record drives both the SELECT and the reading of its row, so
 * the two keep the same order. Each mapper then adds the fixed draft fields and cuts the snippet;
 * the list query filters its result last.
 */
#include "mail/store/draft_messages.hpp"

#include <fmt/format.h>

#include "core/text.hpp"
#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kSnippetCodePoints = 160;

// Cuts by code points, not bytes, so an accented letter stored as two bytes in UTF-8 is never
// split.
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
    column("d.updated_at", &D::received_at),
    column("a.email", &D::from_email),
    column("a.display_name", &D::from_name),
};

// What every draft shows in message form, whatever its content.
template <class M>
void present_as_draft(M& m) {
  // Has to run after the columns are read: the thread and draft ids copy m.id, and has_attachments
  // depends on the list already being filled.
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
  // Only the list gets the placeholder; the detail keeps the empty subject, so the placeholder
  // cannot be taken for text the user typed.
  if (m.subject.empty()) m.subject = kUntitledDraftSubject;
  m.snippet = draft_snippet(m.snippet);
  return m;
}

MessageDetailDto map_draft_detail(core::RowReader& row) {
  MessageDetailDto m = read_columns<D>(row, kDraftDetail);
  present_as_draft(m);
  // An empty string in the column becomes an absent value, so a reader has to test only for
  // absence.
  if (m.body_html_sanitized && m.body_html_sanitized->empty()) m.body_html_sanitized.reset();
  m.snippet = draft_snippet(m.body_text);
  m.body_fetched = true;
  return m;
}

// A filter name not handled here, the empty one included, keeps the draft.
bool kept_by_filter(const MessageSummaryDto& draft, std::string_view filter) {
  if (filter == "unread" || filter == "starred") return false;
  if (filter == "attachments") return draft.has_attachments;
  return true;
}

}  // namespace

core::SqliteResult<std::vector<MessageSummaryDto>> list_drafts_as_summaries(core::Connection& connection,
                                                                            std::string_view filter) {
  // The inner join supplies the sender, so a draft without a matching account row is not returned.
  auto statement = connection.prepare(
      fmt::format("SELECT {} FROM drafts d JOIN accounts a ON a.id = d.account_id ORDER BY d.updated_at DESC",
                  column_list<S>(kDraftSummary)));
  if (!statement) return std::unexpected(statement.error());
  auto drafts = core::collect_rows(*statement, map_draft_summary);
  if (!drafts) return drafts;
  // Filtering waits until the rows are mapped, because has_attachments is worked out from the
  // parsed list and is not a column.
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
  // An unknown id is a success holding no value; an error means that the query itself failed.
  return core::first_row(*statement, map_draft_detail);
}

}  // namespace zx::mail
