#include "mail/store/message_rows.hpp"

#include "mail/records/json_lists.hpp"

namespace zx::mail {

const std::string_view kSummaryColumns =
    "m.id, m.account_id, m.folder_id, f.special_use, m.imap_uid, m.thread_id, "
    "(SELECT COUNT(*) FROM messages t WHERE t.thread_id = m.thread_id), m.message_id_hdr, m.from_name, "
    "m.from_email, m.to_json, m.cc_json, m.subject, m.snippet, m.received_at, m.sent_at, m.is_unread, "
    "m.is_starred, m.is_pinned, m.has_attachments, m.kelvo_status, m.remote_images_count, "
    "m.remote_images_allowed";

const std::string_view kDetailColumns =
    "m.id, m.account_id, m.folder_id, f.special_use, m.imap_uid, m.uid_validity, m.thread_id, "
    "(SELECT COUNT(*) FROM messages t WHERE t.thread_id = m.thread_id), m.message_id_hdr, m.in_reply_to, "
    "m.references_json, m.from_name, m.from_email, m.to_json, m.cc_json, m.bcc_json, m.reply_to_json, "
    "m.subject, m.snippet, m.body_text, m.body_html_sanitized, m.body_fetched, m.received_at, m.sent_at, "
    "m.size_bytes, m.is_unread, m.is_starred, m.is_pinned, m.has_attachments, m.kelvo_status, "
    "m.kelvo_document_id, m.remote_images_count, m.remote_images_allowed";

const std::string_view kAttachmentColumns =
    "id, message_id, part_id, content_id, filename, mime_type, size_bytes, is_inline, sha256_hex, "
    "local_blob_relpath, is_downloaded";

std::uint32_t stored_uid(std::int64_t value) {
  return value < 0 ? 0u : static_cast<std::uint32_t>(value & 0xFFFFFFFF);
}

MessageSummaryDto map_message_summary_row(core::RowReader& row) {
  MessageSummaryDto m;
  m.id = row.text(0);
  m.account_id = row.text(1);
  m.folder_id = row.text(2);
  m.special_use = row.text(3);
  m.is_draft = m.special_use == "drafts";
  m.imap_uid = stored_uid(row.integer(4));
  m.thread_id = row.text(5);
  m.thread_count = row.integer(6);
  m.message_id_hdr = row.optional_text(7);
  m.from_name = row.text(8);
  m.from_email = row.text(9);
  m.to = or_empty(parse_address_list_json(row.text(10)));
  m.cc = or_empty(parse_address_list_json(row.text(11)));
  m.subject = row.text(12);
  m.snippet = row.text(13);
  m.received_at = row.integer(14);
  m.sent_at = row.optional_integer(15);
  m.is_unread = row.flag(16);
  m.is_starred = row.flag(17);
  m.is_pinned = row.flag(18);
  m.has_attachments = row.flag(19);
  m.kelvo_status = row.text(20);
  m.remote_images_count = row.integer(21);
  m.remote_images_allowed = row.flag(22);
  return m;
}

MessageDetailDto map_message_detail_row(core::RowReader& row) {
  MessageDetailDto m;
  m.id = row.text(0);
  m.account_id = row.text(1);
  m.folder_id = row.text(2);
  m.special_use = row.text(3);
  m.is_draft = m.special_use == "drafts";
  m.imap_uid = stored_uid(row.integer(4));
  m.uid_validity = stored_uid(row.integer(5));
  m.thread_id = row.text(6);
  m.thread_count = row.integer(7);
  m.message_id_hdr = row.optional_text(8);
  m.in_reply_to = row.optional_text(9);
  m.references = or_empty(parse_string_list_json(row.text(10)));
  m.from_name = row.text(11);
  m.from_email = row.text(12);
  m.to = or_empty(parse_address_list_json(row.text(13)));
  m.cc = or_empty(parse_address_list_json(row.text(14)));
  m.bcc = or_empty(parse_address_list_json(row.text(15)));
  m.reply_to = or_empty(parse_address_list_json(row.text(16)));
  m.subject = row.text(17);
  m.snippet = row.text(18);
  m.body_text = row.text(19);
  m.body_html_sanitized = row.optional_text(20);
  m.body_fetched = row.flag(21);
  m.received_at = row.integer(22);
  m.sent_at = row.optional_integer(23);
  m.size_bytes = row.integer(24);
  m.is_unread = row.flag(25);
  m.is_starred = row.flag(26);
  m.is_pinned = row.flag(27);
  m.has_attachments = row.flag(28);
  m.kelvo_status = row.text(29);
  m.kelvo_document_id = row.optional_text(30);
  m.remote_images_count = row.integer(31);
  m.remote_images_allowed = row.flag(32);
  return m;
}

AttachmentDto map_attachment_row(core::RowReader& row) {
  AttachmentDto a;
  a.id = row.text(0);
  a.message_id = row.text(1);
  a.part_id = row.text(2);
  a.content_id = row.optional_text(3);
  a.filename = row.text(4);
  a.mime_type = row.text(5);
  const std::int64_t size = row.integer(6);
  a.size_bytes = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  a.is_inline = row.flag(7);
  a.sha256_hex = row.optional_text(8);
  a.local_blob_relpath = row.optional_text(9);
  a.is_downloaded = row.flag(10);
  return a;
}

}  // namespace zx::mail
