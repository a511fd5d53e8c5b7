#include "mail/store/draft_messages.hpp"

#include "core/text.hpp"
#include "mail/records/json_lists.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kSnippetCodePoints = 160;

std::string draft_snippet(std::string_view body_text) {
  return std::string(core::truncate_code_points(body_text, kSnippetCodePoints));
}

MessageSummaryDto map_draft_summary(core::RowReader& row) {
  MessageSummaryDto m;
  m.id = row.text(0);
  m.account_id = row.text(1);
  m.special_use = "drafts";
  m.thread_id = m.id;
  m.thread_count = 1;
  m.to = or_empty(parse_address_list_json(row.text(2)));
  m.cc = or_empty(parse_address_list_json(row.text(3)));
  m.subject = row.text(4);
  if (m.subject.empty()) m.subject = kUntitledDraftSubject;
  m.snippet = draft_snippet(row.text(5));
  m.attachments = or_empty(parse_attachment_list_json(row.text(6)));
  m.has_attachments = !m.attachments.empty();
  m.received_at = row.integer(7);
  m.from_email = row.text(8);
  m.from_name = row.text(9);
  m.is_pinned = true;
  m.is_draft = true;
  m.draft_id = m.id;
  m.kelvo_status = "none";
  return m;
}

MessageDetailDto map_draft_detail(core::RowReader& row) {
  MessageDetailDto m;
  m.id = row.text(0);
  m.account_id = row.text(1);
  m.special_use = "drafts";
  m.thread_id = m.id;
  m.thread_count = 1;
  m.to = or_empty(parse_address_list_json(row.text(2)));
  m.cc = or_empty(parse_address_list_json(row.text(3)));
  m.bcc = or_empty(parse_address_list_json(row.text(4)));
  m.subject = row.text(5);
  std::string body_html = row.text(6);
  if (!body_html.empty()) m.body_html_sanitized = std::move(body_html);
  m.body_text = row.text(7);
  m.snippet = draft_snippet(m.body_text);
  m.attachments = or_empty(parse_attachment_list_json(row.text(8)));
  m.has_attachments = !m.attachments.empty();
  m.received_at = row.integer(9);
  m.from_email = row.text(10);
  m.from_name = row.text(11);
  m.body_fetched = true;
  m.is_pinned = true;
  m.is_draft = true;
  m.draft_id = m.id;
  m.kelvo_status = "none";
  return m;
}

bool kept_by_filter(const MessageSummaryDto& draft, std::string_view filter) {
  if (filter == "unread" || filter == "starred") return false;
  if (filter == "attachments") return draft.has_attachments;
  return true;
}

}  // namespace

core::SqliteResult<std::vector<MessageSummaryDto>> list_drafts_as_summaries(core::Connection& connection,
                                                                            std::string_view filter) {
  auto statement = connection.prepare(
      "SELECT d.id, d.account_id, d.to_json, d.cc_json, d.subject, d.body_text, d.attachments_json, "
      "d.updated_at, "
      "a.email, a.display_name FROM drafts d JOIN accounts a ON a.id = d.account_id ORDER BY d.updated_at "
      "DESC");
  if (!statement) return std::unexpected(statement.error());
  auto drafts = core::collect_rows(*statement, map_draft_summary);
  if (!drafts) return drafts;
  std::erase_if(*drafts, [&](const MessageSummaryDto& d) { return !kept_by_filter(d, filter); });
  return drafts;
}

core::SqliteResult<std::optional<MessageDetailDto>> find_draft_as_detail(core::Connection& connection,
                                                                         std::string_view draft_id) {
  auto statement = connection.prepare(
      "SELECT d.id, d.account_id, d.to_json, d.cc_json, d.bcc_json, d.subject, d.body_html, d.body_text, "
      "d.attachments_json, d.updated_at, a.email, a.display_name FROM drafts d "
      "JOIN accounts a ON a.id = d.account_id WHERE d.id = ?1");
  if (!statement) return std::unexpected(statement.error());
  statement->bind_all(draft_id);
  return core::first_row(*statement, map_draft_detail);
}

}  // namespace zx::mail
