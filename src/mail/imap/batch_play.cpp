#include "mail/imap/batch_play.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/played_moves.hpp"
#include "mail/store/server_changes_waiting.hpp"

namespace zx::mail {
namespace {

constexpr milliseconds kStepLimit = kImapCommandLimit;
constexpr std::size_t kSubjectShown = 80;
constexpr std::size_t kLongestMessageId = 250;
constexpr std::int64_t kRewriteReadAtOnce = 2000;

// A Message-ID comes from the mail: searched for only when it cannot change what the command says.
bool searchable(std::string_view message_id) {
  if (message_id.empty() || message_id.size() > kLongestMessageId) return false;
  return std::ranges::all_of(message_id, [](char c) { return c > ' ' && c < 0x7f && c != '"' && c != '\\'; });
}

bool is_junk_or_trash(std::string_view kind) {
  return kind == "junk" || kind == "trash";
}

void take_back_flags(const MailDb& db, std::string_view item, const std::vector<std::string>& ids) {
  const FlagChange change = flag_change_of(item);
  if (change.flag == "(\\Seen)") (void)set_messages_read(db, ids, !change.set);
  if (change.flag == "(\\Flagged)") (void)set_messages_starred(db, ids, !change.set);
}

}  // namespace

BatchOutcome BatchPlay::play(const ChangeBatch& batch) {
  BatchOutcome outcome;
  auto folder = get_folder(db_, batch.folder_id);
  if (!folder || !*folder) return outcome;  // gone here: its changes went with it
  folder_name_ = (*folder)->display_name;
  if (!select((*folder)->remote_name, outcome)) return outcome;
  if (batch.kind == kWaitingFlags)
    play_stores(batch, outcome);
  else if (batch.kind == kWaitingDelete)
    play_delete(batch, outcome);
  else
    play_move(batch, outcome);
  return outcome;
}

bool BatchPlay::select(const std::string& remote_name, BatchOutcome& outcome) {
  if (selected_ == remote_name) return true;
  selected_.reset();
  auto selected = session_.select(remote_name, kStepLimit);
  if (!selected) {
    if (!session_.usable() || selected.error().timed_out()) {
      outcome.lost = true;
    } else {
      outcome.not_made.push_back(not_made_in_folder_text(
          folder_name_, "", fmt::format("SELECT echoue : {}", selected.error().text)));
    }
    return false;
  }
  selected_ = remote_name;
  selected_validity_ = selected->uid_validity.value_or(0);
  return true;
}

std::optional<std::uint32_t> BatchPlay::found_by_message_id(const std::string& row_id) {
  auto labels = message_labels(db_, row_id);
  if (!labels || !*labels || !(*labels)->message_id_hdr) return std::nullopt;
  const std::string& header = *(*labels)->message_id_hdr;
  if (!searchable(header)) return std::nullopt;
  auto found = session_.uid_search(fmt::format("HEADER Message-ID \"{}\"", header), kStepLimit);
  if (!found || found->size() != 1) return std::nullopt;
  return found->front();
}

// A placeholder is named once its move reached the server and told where it went: its row then holds that
// place, unless it has moved on since, when the player remembers it.
std::optional<std::uint32_t> BatchPlay::placed_uid(const ChangeBatch& batch, const std::string& row_id) {
  const auto same_validity = [&](std::uint32_t validity) {
    return selected_validity_ == 0 || validity == selected_validity_;
  };
  if (auto position = message_position(db_, row_id); position && *position) {
    const ImapMessageRef& at = **position;
    if (at.folder_id == batch.folder_id && at.imap_uid != 0 && same_validity(at.uid_validity))
      return at.imap_uid;
  }
  const auto learned = learned_.find(row_id);
  if (learned != learned_.end() && learned->second.mailbox == selected_ &&
      same_validity(learned->second.uid_validity))
    return learned->second.uid;
  return std::nullopt;
}

BatchPlay::Resolved BatchPlay::resolve(const ChangeBatch& batch, std::span<const ChangedMessage> messages) {
  Resolved resolved;
  // A server that does not say its UIDVALIDITY leaves nothing to check against.
  const bool same_folder =
      batch.uid_validity == 0 || selected_validity_ == 0 || batch.uid_validity == selected_validity_;
  for (const ChangedMessage& message : messages) {
    std::optional<std::uint32_t> uid;
    if (message.uid != 0 && same_folder) {
      uid = message.uid;
    } else if (message.uid != 0) {
      // The folder was made anew on the server: whatever holds the UID now is another message.
      uid = found_by_message_id(message.row_id);
      if (!uid) ++resolved.lost_to_a_new_folder;
    } else {
      uid = placed_uid(batch, message.row_id);
    }
    if (!uid) continue;
    resolved.uids.push_back(*uid);
    resolved.row_ids.push_back(message.row_id);
  }
  return resolved;
}

void BatchPlay::refused(const std::string& error, const std::vector<std::string>& row_ids,
                        BatchOutcome& outcome) {
  if (!session_.usable()) {
    outcome.lost = true;
    return;
  }
  std::string subject;
  if (!row_ids.empty()) {
    if (auto labels = message_labels(db_, row_ids.front()); labels && *labels)
      subject = core::truncate_code_points((*labels)->subject, kSubjectShown);
  }
  outcome.not_made.push_back(not_made_in_folder_text(folder_name_, subject, error));
}

void BatchPlay::play_stores(const ChangeBatch& batch, BatchOutcome& outcome) {
  std::size_t lost = 0;
  for (const FlagStore& store : batch.stores) {
    Resolved resolved = resolve(batch, store.messages);
    lost += resolved.lost_to_a_new_folder;
    if (resolved.uids.empty()) continue;
    if (auto stored = store_flags(session_, resolved.uids, store.item); !stored) {
      refused(stored.error(), resolved.row_ids, outcome);
      if (outcome.lost) return;
      // The window shows what the server holds.
      take_back_flags(db_, store.item, resolved.row_ids);
      outcome.rows_changed = true;
    }
  }
  if (lost > 0) outcome.not_made.push_back(folder_made_anew_text(folder_name_, lost));
}

void BatchPlay::play_delete(const ChangeBatch& batch, BatchOutcome& outcome) {
  Resolved resolved = resolve(batch, batch.messages);
  if (resolved.lost_to_a_new_folder > 0)
    outcome.not_made.push_back(folder_made_anew_text(folder_name_, resolved.lost_to_a_new_folder));
  if (resolved.uids.empty()) return;
  if (auto marked = store_flags(session_, resolved.uids, kFlagDeleted); !marked)
    return refused(marked.error(), {}, outcome);
  expunge_if_supported(session_, resolved.uids);
}

void BatchPlay::play_move(const ChangeBatch& batch, BatchOutcome& outcome) {
  Resolved resolved = resolve(batch, batch.messages);
  if (resolved.lost_to_a_new_folder > 0)
    outcome.not_made.push_back(folder_made_anew_text(folder_name_, resolved.lost_to_a_new_folder));
  if (resolved.uids.empty()) return;
  if (batch.kind == "archive") (void)ensure_special_folder(session_, db_, account_.id, "archive");
  // A junk or trash folder may exist only locally; the inbox and the user's folders always exist.
  if (is_junk_or_trash(batch.kind)) create_and_subscribe(session_, batch.target);
  auto moved = move_uids(session_, resolved.uids, batch.target);
  if (!moved) {
    folder_name_ = fmt::format("{} » vers « {}", folder_name_, batch.target);
    refused(moved.error(), resolved.row_ids, outcome);
    if (outcome.lost) return;
    // The server keeps them where they were: so does the window.
    std::vector<ImapMessageRef> former;
    for (std::size_t i = 0; i < resolved.uids.size(); ++i)
      former.push_back(
          {account_.id, batch.folder_id, resolved.uids[i], resolved.row_ids[i], selected_validity_});
    (void)take_back_moves(db_, former);
    outcome.rows_changed = true;
    return;
  }
  place_moved(*moved, resolved, batch, outcome);
}

void BatchPlay::place_moved(const CopiedUids& moved, const Resolved& resolved, const ChangeBatch& batch,
                            BatchOutcome& outcome) {
  std::map<std::uint32_t, std::string> row_of_uid;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i)
    row_of_uid.try_emplace(resolved.uids[i], resolved.row_ids[i]);
  std::map<std::string, std::uint32_t> uid_of_row;
  std::vector<ServerPlacement> placements;
  for (const CopiedUid& pair : moved.pairs) {
    const auto row = row_of_uid.find(pair.source_uid);
    if (row == row_of_uid.end()) continue;
    placements.push_back({row->second, moved.uid_validity, pair.target_uid});
    uid_of_row[row->second] = pair.target_uid;
    learned_[row->second] = {batch.target, moved.uid_validity, pair.target_uid};
  }
  // A failure to store them only means the next synchronisation matches the messages as it would
  // without them.
  (void)place_moved_messages(db_, batch.target, placements);
  // A server with UIDPLUS names every message it moved: one it did not name was not in the folder any
  // more (another client moved or deleted it), and the folder that holds it lists it.
  if (session_.has_capability("UIDPLUS")) {
    std::vector<std::string> not_moved;
    for (const std::string& id : resolved.row_ids)
      if (!uid_of_row.contains(id)) not_moved.push_back(id);
    if (!not_moved.empty() && remove_placeholders(db_, not_moved)) outcome.rows_changed = true;
  }
  if (!uid_of_row.empty()) rewrite_later(batch, uid_of_row, moved.uid_validity, outcome);
}

void BatchPlay::rewrite_later(const ChangeBatch& batch,
                              const std::map<std::string, std::uint32_t>& uid_of_row,
                              std::uint32_t uid_validity, BatchOutcome& outcome) {
  // Read again: a change written down since the player read the record may name these rows.
  auto waiting = waiting_folder_changes(db_, account_.id, kRewriteReadAtOnce);
  if (!waiting) return;
  std::span<const WaitingServerChange> later(*waiting);
  while (!later.empty() && later.front().seq <= batch.seqs.back()) later = later.subspan(1);
  std::map<std::string, bool> in_target;  // folder id -> whether it is the move's target
  for (const WaitingServerChange& change : later) {
    if (!change.folder_id) continue;
    auto [known, fresh] = in_target.try_emplace(*change.folder_id, false);
    if (fresh) {
      auto folder = get_folder(db_, *change.folder_id);
      known->second = folder && *folder && (*folder)->remote_name == batch.target;
    }
    if (!known->second) continue;
    std::vector<std::uint32_t> uids = change.uids;
    bool named = false;
    for (std::size_t i = 0; i < uids.size() && i < change.row_ids.size(); ++i) {
      const auto uid = uid_of_row.find(change.row_ids[i]);
      if (uids[i] != 0 || uid == uid_of_row.end()) continue;
      uids[i] = uid->second;
      named = true;
    }
    if (named && rewrite_waiting_change_uids(db_, change.seq, uids, uid_validity))
      outcome.rewrote_later = true;
  }
}

}  // namespace zx::mail
