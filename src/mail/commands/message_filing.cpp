#include "mail/commands/message_filing.hpp"

#include <algorithm>
#include <utility>

#include "mail/state/cache_reads.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/message_detail.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kArchiveRole = "archive";

// Account id -> its messages' ids, accounts in the order of their first message.
using MessagesByAccount = std::vector<std::pair<std::string, std::vector<std::string>>>;

MessagesByAccount messages_by_account(const MailDb& db, const std::vector<std::string>& ids) {
  MessagesByAccount groups;
  for (const std::string& id : ids) {
    auto message = get_message_detail(db, id);
    if (!message || !*message) continue;
    const std::string& account_id = (*message)->account_id;
    auto it =
        std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == account_id; });
    if (it == groups.end()) it = groups.emplace(groups.end(), account_id, std::vector<std::string>{});
    it->second.push_back((*message)->id);
  }
  return groups;
}

// The account's folder with the role, or none when it has none (and the role is not "archive").
StoreResult<std::optional<FolderDto>> target_folder(const MailDb& db, const std::string& account_id,
                                                    std::string_view role) {
  auto found = find_folder_by_role(db, account_id, role);
  if (!found || *found || role != kArchiveRole) return found;
  auto made = upsert_folder(db, account_id, "Archive", "Archives", "/", "archive", R"(["Archive"])");
  if (!made) return std::unexpected(std::move(made.error()));
  return std::optional<FolderDto>(std::move(*made));
}

void append_items(std::vector<SpecialMoveItem>& items, const MessageRefs& rows, const FolderDto& target) {
  for (auto& [key, uids] : group_uids_by_folder(rows)) {
    items.push_back(SpecialMoveItem{key.first, key.second, target.remote_name, std::move(uids)});
  }
}

// Moves every account's messages; answers the store's text at the first failure, with `items` then
// holding the units of the accounts already moved.
std::expected<void, std::string> move_locally(const MailDb& db, const MessagesByAccount& groups,
                                              std::string_view role, std::vector<SpecialMoveItem>& items) {
  for (const auto& [account_id, ids] : groups) {
    auto target = target_folder(db, account_id, role);
    if (!target) return std::unexpected(std::move(target.error()));
    if (!*target) continue;
    auto rows = move_message_local(db, ids, (*target)->id);
    if (!rows) return std::unexpected(std::move(rows.error().message));
    append_items(items, *rows, **target);
  }
  return {};
}

}  // namespace

std::expected<void, CommandError> move_to_special_folder(const std::shared_ptr<AppHandle>& app,
                                                         MailState& state,
                                                         const std::vector<std::string>& message_ids,
                                                         std::string_view role,
                                                         const StartMirrorJob& start_job) {
  const MailDb db = state.active_db();
  std::vector<SpecialMoveItem> items;
  auto moved = move_locally(db, messages_by_account(db, message_ids), role, items);
  if (moved) emit_folder_counts(*app, db);
  // Also after a failure: the accounts moved before it must not stay apart from their servers.
  if (!state.is_demo_mode() && !items.empty()) {
    start_job(app, state, SpecialMoveJob{std::move(items), std::string(role)});
  }
  if (!moved) return std::unexpected(internal_error(std::move(moved.error())));
  return {};
}

}  // namespace zx::mail
