/*
 * Turns a parsed search and the page's filters into SQL conditions with their values, adding
 * nothing for a criterion that is absent. The plain `?` marks are bound by position, so each value
 * must be added in the order in which its mark appears.
 */
#include "mail/store/search/search_where.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace zx::mail {

SqlWhere search_where(const SearchQuery& query, const std::optional<std::string>& fts_match,
                      const std::optional<std::string>& account_id,
                      const std::optional<std::string>& folder_id, std::string_view filter) {
  SqlWhere where;
  if (fts_match) where.add("messages_fts MATCH ?", *fts_match);
  if (account_id) where.add("m.account_id = ?", *account_id);
  if (folder_id) where.add("m.folder_id = ?", *folder_id);
  if (query.from) {
    // The condition holds two `?` marks and `add` is given one value, so the same pattern is
    // pushed again before any other condition adds its own.
    const std::string pattern = like_contains_pattern(core::ascii_lower(*query.from));
    where.add(fmt::format("(LOWER(m.from_email) LIKE ?{0} OR LOWER(m.from_name) LIKE ?{0})", kLikeEscape),
              pattern);
    where.values.push_back(pattern);
  }
  if (query.to) {
    where.add(fmt::format("LOWER(m.to_text) LIKE ?{}", kLikeEscape),
              like_contains_pattern(core::ascii_lower(*query.to)));
  }
  if (query.has_attachment || filter == "attachments") where.add("m.has_attachments = 1");
  if (query.is_unread) {
    where.add(*query.is_unread ? "m.is_unread = 1" : "m.is_unread = 0");
  } else if (filter == "unread") {
    where.add("m.is_unread = 1");
  }
  // A false value adds no condition here, whereas a false `is_unread` above selects the read
  // messages.
  if (query.is_starred.value_or(false) || filter == "starred") where.add("m.is_starred = 1");
  if (query.is_pinned.value_or(false)) where.add("m.is_pinned = 1");
  if (query.after) where.add("m.received_at >= ?", *query.after);
  if (query.before) where.add("m.received_at <= ?", *query.before);
  return where;
}

}  // namespace zx::mail
