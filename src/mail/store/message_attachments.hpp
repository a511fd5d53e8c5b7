#pragma once
// Reading the attachment rows of stored messages.
#include <optional>
#include <string_view>
#include <vector>

#include "mail/records/attachment_dto.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The message's attachments, oldest row first. Runs on a connection whose lock the caller holds.
core::SqliteResult<std::vector<AttachmentDto>> list_message_attachments(core::Connection& connection,
                                                                        std::string_view message_id);

// Fills `attachments` of the listed messages that have attachments. Items standing for drafts
// (`is_draft`) keep the list they were built with. Runs under the caller's lock; the first failure
// ends it.
core::SqliteResult<void> load_summary_attachments(core::Connection& connection,
                                                  std::vector<MessageSummaryDto>& items);

// One attachment by id, or none.
StoreResult<std::optional<AttachmentDto>> get_attachment(const MailDb& db, std::string_view attachment_id);

}  // namespace zx::mail
