/*
 * Answers a mailbox search with one page of message summaries. The typed text is parsed into a
 * query, whose terms may give a full-text match; the match and the other filters become one WHERE
 * clause with its values. The rows are then read and their attachments loaded on the same
 * connection. The first database failure ends the search without partial results.
 */
#include "mail/store/search.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "mail/store/fts_match.hpp"
#include "mail/store/message_attachments.hpp"
#include "mail/store/message_rows.hpp"
#include "mail/store/search_query.hpp"
#include "mail/store/search_where.hpp"

namespace zx::mail {
namespace {

// bm25 gives better matches smaller scores, so ascending order puts them first; without a match
// there is no score and the newest come first.
std::string search_sql(bool full_text, const SqlWhere& where) {
  if (full_text) {
    return fmt::format(
        "SELECT {} FROM messages_fts JOIN messages m ON m.rowid = messages_fts.rowid "
        "JOIN folders f ON f.id = m.folder_id WHERE {} ORDER BY bm25(messages_fts), m.received_at DESC LIMIT "
        "?",
        kSummaryColumns, where.text());
  }
  return fmt::format(
      "SELECT {} FROM messages m JOIN folders f ON f.id = m.folder_id WHERE {} ORDER BY m.received_at DESC "
      "LIMIT ?",
      kSummaryColumns, where.text());
}

}  // namespace

core::StoreResult<SearchResultDto> search_messages(const core::MailDb& db, std::string_view text,
                                                   const std::optional<std::string>& account_id,
                                                   const std::optional<std::string>& folder_id,
                                                   std::string_view filter, std::uint32_t limit) {
  const auto started = std::chrono::steady_clock::now();
  const SearchQuery query = parse_search_query(text);
  // A limit of 0 becomes 1, so LIMIT is never zero.
  limit = std::clamp<std::uint32_t>(limit, 1, kMaxSearchResults);
  return core::with_mail_db(db, [&](core::Connection& c) -> core::StoreResult<SearchResultDto> {
    const auto match = build_fts_match(query.terms);
    const SqlWhere where = search_where(query, match, account_id, folder_id, filter);
    auto statement = c.prepare(search_sql(match.has_value(), where));
    if (!statement) return core::store_failure(statement.error());
    // The WHERE values are bound first, because LIMIT's placeholder is the last one in both
    // statements.
    statement->bind(bind_values(*statement, where.values), static_cast<std::int64_t>(limit));
    auto items = core::collect_rows(*statement, map_message_summary_row);
    if (!items) return core::store_failure(items.error());
    if (auto loaded = load_summary_attachments(c, *items); !loaded)
      return core::store_failure(loaded.error());
    SearchResultDto result;
    result.items = std::move(*items);
    // Counts the rows returned, not every match: it cannot exceed the limit.
    result.total = result.items.size();
    result.latency_ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return result;
  });
}

}  // namespace zx::mail
