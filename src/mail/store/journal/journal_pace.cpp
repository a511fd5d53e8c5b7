#include "mail/store/journal/journal_pace.hpp"

namespace zx::mail {
namespace {

struct PaceBefore {
  bool held = false;
  std::int64_t tries = 0;
  bool folder_waits = false;
};

StoreResult<std::optional<PaceBefore>> pace_before(core::Connection& c, std::int64_t seq) {
  auto statement = c.prepare_cached("SELECT held, tries, folder_waits FROM journal_changes WHERE seq = ?1");
  if (!statement) return store_failure(statement.error());
  statement->bind_all(seq);
  auto read = core::first_row(*statement, [](core::RowReader& row) {
    return PaceBefore{row.integer(0) != 0, row.integer(1), row.integer(2) != 0};
  });
  if (!read) return store_failure(read.error());
  return *read;
}

}  // namespace

StoreResult<void> free_followers(core::Connection& c, std::int64_t seq) {
  auto freed =
      execute(c, "UPDATE journal_changes SET next_try_at = 0, waits_on = 0 WHERE waits_on = ?1", seq);
  if (!freed) return std::unexpected(freed.error());
  return {};
}

std::int64_t journal_now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

StoreResult<WaitsNoted> note_changes_wait(const MailDb& db, std::span<const ChangeWait> waits,
                                          const ChangePauses& pauses, int told_after, std::int64_t now_ms) {
  if (waits.empty()) return WaitsNoted{};
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<WaitsNoted> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    // The pause doubles with each try from the first, up to the longest (the shift bounded so that it
    // never overflows), and stays there.
    auto statement = c.prepare_cached(
        "UPDATE journal_changes SET tries = tries + 1, next_try_at = ?2 + MIN(?3 << MIN(tries, 20), ?4),"
        " why_fr = ?5, folder_waits = ?6, waiting_fr = CASE WHEN tries + 1 >= ?7 THEN ?8 ELSE waiting_fr END,"
        " held = 1 WHERE seq = ?1");
    if (!statement) return store_failure(statement.error());
    WaitsNoted noted;
    for (const ChangeWait& wait : waits) {
      auto before = pace_before(c, wait.seq);
      if (!before) return std::unexpected(before.error());
      if (!*before) continue;
      statement->reset();
      statement->bind_all(wait.seq, now_ms, static_cast<std::int64_t>(pauses.first.count()),
                          static_cast<std::int64_t>(pauses.longest.count()), wait.why, wait.folder_waits,
                          told_after, wait.told_fr);
      if (auto done = statement->run(); !done) return store_failure(done.error());
      if (!(*before)->held) ++noted.newly_held;
      // Its folder opens now: what waited on that alone goes.
      if ((*before)->folder_waits && !wait.folder_waits) {
        if (auto freed = free_followers(c, wait.seq); !freed) return std::unexpected(freed.error());
      }
      if ((*before)->tries + 1 >= told_after) noted.told = true;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return noted;
  });
}

StoreResult<std::int64_t> note_changes_follow(const MailDb& db, std::span<const std::int64_t> seqs,
                                              const HoldingChange& holding) {
  if (seqs.empty()) return std::int64_t{0};
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<std::int64_t> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    std::int64_t newly_held = 0;
    for (const std::int64_t seq : seqs) {
      auto held = execute(c, "UPDATE journal_changes SET held = 1 WHERE seq = ?1 AND held = 0", seq);
      if (!held) return std::unexpected(held.error());
      newly_held += *held;
      auto followed =
          execute(c, "UPDATE journal_changes SET next_try_at = ?2, waits_on = ?3, why_fr = ?4 WHERE seq = ?1",
                  seq, kFollowing, holding.seq, holding.why);
      if (!followed) return std::unexpected(followed.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return newly_held;
  });
}

}  // namespace zx::mail
