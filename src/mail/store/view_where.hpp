#pragma once
// The conditions of the message list: a view (which folders) and a quick filter (which messages).
#include <optional>
#include <string>
#include <string_view>

#include "mail/store/sql_where.hpp"

namespace zx::mail {

// Views: "unified", "account", "folder", "starred", "sent", "drafts", "archive", "junk", "trash";
// any other name, letter case included, is the unified inbox. The account id serves only the
// "account" view and the folder id only the "folder" view.
// Filters: "unread", "starred", "attachments"; any other text adds nothing.
SqlWhere message_view_where(std::string_view view, const std::optional<std::string>& account_id,
                            const std::optional<std::string>& folder_id, std::string_view filter);

// The part a quick filter adds, or empty when the filter adds none.
std::string_view quick_filter_part(std::string_view filter);

}  // namespace zx::mail
