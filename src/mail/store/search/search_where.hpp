#pragma once
// The conditions of a search: the MATCH expression of the free words and the filter tokens, with the
// page's account, folder and quick filter.
#include <optional>
#include <string>
#include <string_view>

#include "mail/store/search/search_query.hpp"
#include "mail/store/sql_where.hpp"

namespace zx::mail {

// An `is:read` or `is:unread` token overrides the "unread" filter; the other filters add to the
// tokens, each condition appearing once. `from:` and `to:` values match themselves: LIKE wildcards
// in them are escaped.
SqlWhere search_where(const SearchQuery& query, const std::optional<std::string>& fts_match,
                      const std::optional<std::string>& account_id,
                      const std::optional<std::string>& folder_id, std::string_view filter);

}  // namespace zx::mail
