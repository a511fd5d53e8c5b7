#pragma once
// One page of the message list: a view, a quick filter, newest first. On the first page of the
// drafts view the drafts of the drafts table come first, in message form; in an account's own drafts
// folder, that account's drafts.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mail/records/message_dto.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

inline constexpr std::uint32_t kMaxListPage = 500;

// Views and filters as view_where.hpp describes them. The limit is clamped to 1..500; `total` is the
// number of items answered. Any SQLite failure fails the whole page.
StoreResult<MessagePageDto> list_messages_view(const MailDb& db, std::string_view view,
                                               const std::optional<std::string>& account_id,
                                               const std::optional<std::string>& folder_id,
                                               std::string_view filter, std::uint32_t limit,
                                               std::uint32_t offset);

}  // namespace zx::mail
