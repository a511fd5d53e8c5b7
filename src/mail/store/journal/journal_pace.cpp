#include "mail/store/journal/journal_pace.hpp"

#include <algorithm>

namespace zx::mail {
namespace {

struct PaceBefore {
  bool held = false;
  std::int64_t tries = 0;
  bool folder_waits = false;
  std::int64_t first_tried_at = 0;
};

StoreResult<std::optional<PaceBefore>> pace_before(core::Connection& c, std::int64_t seq) {
  auto statement = c.prepare_cached(
      "SELECT held, tries, folder_waits, first_tried_at FROM journal_changes WHERE seq = ?1");
  if (!statement) return store_failure(statement.error());
  statement->bind_all(seq);
  auto read = core::first_row(*statement, [](core::RowReader& row) {
    return PaceBefore{row.integer(0) != 0, row.integer(1), row.integer(2) != 0, row.integer(3)};
  });
  if (!read) return store_failure(read.error());
  return *read;
}

// Whether this try, the one after `before`, leaves the change told: its round of tries is over, or it has
// waited as long as that round would have taken. Tries come late when the player is busy with others (many
// folders refusing on a slow server): counted alone, a round would last as many times longer.
bool told_at_this_try(const PaceBefore& before, std::chrono::milliseconds round, int told_after,
                      std::int64_t now_ms) {
  if (before.tries + 1 >= told_after) return true;
  return before.first_tried_at > 0 && now_ms - before.first_tried_at >= round.count();
}

}  // namespace

StoreResult<void> free_followers(core::Connection& c, std::int64_t seq) {
  // Run for every change forgotten: compiled once, not at each (compiling costs far more than the indexed
  // look that finds no follower); `waits_on <> 0` for the index of followers.
  auto freed = execute_cached(
      c, "UPDATE journal_changes SET next_try_at = 0, waits_on = 0 WHERE waits_on = ?1 AND waits_on <> 0",
      seq);
  if (!freed) return std::unexpected(freed.error());
  return {};
}

std::chrono::milliseconds round_of_pauses(const ChangePauses& pauses, int tries) {
  std::chrono::milliseconds round{0};
  std::chrono::milliseconds pause = pauses.first;
  for (int n = 1; n < tries; ++n) {
    round += std::min(pause, pauses.longest);
    pause = std::min(pause * 2, pauses.longest);
  }
  return round;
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
        " why_fr = ?5, folder_waits = ?6, waiting_fr = CASE WHEN ?7 THEN ?8 ELSE waiting_fr END,"
        " first_tried_at = CASE WHEN first_tried_at = 0 THEN ?2 ELSE first_tried_at END, held = 1"
        " WHERE seq = ?1");
    if (!statement) return store_failure(statement.error());
    const std::chrono::milliseconds round = round_of_pauses(pauses, told_after);
    WaitsNoted noted;
    for (const ChangeWait& wait : waits) {
      auto before = pace_before(c, wait.seq);
      if (!before) return std::unexpected(before.error());
      if (!*before) continue;
      const bool told = told_at_this_try(**before, round, told_after, now_ms);
      statement->reset();
      statement->bind_all(wait.seq, now_ms, static_cast<std::int64_t>(pauses.first.count()),
                          static_cast<std::int64_t>(pauses.longest.count()), wait.why, wait.folder_waits,
                          told, wait.told_fr);
      if (auto done = statement->run(); !done) return store_failure(done.error());
      if (!(*before)->held) ++noted.newly_held;
      // Its folder opens now: what waited on that alone goes.
      if ((*before)->folder_waits && !wait.folder_waits) {
        if (auto freed = free_followers(c, wait.seq); !freed) return std::unexpected(freed.error());
      }
      if (told) noted.told = true;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return noted;
  });
}

StoreResult<void> note_changes_due(const MailDb& db, std::span<const std::int64_t> seqs, std::int64_t at_ms) {
  return with_mail_db(db, [&](core::Connection& c) -> StoreResult<void> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    for (const std::int64_t seq : seqs) {
      auto due = execute_cached(c, "UPDATE journal_changes SET next_try_at = ?2 WHERE seq = ?1", seq, at_ms);
      if (!due) return std::unexpected(due.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return {};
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
      auto held = execute_cached(c, "UPDATE journal_changes SET held = 1 WHERE seq = ?1 AND held = 0", seq);
      if (!held) return std::unexpected(held.error());
      newly_held += *held;
      // A change that follows carries no wait of its folder: the one it follows does, and the folder's
      // later changes follow that one rather than a chain of followers.
      auto followed =
          execute_cached(c,
                         "UPDATE journal_changes SET next_try_at = ?2, waits_on = ?3, why_fr = ?4,"
                         " folder_waits = 0 WHERE seq = ?1",
                         seq, kFollowing, holding.seq, holding.why);
      if (!followed) return std::unexpected(followed.error());
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return newly_held;
  });
}

}  // namespace zx::mail
