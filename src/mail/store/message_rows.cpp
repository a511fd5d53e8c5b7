/*
 * Builds the column lists for messages and attachments once, at program start, and turns rows into
 * records with the same column vectors. Because the SELECT text and the reader come from one
 * vector, their order cannot drift apart. Definition order matters: the vectors must exist before
 * the strings made from them, and the strings before the public views that point into them.
 */
#include "mail/store/message_rows.hpp"

#include <vector>

#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

// Counts over every folder and account, so a thread with 2 messages in this folder and 1 in
// another shows 3.
constexpr std::string_view kThreadCount = "(SELECT COUNT(*) FROM messages t WHERE t.thread_id = m.thread_id)";

// Both lists take the folder's role from the joined folders row, aliased f.
constexpr ColumnExpression kMessageExpressions[] = {
    {"special_use", "f.special_use"},
    {"thread_count", kThreadCount},
};
constexpr ColumnNaming kMessageNaming = {.alias = "m.", .expressions = kMessageExpressions};

using S = MessageSummaryDto;
using D = MessageDetailDto;
const std::vector<Column<S>> kSummary = field_columns(kMessageSummaryFields, kMessageNaming);
const std::vector<Column<D>> kDetail = field_columns(kMessageDetailFields, kMessageNaming);
const std::vector<Column<AttachmentDto>> kAttachment = field_columns(kAttachmentRowFields);

const std::string kSummaryList = column_list<S>(kSummary);
const std::string kDetailList = column_list<D>(kDetail);
const std::string kAttachmentList = column_list<AttachmentDto>(kAttachment);

}  // namespace

const std::string_view kSummaryColumns = kSummaryList;
const std::string_view kDetailColumns = kDetailList;
const std::string_view kAttachmentColumns = kAttachmentList;

MessageSummaryDto map_message_summary_row(core::RowReader& row) {
  MessageSummaryDto m = read_columns<S>(row, kSummary);
  // Not a column of its own: it follows from the folder's role.
  m.is_draft = m.special_use == "drafts";
  return m;
}

MessageDetailDto map_message_detail_row(core::RowReader& row) {
  MessageDetailDto m = read_columns<D>(row, kDetail);
  m.is_draft = m.special_use == "drafts";
  return m;
}

AttachmentDto map_attachment_row(core::RowReader& row) {
  return read_columns<AttachmentDto>(row, kAttachment);
}

}  // namespace zx::mail
