/*
 * Stores and lists mail signatures, each in the scope of one account or shared when its account is
 * NULL. A save first turns the caller's input into a normalised record, then, in one transaction,
 * clears the defaults that record claims within its scope before writing its row. Listing reads
 * rows through the same column list that builds the query, so the selected columns and the fields
 * they fill stay in step.
 */
#include "mail/store/signatures_store.hpp"

#include <fmt/format.h>

#include "core/clock.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/store/row_columns.hpp"
#include "mail/store/store_support.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// Must stay above the query below: within one source file such constants are initialised in order,
// and the query text is built from this list.
const std::vector<Column<SignatureDto>> kSignatureRow = field_columns(kSignatureFields);
const std::string kSignatureQuery =
    fmt::format("SELECT {} FROM signatures", column_list<SignatureDto>(kSignatureRow));

// Takes one default away from every signature of the scope; the save then sets its own flags.
StoreResult<void> clear_default(Connection& c, std::string_view column,
                                const std::optional<std::string>& scope) {
  // The column name is joined into the SQL because a placeholder can stand only for a value, so
  // pass program text here. The shared scope needs IS NULL, since "= NULL" matches no row.
  const std::string sql = "UPDATE signatures SET " + std::string(column) + " = 0 WHERE account_id " +
                          (scope ? "= ?1" : "IS NULL");
  if (scope) return run_statement(c, sql, *scope);
  return run_statement(c, sql);
}

// Clearing comes before the insert: done after it, the clearing would also wipe the flag just
// saved, as it covers the whole scope. An early return skips the commit, so defaults already
// cleared are not lost.
StoreResult<void> save_with_defaults(Connection& c, const SignatureDto& s, std::int64_t now) {
  auto transaction = core::Transaction::begin(c);
  if (!transaction) return store_failure(transaction.error());
  if (s.is_default_new) {
    if (auto done = clear_default(c, "is_default_new", s.account_id); !done) return done;
  }
  if (s.is_default_reply) {
    if (auto done = clear_default(c, "is_default_reply", s.account_id); !done) return done;
  }
  // On an existing id, created_at is left out of the update and keeps its first value, while
  // updated_at takes the new time.
  auto saved = run_statement(
      c,
      "INSERT INTO signatures (id, account_id, name, body_html, body_text, is_default_new, is_default_reply,"
      " created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?8)"
      " ON CONFLICT(id) DO UPDATE SET account_id = excluded.account_id, name = excluded.name,"
      " body_html = excluded.body_html, body_text = excluded.body_text,"
      " is_default_new = excluded.is_default_new, is_default_reply = excluded.is_default_reply,"
      " updated_at = excluded.updated_at",
      s.id, s.account_id, s.name, s.body_html, s.body_text, s.is_default_new, s.is_default_reply, now);
  if (!saved) return saved;
  if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
  return {};
}

}  // namespace

SignatureDto map_signature_row(core::RowReader& row) {
  return read_columns<SignatureDto>(row, kSignatureRow);
}

StoreResult<std::vector<SignatureDto>> list_signatures(const MailDb& db,
                                                       const std::optional<std::string>& account_id) {
  const bool for_account = given(account_id);
  // With an account, its own default and the shared default can both be present, and both then
  // sort ahead of the rest.
  const std::string sql = kSignatureQuery +
                          (for_account ? " WHERE account_id = ?1 OR account_id IS NULL" : "") +
                          " ORDER BY is_default_new DESC, name COLLATE NOCASE ASC";
  return with_mail_db(db, [&](Connection& c) {
    return for_account ? query_rows(c, sql, map_signature_row, *account_id)
                       : query_rows(c, sql, map_signature_row);
  });
}

StoreResult<SignatureDto> upsert_signature(const MailDb& db, const SignatureInput& in,
                                           const HtmlSanitizer& sanitize) {
  const std::int64_t now = core::now_unix();
  SignatureDto s;
  s.id = given(in.id) ? *in.id : core::uuid_v4();
  // A blank account becomes none, so the row is stored with NULL and falls in the scope that the
  // IS NULL clearing covers.
  s.account_id = given(in.account_id) ? in.account_id : std::nullopt;
  s.body_html = sanitize(in.body_html);
  s.name = std::string(core::trim(in.name));
  s.body_text = in.body_text;
  s.is_default_new = in.is_default_new;
  s.is_default_reply = in.is_default_reply;
  return with_mail_db(db, [&](Connection& c) -> StoreResult<SignatureDto> {
    if (auto done = save_with_defaults(c, s, now); !done) return std::unexpected(std::move(done.error()));
    return s;
  });
}

// An id that matches no row answers false, not a failure.
StoreResult<bool> delete_signature(const MailDb& db, std::string_view signature_id) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto deleted = execute(c, "DELETE FROM signatures WHERE id = ?1", signature_id);
    if (!deleted) return std::unexpected(std::move(deleted.error()));
    return *deleted > 0;
  });
}

}  // namespace zx::mail
