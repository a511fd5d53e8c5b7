#include "mail/store/message_rows.hpp"

#include <vector>

#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kThreadCount = "(SELECT COUNT(*) FROM messages t WHERE t.thread_id = m.thread_id)";

using S = MessageSummaryDto;
const std::vector<Column<S>> kSummary = {
    column("m.id", &S::id),
    column("m.account_id", &S::account_id),
    column("m.folder_id", &S::folder_id),
    column("f.special_use", &S::special_use),
    uid_column("m.imap_uid", &S::imap_uid),
    column("m.thread_id", &S::thread_id),
    column(kThreadCount, &S::thread_count),
    column("m.message_id_hdr", &S::message_id_hdr),
    column("m.from_name", &S::from_name),
    column("m.from_email", &S::from_email),
    column("m.to_json", &S::to),
    column("m.cc_json", &S::cc),
    column("m.subject", &S::subject),
    column("m.snippet", &S::snippet),
    column("m.received_at", &S::received_at),
    column("m.sent_at", &S::sent_at),
    column("m.is_unread", &S::is_unread),
    column("m.is_starred", &S::is_starred),
    column("m.is_pinned", &S::is_pinned),
    column("m.has_attachments", &S::has_attachments),
    column("m.kelvo_status", &S::kelvo_status),
    column("m.remote_images_count", &S::remote_images_count),
    column("m.remote_images_allowed", &S::remote_images_allowed),
};

using D = MessageDetailDto;
const std::vector<Column<D>> kDetail = {
    column("m.id", &D::id),
    column("m.account_id", &D::account_id),
    column("m.folder_id", &D::folder_id),
    column("f.special_use", &D::special_use),
    uid_column("m.imap_uid", &D::imap_uid),
    uid_column("m.uid_validity", &D::uid_validity),
    column("m.thread_id", &D::thread_id),
    column(kThreadCount, &D::thread_count),
    column("m.message_id_hdr", &D::message_id_hdr),
    column("m.in_reply_to", &D::in_reply_to),
    column("m.references_json", &D::references),
    column("m.from_name", &D::from_name),
    column("m.from_email", &D::from_email),
    column("m.to_json", &D::to),
    column("m.cc_json", &D::cc),
    column("m.bcc_json", &D::bcc),
    column("m.reply_to_json", &D::reply_to),
    column("m.subject", &D::subject),
    column("m.snippet", &D::snippet),
    column("m.body_text", &D::body_text),
    column("m.body_html_sanitized", &D::body_html_sanitized),
    column("m.body_fetched", &D::body_fetched),
    column("m.received_at", &D::received_at),
    column("m.sent_at", &D::sent_at),
    column("m.size_bytes", &D::size_bytes),
    column("m.is_unread", &D::is_unread),
    column("m.is_starred", &D::is_starred),
    column("m.is_pinned", &D::is_pinned),
    column("m.has_attachments", &D::has_attachments),
    column("m.kelvo_status", &D::kelvo_status),
    column("m.kelvo_document_id", &D::kelvo_document_id),
    column("m.remote_images_count", &D::remote_images_count),
    column("m.remote_images_allowed", &D::remote_images_allowed),
};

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
