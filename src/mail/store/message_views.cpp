/*
 * Answers one page of a message list. The view and filter become a WHERE clause before the
 * connection is taken; then the drafts, where the view shows them, go in front of the page of
 * stored messages, and attachments are loaded for the merged list. The reads of a page share one
 * use of the connection, and the first failure ends the page.
 */
#include "mail/store/message_views.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mail/store/drafts.hpp"
#include "mail/store/message_attachments.hpp"
#include "mail/store/message_rows.hpp"
#include "mail/store/view_where.hpp"

namespace zx::mail {
namespace {

core::SqliteResult<std::vector<MessageSummaryDto>> list_page(core::Connection& c, const SqlWhere& where,
                                                             std::uint32_t limit, std::uint32_t offset) {
  // The id breaks ties between equal `received_at` values, so the order is total and messages of
  // the same time do not change places between two pages.
  auto statement =
      c.prepare(fmt::format("SELECT {} FROM messages m JOIN folders f ON f.id = m.folder_id WHERE {} "
                            "ORDER BY m.received_at DESC, m.id DESC LIMIT ? OFFSET ?",
                            kSummaryColumns, where.text()));
  if (!statement) return std::unexpected(statement.error());
  // `next` is the first parameter after the filter's own: with two values bound at 1 and 2, the
  // limit goes to 3 and the offset to 4.
  const int next = bind_values(*statement, where.values);
  statement->bind(next, static_cast<std::int64_t>(limit)).bind(next + 1, static_cast<std::int64_t>(offset));
  return core::collect_rows(*statement, map_message_summary_row);
}

// The drafts that come first on a view's first page: every account's in the drafts view, the account's
// in its own drafts folder, whose count holds them too; none elsewhere.
struct DraftsShown {
  bool shown = false;
  std::optional<std::string> account_id;  // none: every account's
};

core::SqliteResult<DraftsShown> drafts_shown(core::Connection& c, std::string_view view,
                                             const std::optional<std::string>& folder_id) {
  if (view == "drafts") return DraftsShown{true, std::nullopt};
  if (view != "folder" || !folder_id) return DraftsShown{};
  // Asked before every folder's first page: kept compiled, so that opening a folder costs no more.
  auto statement =
      c.prepare_cached("SELECT account_id FROM folders WHERE id = ?1 AND special_use = 'drafts'");
  if (!statement) return std::unexpected(statement.error());
  statement->bind(1, *folder_id);
  auto account = core::first_row(*statement, [](core::RowReader& row) { return row.text(0); });
  if (!account) return std::unexpected(account.error());
  // No row means an unknown folder or one with another role; either way no drafts are shown.
  return *account ? DraftsShown{true, std::move(**account)} : DraftsShown{};
}

}  // namespace

StoreResult<MessagePageDto> list_messages_view(const MailDb& db, std::string_view view,
                                               const std::optional<std::string>& account_id,
                                               const std::optional<std::string>& folder_id,
                                               std::string_view filter, std::uint32_t limit,
                                               std::uint32_t offset) {
  limit = std::clamp<std::uint32_t>(limit, 1, kMaxListPage);
  const SqlWhere where = message_view_where(view, account_id, folder_id, filter);
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<MessagePageDto> {
    MessagePageDto page;
    // Drafts come on top of the limit, and the offset counts stored messages only: with 3 drafts
    // and a limit of 50, the first page can hold 53 items and the second still starts at offset
    // 50.
    if (offset == 0) {
      auto whose = drafts_shown(c, view, folder_id);
      if (!whose) return store_failure(whose.error());
      if (whose->shown) {
        auto drafts = list_drafts_as_summaries(c, filter, whose->account_id);
        if (!drafts) return store_failure(drafts.error());
        page.items = std::move(*drafts);
      }
    }
    auto messages = list_page(c, where, limit, offset);
    if (!messages) return store_failure(messages.error());
    std::move(messages->begin(), messages->end(), std::back_inserter(page.items));
    if (auto loaded = load_summary_attachments(c, page.items); !loaded) return store_failure(loaded.error());
    page.total = page.items.size();
    return page;
  });
}

}  // namespace zx::mail
