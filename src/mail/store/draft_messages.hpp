#pragma once
// Drafts of the drafts table shown in message form: pinned, in the drafts role, with the draft's id
// as message, draft and thread id, and the account's name and address as sender.
#include <optional>
#include <string_view>
#include <vector>

#include "core/sqlite.hpp"
#include "mail/records/message_dto.hpp"

namespace zx::mail {

inline constexpr std::string_view kUntitledDraftSubject = "(Brouillon sans objet)";

// Every draft of every account, most recently updated first, kept by the quick filter ("unread" and
// "starred" keep none, since drafts are neither; "attachments" keeps those with attachments).
core::SqliteResult<std::vector<MessageSummaryDto>> list_drafts_as_summaries(core::Connection& connection,
                                                                            std::string_view filter);

// The draft with this id in message form, or none.
core::SqliteResult<std::optional<MessageDetailDto>> find_draft_as_detail(core::Connection& connection,
                                                                         std::string_view draft_id);

}  // namespace zx::mail
