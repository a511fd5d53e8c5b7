#include "mail/store/server_changes_waiting.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <charconv>
#include <map>
#include <tuple>

#include "core/clock.hpp"

namespace zx::mail {
namespace {

using core::Connection;

constexpr std::string_view kColumns = "seq, account_id, folder_id, kind, target, uids, message_ids";

std::string joined(const auto& items) {
  return fmt::format("{}", fmt::join(items, ","));
}

std::vector<std::string> split_ids(std::string_view text) {
  std::vector<std::string> parts;
  while (!text.empty()) {
    const std::size_t comma = text.find(',');
    parts.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return parts;
}

std::vector<std::uint32_t> split_uids(std::string_view text) {
  std::vector<std::uint32_t> uids;
  for (const std::string& part : split_ids(text)) {
    std::uint32_t uid = 0;
    const auto [end, fault] = std::from_chars(part.data(), part.data() + part.size(), uid);
    if (fault == std::errc{} && end == part.data() + part.size() && uid != 0) uids.push_back(uid);
  }
  return uids;
}

WaitingServerChange read_change(core::RowReader& row) {
  return WaitingServerChange{row.integer(0),        row.text(1), row.optional_text(2),
                             row.text(3),           row.text(4), split_uids(row.text(5)),
                             split_ids(row.text(6))};
}

// Which flag a UID STORE item changes: the item without its sign.
std::string_view flag_of(std::string_view item) {
  const std::size_t open = item.find('(');
  return open == std::string_view::npos ? item : item.substr(open);
}

}  // namespace

StoreResult<std::int64_t> save_waiting_server_change(const MailDb& db, const WaitingServerChange& change) {
  constexpr std::string_view sql =
      "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids, made_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  return with_mail_db(db, [&](Connection& c) -> StoreResult<std::int64_t> {
    auto saved = execute(c, sql, change.account_id, change.folder_id, change.kind, change.target,
                         joined(change.uids), joined(change.message_ids), core::now_unix());
    if (!saved) return std::unexpected(saved.error());
    return c.last_insert_rowid();
  });
}

StoreResult<std::vector<WaitingServerChange>> waiting_server_changes(const MailDb& db,
                                                                     std::string_view account_id) {
  const std::string sql = std::string("SELECT ").append(kColumns).append(
      " FROM server_changes_waiting WHERE account_id = ?1 ORDER BY seq");
  return with_mail_db(db, [&](Connection& c) { return query_rows(c, sql, read_change, account_id); });
}

StoreResult<std::vector<WaitingServerChange>> waiting_folder_changes_until(const MailDb& db,
                                                                           std::string_view account_id,
                                                                           std::string_view folder_id,
                                                                           std::int64_t seq) {
  const std::string sql = std::string("SELECT ").append(kColumns).append(
      " FROM server_changes_waiting WHERE account_id = ?1 AND seq <= ?3 AND folder_id = ?2 ORDER BY seq");
  return with_mail_db(
      db, [&](Connection& c) { return query_rows(c, sql, read_change, account_id, folder_id, seq); });
}

StoreResult<bool> server_change_waits(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<bool> {
    auto found = query_row(
        c, "SELECT 1 FROM server_changes_waiting WHERE seq = ?1",
        [](core::RowReader& row) { return row.integer(0); }, seq);
    if (!found) return std::unexpected(found.error());
    return found->has_value();
  });
}

StoreResult<void> forget_waiting_server_change(const MailDb& db, std::int64_t seq) {
  return with_mail_db(db, [&](Connection& c) -> StoreResult<void> {
    auto gone = execute(c, "DELETE FROM server_changes_waiting WHERE seq = ?1", seq);
    if (!gone) return std::unexpected(gone.error());
    return {};
  });
}

std::vector<WaitingServerChange> latest_flag_changes(std::vector<WaitingServerChange> changes) {
  // (folder, uid, flag) -> the last change of it.
  using Key = std::tuple<std::string, std::uint32_t, std::string>;
  std::map<Key, std::int64_t> last;
  for (const WaitingServerChange& change : changes) {
    if (change.kind != kWaitingFlags) continue;
    for (const std::uint32_t uid : change.uids)
      last[{change.folder_id.value_or(""), uid, std::string(flag_of(change.target))}] = change.seq;
  }
  std::vector<WaitingServerChange> kept;
  for (WaitingServerChange& change : changes) {
    if (change.kind == kWaitingFlags) {
      WaitingServerChange reduced = change;
      reduced.uids.clear();
      reduced.message_ids.clear();
      for (std::size_t i = 0; i < change.uids.size(); ++i) {
        if (last[{change.folder_id.value_or(""), change.uids[i], std::string(flag_of(change.target))}] !=
            change.seq)
          continue;
        reduced.uids.push_back(change.uids[i]);
        if (i < change.message_ids.size()) reduced.message_ids.push_back(change.message_ids[i]);
      }
      if (reduced.uids.empty()) continue;
      change = std::move(reduced);
    }
    kept.push_back(std::move(change));
  }
  return kept;
}

}  // namespace zx::mail
