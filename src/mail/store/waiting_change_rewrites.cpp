/*
 * Edits waiting changes in place, or deletes those left with no message. Both public calls run
 * through one loop that reads each change into parallel lists, hands it to a callback and commits
 * once at the end. The callbacks build a filtered copy and write it back only when there is
 * something to rewrite. Position i stands for the same message in all three lists, so filtering
 * has to treat them together.
 */
#include "mail/store/waiting_change_rewrites.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <ranges>
#include <string_view>

#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {
namespace {

using core::Connection;

// A change's messages as its columns hold them, position by position: a UID, its row, its Message-ID
// header as written (escaped: it is moved, never read).
struct Named {
  std::vector<std::string> uids;
  std::vector<std::string> rows;
  std::vector<std::string> headers;
  std::uint32_t validity = 0;
};

// Blanks between commas are kept as empty parts, since dropping one would shift the later
// positions. A short list is padded: "a,b" with `at_least` 3 gives "a", "b" and "".
std::vector<std::string> parts_of(std::string_view text, std::size_t at_least = 0) {
  std::vector<std::string> parts;
  if (!text.empty())
    for (const auto part : std::views::split(text, ',')) parts.emplace_back(part.begin(), part.end());
  if (parts.size() < at_least) parts.resize(at_least);
  return parts;
}

StoreResult<std::optional<Named>> read_named(Connection& c, std::int64_t seq) {
  return query_row(
      c, "SELECT uids, message_ids, message_id_hdrs, uid_validity FROM server_changes_waiting WHERE seq = ?1",
      [](core::RowReader& row) {
        Named named;
        named.uids = parts_of(row.text(0));
        // Padded to the UID count, so that an index valid for the UIDs is valid here too.
        named.rows = parts_of(row.text(1), named.uids.size());
        named.headers = parts_of(row.text(2), named.uids.size());
        named.validity = static_cast<std::uint32_t>(row.integer(3));
        return named;
      },
      seq);
}

// Keeps the positions `keep` says, each UID as `uid_at` gives it.
Named kept(const Named& named, const auto& keep, const auto& uid_at) {
  Named out{{}, {}, {}, named.validity};
  for (std::size_t i = 0; i < named.uids.size(); ++i) {
    if (!keep(i)) continue;
    // `uid_at` is asked only for kept positions, so it may rely on what `keep` has checked.
    out.uids.push_back(uid_at(i));
    out.rows.push_back(named.rows[i]);
    out.headers.push_back(named.headers[i]);
  }
  return out;
}

// An empty UID list deletes the row instead of storing a change that names no message.
StoreResult<void> write_named(Connection& c, std::int64_t seq, const Named& named) {
  auto written = named.uids.empty() ? execute(c, "DELETE FROM server_changes_waiting WHERE seq = ?1", seq)
                                    : execute(c,
                                              "UPDATE server_changes_waiting SET uids = ?2, message_ids = ?3,"
                                              " message_id_hdrs = ?4, uid_validity = ?5 WHERE seq = ?1",
                                              seq, fmt::format("{}", fmt::join(named.uids, ",")),
                                              fmt::format("{}", fmt::join(named.rows, ",")),
                                              fmt::format("{}", fmt::join(named.headers, ",")),
                                              static_cast<std::int64_t>(named.validity));
  if (!written) return std::unexpected(written.error());
  return {};
}

bool placeholder(const std::string& uid) {
  return uid == std::to_string(kPlaceholderUid);
}

// The change rewritten by what was learnt; none when a message of it is not learnt yet, or none was.
std::optional<Named> found_again(const Named& named, const LearntUids& learnt, std::uint32_t validity) {
  bool any = false;
  for (std::size_t i = 0; i < named.uids.size(); ++i) {
    // A placeholder is not looked up in `learnt`: it neither blocks the rewrite nor calls for one.
    if (placeholder(named.uids[i])) continue;
    if (!learnt.contains(named.rows[i])) return std::nullopt;
    any = true;
  }
  if (!any) return std::nullopt;
  const auto uid_of = [&](std::size_t i) { return learnt.at(named.rows[i]); };
  // With UIDs 12 and 15 for rows a and b, a learnt as 40 and b as gone, the result is UID 40 with
  // row a. The first loop made sure that `at` finds each row it is asked for.
  Named out = kept(
      named, [&](std::size_t i) { return placeholder(named.uids[i]) || uid_of(i).has_value(); },
      [&](std::size_t i) { return placeholder(named.uids[i]) ? named.uids[i] : std::to_string(*uid_of(i)); });
  out.validity = validity;
  return out;
}

// Runs `body(seq, named)` on each change of `seqs` still waiting, in one transaction.
StoreResult<void> each_named(const MailDb& db, std::span<const std::int64_t> seqs, const auto& body) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto transaction = core::Transaction::begin(c);
    if (!transaction) return store_failure(transaction.error());
    for (const std::int64_t seq : seqs) {
      auto named = read_named(c, seq);
      if (!named) return std::unexpected(named.error());
      // The row is gone, so there is nothing to rewrite; the other changes still get their turn.
      if (!*named) continue;
      // An error from one change returns before the commit.
      if (auto done = body(c, seq, **named); !done) return done;
    }
    if (auto committed = transaction->commit(); !committed) return store_failure(committed.error());
    return {};
  });
}

}  // namespace

StoreResult<void> rewrite_changes_found_again(const MailDb& db, std::span<const std::int64_t> seqs,
                                              std::uint32_t former_validity, const LearntUids& learnt,
                                              std::uint32_t validity) {
  return each_named(db, seqs, [&](Connection& c, std::int64_t seq, const Named& named) -> StoreResult<void> {
    // A change that stands under another validity is left alone, so UIDs already replaced are not
    // looked up again.
    if (named.validity != former_validity) return {};
    const std::optional<Named> rewritten = found_again(named, learnt, validity);
    if (!rewritten) return {};
    return write_named(c, seq, *rewritten);
  });
}

StoreResult<std::vector<std::int64_t>> narrow_changes_to_rows(const MailDb& db,
                                                              std::span<const std::int64_t> seqs,
                                                              const std::set<std::string>& rows) {
  std::vector<std::int64_t> naming;
  auto narrowed =
      each_named(db, seqs, [&](Connection& c, std::int64_t seq, const Named& named) -> StoreResult<void> {
        const auto waits = [&](std::size_t i) { return rows.contains(named.rows[i]); };
        const Named still = kept(named, waits, [&](std::size_t i) { return named.uids[i]; });
        // Names none of `rows`: returning here keeps it from being written as an empty change,
        // which would delete it.
        if (still.uids.empty()) return {};
        naming.push_back(seq);
        // Nothing was dropped, so the stored row is already right.
        if (still.uids.size() == named.uids.size()) return {};
        return write_named(c, seq, still);
      });
  // On failure the list gathered so far is not answered.
  if (!narrowed) return std::unexpected(narrowed.error());
  return naming;
}

}  // namespace zx::mail
