/*
 * Turns a view name and a quick filter name into SQL conditions for the message list. The view's
 * conditions go in first, then the filter's, if it has one. They refer to messages as m and
 * folders as f, so a query that uses them must define both aliases.
 */
#include "mail/store/view_where.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kInbox = "f.special_use = 'inbox'";

// The special-use part of the views that are one role across every account; empty for the others.
std::string_view role_part(std::string_view view) {
  if (view == "sent") return "f.special_use = 'sent'";
  if (view == "drafts") return "f.special_use = 'drafts'";
  if (view == "archive") return "f.special_use = 'archive'";
  if (view == "junk") return "f.special_use = 'junk'";
  if (view == "trash") return "f.special_use = 'trash'";
  return {};
}

// Ids go in as bound values, while the role conditions are fixed text. Without its id, "account"
// keeps the inbox condition alone and "folder" adds none.
void add_view_parts(SqlWhere& where, std::string_view view, const std::optional<std::string>& account_id,
                    const std::optional<std::string>& folder_id) {
  if (view == "account") {
    if (account_id) where.add("m.account_id = ?", *account_id);
    where.add(std::string(kInbox));
  } else if (view == "folder") {
    if (folder_id) where.add("m.folder_id = ?", *folder_id);
  } else if (view == "starred") {
    where.add("m.is_starred = 1");
  } else if (const std::string_view role = role_part(view); !role.empty()) {
    where.add(std::string(role));
  } else {
    where.add(std::string(kInbox));
  }
}

}  // namespace

std::string_view quick_filter_part(std::string_view filter) {
  if (filter == "unread") return "m.is_unread = 1";
  if (filter == "starred") return "m.is_starred = 1";
  if (filter == "attachments") return "m.has_attachments = 1";
  return {};
}

SqlWhere message_view_where(std::string_view view, const std::optional<std::string>& account_id,
                            const std::optional<std::string>& folder_id, std::string_view filter) {
  SqlWhere where;
  add_view_parts(where, view, account_id, folder_id);
  // "unread" on the "sent" view gives both f.special_use = 'sent' and m.is_unread = 1.
  if (const std::string_view part = quick_filter_part(filter); !part.empty()) where.add(std::string(part));
  return where;
}

}  // namespace zx::mail
