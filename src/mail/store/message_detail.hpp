#pragma once
// Whole messages for the reading pane and the thread view.
#include <optional>
#include <string_view>
#include <vector>

#include "mail/records/message_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

// The message with its attachment rows; when no message has the id, the draft of the drafts table
// with it in message form (its attachments from its own list); none when neither exists.
StoreResult<std::optional<MessageDetailDto>> get_message_detail(const MailDb& db,
                                                                std::string_view message_id);

// Every message of the thread in the whole store, every account and folder, oldest first (ties by
// id), each with its attachments. Drafts of the drafts table are never part of a thread.
StoreResult<std::vector<MessageDetailDto>> get_thread_messages(const MailDb& db, std::string_view thread_id);

}  // namespace zx::mail
