/*
 * Keeps the rule moves that lost their connection in the rule_moves_waiting table, one row per
 * move. A row is saved with its try count and next try time, listed per folder for another
 * attempt, and forgotten by its server position. next_rule_move_try tells when an account has
 * something to retry, and given_up_filings groups the abandoned moves by their text. A row with a
 * next_try_at is still to be retried; one with given_up_fr has been abandoned.
 */
#include "mail/store/rule_moves_waiting.hpp"

#include <fmt/format.h>

#include "mail/store/row_columns.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// The one list both builds the SELECT and reads its rows, which keeps the column order the same on
// both sides. It must stay above kFolderQuery, as globals of a file are initialised in the order
// they are defined.
const std::vector<Column<WaitingRuleMove>> kMoveRow = {
    column("folder_id", &WaitingRuleMove::folder_id),
    column("account_id", &WaitingRuleMove::account_id),
    column("uid_validity", &WaitingRuleMove::uid_validity),
    column("imap_uid", &WaitingRuleMove::uid),
    column("message_id", &WaitingRuleMove::message_id),
    column("target_folder_id", &WaitingRuleMove::target_folder_id),
    column("first_lost_at", &WaitingRuleMove::first_lost_at),
    column("tries", &WaitingRuleMove::tries),
    column("next_try_at", &WaitingRuleMove::next_try_at),
    column("given_up_fr", &WaitingRuleMove::given_up_fr),
};

// The UID settles ties between moves lost in the same second, so the order is stable from one read
// to the next.
const std::string kFolderQuery =
    fmt::format("SELECT {} FROM rule_moves_waiting WHERE folder_id = ?1 ORDER BY first_lost_at, imap_uid",
                column_list<WaitingRuleMove>(kMoveRow));

WaitingRuleMove read_move(core::RowReader& row) {
  return read_columns<WaitingRuleMove>(row, kMoveRow);
}

}  // namespace

// The whole row is rewritten, so the caller must pass the complete move: a try count or first loss
// time left at 0 would overwrite the stored one.
StoreResult<void> save_waiting_rule_move(const MailDb& db, const WaitingRuleMove& move) {
  constexpr std::string_view kSave =
      "INSERT OR REPLACE INTO rule_moves_waiting (folder_id, account_id, uid_validity, imap_uid, message_id,"
      " target_folder_id, first_lost_at, tries, next_try_at, given_up_fr)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)";
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    // The arguments follow the numbering ?1 to ?10. Both UIDs are unsigned 32-bit and are widened
    // to SQLite's signed 64-bit integer, so that 4294967295 is not stored as -1.
    auto saved =
        execute(c, kSave, move.folder_id, move.account_id, static_cast<std::int64_t>(move.uid_validity),
                static_cast<std::int64_t>(move.uid), move.message_id, move.target_folder_id,
                move.first_lost_at, move.tries, move.next_try_at, move.given_up_fr);
    if (!saved) return std::unexpected(saved.error());
    return {};
  });
}

StoreResult<std::vector<WaitingRuleMove>> waiting_rule_moves(const MailDb& db, std::string_view folder_id) {
  return with_mail_db(db, [&](Connection& c) { return query_rows(c, kFolderQuery, read_move, folder_id); });
}

// Only the server position is compared, so the move's other fields may be out of date. The UID
// validity belongs to it because an IMAP server may give the same UID to another message once that
// value changes.
StoreResult<void> forget_waiting_rule_move(const MailDb& db, const WaitingRuleMove& move) {
  constexpr std::string_view kForget =
      "DELETE FROM rule_moves_waiting WHERE folder_id = ?1 AND uid_validity = ?2 AND imap_uid = ?3";
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto gone = execute(c, kForget, move.folder_id, static_cast<std::int64_t>(move.uid_validity),
                        static_cast<std::int64_t>(move.uid));
    if (!gone) return std::unexpected(gone.error());
    return {};
  });
}

StoreResult<std::optional<std::int64_t>> next_rule_move_try(const MailDb& db, std::string_view account_id) {
  constexpr std::string_view kNext =
      "SELECT MIN(next_try_at) FROM rule_moves_waiting WHERE account_id = ?1 AND next_try_at IS NOT NULL";
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::optional<std::int64_t>> {
    // MIN without GROUP BY yields one row even when nothing matches, holding NULL, hence the
    // optional read. Tries due at 300 and 500 give 300.
    auto found = query_row(
        c, kNext, [](core::RowReader& row) { return row.optional_integer(0); }, account_id);
    if (!found) return std::unexpected(found.error());
    // Two layers are folded into one: no row and a NULL minimum both answer none.
    return *found ? **found : std::nullopt;
  });
}

StoreResult<std::vector<GivenUpFiling>> given_up_filings(const MailDb& db, std::string_view account_id) {
  // A message the user moved or deleted since is theirs to file: it no longer holds anything back.
  constexpr std::string_view kGivenUp =
      "SELECT w.given_up_fr, COUNT(*) FROM rule_moves_waiting w"
      " JOIN messages m ON m.id = w.message_id AND m.folder_id = w.folder_id"
      " WHERE w.account_id = ?1 AND w.given_up_fr IS NOT NULL"
      " GROUP BY w.given_up_fr ORDER BY MIN(w.first_lost_at)";
  return with_mail_db(db, [&](Connection& c) {
    // Each row is one distinct text with its count. If text A was lost at 100 and 300 and text B
    // at 200, the result is A with 2, then B with 1.
    return query_rows(
        c, kGivenUp,
        [](core::RowReader& row) {
          return GivenUpFiling{row.text(0), row.integer(1)};
        },
        account_id);
  });
}

}  // namespace zx::mail
