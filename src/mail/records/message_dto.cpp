#include "mail/records/message_dto.hpp"

#include <cmath>

#include "mail/records/json_lists.hpp"

namespace zx::mail {

using core::json::or_null;

core::json::Ordered serialize_message_summary_dto(const MessageSummaryDto& m) {
  return {{"id", m.id},
          {"account_id", m.account_id},
          {"folder_id", m.folder_id},
          {"special_use", m.special_use},
          {"imap_uid", m.imap_uid},
          {"thread_id", m.thread_id},
          {"thread_count", m.thread_count},
          {"message_id_hdr", or_null(m.message_id_hdr)},
          {"from_name", m.from_name},
          {"from_email", m.from_email},
          {"to", address_list_array(m.to)},
          {"cc", address_list_array(m.cc)},
          {"subject", m.subject},
          {"snippet", m.snippet},
          {"received_at", m.received_at},
          {"sent_at", or_null(m.sent_at)},
          {"is_unread", m.is_unread},
          {"is_starred", m.is_starred},
          {"is_pinned", m.is_pinned},
          {"is_draft", m.is_draft},
          {"draft_id", or_null(m.draft_id)},
          {"has_attachments", m.has_attachments},
          {"attachments", attachment_list_array(m.attachments)},
          {"kelvo_status", m.kelvo_status},
          {"remote_images_count", m.remote_images_count},
          {"remote_images_allowed", m.remote_images_allowed}};
}

core::json::Ordered serialize_message_detail_dto(const MessageDetailDto& m) {
  return {{"id", m.id},
          {"account_id", m.account_id},
          {"folder_id", m.folder_id},
          {"special_use", m.special_use},
          {"imap_uid", m.imap_uid},
          {"uid_validity", m.uid_validity},
          {"thread_id", m.thread_id},
          {"thread_count", m.thread_count},
          {"message_id_hdr", or_null(m.message_id_hdr)},
          {"in_reply_to", or_null(m.in_reply_to)},
          {"references", string_list_array(m.references)},
          {"from_name", m.from_name},
          {"from_email", m.from_email},
          {"to", address_list_array(m.to)},
          {"cc", address_list_array(m.cc)},
          {"bcc", address_list_array(m.bcc)},
          {"reply_to", address_list_array(m.reply_to)},
          {"subject", m.subject},
          {"snippet", m.snippet},
          {"body_text", m.body_text},
          {"body_html_sanitized", or_null(m.body_html_sanitized)},
          {"body_fetched", m.body_fetched},
          {"received_at", m.received_at},
          {"sent_at", or_null(m.sent_at)},
          {"size_bytes", m.size_bytes},
          {"is_unread", m.is_unread},
          {"is_starred", m.is_starred},
          {"is_pinned", m.is_pinned},
          {"is_draft", m.is_draft},
          {"draft_id", or_null(m.draft_id)},
          {"has_attachments", m.has_attachments},
          {"attachments", attachment_list_array(m.attachments)},
          {"kelvo_status", m.kelvo_status},
          {"kelvo_document_id", or_null(m.kelvo_document_id)},
          {"remote_images_count", m.remote_images_count},
          {"remote_images_allowed", m.remote_images_allowed}};
}

std::string serialize_message_page_dto(const MessagePageDto& page) {
  return core::json::write_compact(core::json::Ordered{
      {"items", record_list_array(page.items, serialize_message_summary_dto)}, {"total", page.total}});
}

std::string serialize_search_result_dto(const SearchResultDto& result) {
  // The writer gives the shortest text that reads back as the same double, with ".0" for a whole
  // number; a value that is not finite has no JSON form and is written as null.
  const core::json::Ordered latency = std::isfinite(result.latency_ms)
                                          ? core::json::Ordered(result.latency_ms)
                                          : core::json::Ordered(nullptr);
  return core::json::write_compact(
      core::json::Ordered{{"items", record_list_array(result.items, serialize_message_summary_dto)},
                          {"total", result.total},
                          {"latency_ms", latency}});
}

}  // namespace zx::mail
