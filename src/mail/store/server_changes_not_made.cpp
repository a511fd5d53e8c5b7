/*
 * Keeps one row of text for each change that an account's server did not make, and sums them up in
 * a single line. Rows pile up through `note_server_change_not_made`, are read back as the newest
 * text with a count, and go all together when the account's are forgotten.
 */
#include "mail/store/server_changes_not_made.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"

namespace zx::mail {

StoreResult<void> note_server_change_not_made(const MailDb& db, std::string_view account_id,
                                              std::string_view text_fr) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<void> {
    auto noted =
        execute(c, "INSERT INTO server_changes_not_made (account_id, text_fr, made_at) VALUES (?1, ?2, ?3)",
                account_id, text_fr, core::now_unix());
    if (!noted) return std::unexpected(noted.error());
    return {};
  });
}

StoreResult<std::vector<std::string>> server_changes_not_made_problems(const MailDb& db,
                                                                       std::string_view account_id) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::vector<std::string>> {
    // Text and count come from one statement, so they describe the same state of the table. The
    // order follows `seq` and not `made_at`, which two rows may share.
    auto newest = query_row(
        c,
        "SELECT text_fr, (SELECT COUNT(*) FROM server_changes_not_made WHERE account_id = ?1)"
        " FROM server_changes_not_made WHERE account_id = ?1 ORDER BY seq DESC LIMIT 1",
        [](core::RowReader& r) {
          return std::pair{r.text(0), r.integer(1)};
        },
        account_id);
    if (!newest) return std::unexpected(newest.error());
    if (!*newest) return std::vector<std::string>{};
    auto [text, count] = std::move(**newest);
    // The count includes the row whose text is shown: 1 leaves the text alone, 2 adds one other in
    // the singular, and 5 adds "4 autres".
    if (count == 2) text += " ; 1 autre modification non appliquee";
    if (count > 2) text += fmt::format(" ; {} autres modifications non appliquees", count - 1);
    return std::vector<std::string>{std::move(text)};
  });
}

StoreResult<void> forget_server_changes_not_made(const MailDb& db, std::string_view account_id) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<void> {
    auto gone = execute(c, "DELETE FROM server_changes_not_made WHERE account_id = ?1", account_id);
    if (!gone) return std::unexpected(gone.error());
    return {};
  });
}

}  // namespace zx::mail
