#include "mail/changes/batch_play.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "mail/changes/unanswered_look_ups.hpp"
#include "mail/imap/mailbox_list.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/passing_refusal.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/played_moves.hpp"
#include "mail/store/server_changes_waiting.hpp"
#include "mail/store/waiting_change_rewrites.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kSubjectShown = 80;
constexpr std::size_t kKindShown = 40;

// A move, by its verb or by its target's role (server_changes_waiting.hpp).
bool is_move(std::string_view kind) {
  return kind == kWaitingMove || kind == "archive" || kind == "trash" || kind == "junk" || kind == "inbox";
}

bool is_known_kind(std::string_view kind) {
  return kind == kWaitingFlags || kind == kWaitingDelete || is_move(kind);
}

void add_once(std::vector<std::string>& ids, const std::vector<std::string>& more) {
  for (const std::string& id : more)
    if (std::ranges::find(ids, id) == ids.end()) ids.push_back(id);
}

bool names_no_folder(const ImapListEntry& entry) {
  return std::ranges::any_of(entry.attributes, [](const std::string& attribute) {
    return core::ascii_iequals(attribute, "\\Noselect") || core::ascii_iequals(attribute, "\\NonExistent");
  });
}

}  // namespace

void BatchPlay::take_back_flags(std::string_view item, const std::vector<std::string>& row_ids) const {
  const FlagChange change = flag_change_of(item);
  if (change.flag == "(\\Seen)") (void)set_messages_read(db_, row_ids, !change.set);
  if (change.flag == "(\\Flagged)") (void)set_messages_starred(db_, row_ids, !change.set);
}

BatchOutcome BatchPlay::play(const ChangeBatch& batch) {
  BatchOutcome outcome;
  looked_up_.clear();
  auto folder = get_folder(db_, batch.folder_id);
  if (!folder) {
    outcome.lost = true;  // the store unreadable for now, not the folder gone
    return outcome;
  }
  if (!*folder) return outcome;  // gone here: its changes went with it
  folder_name_ = (*folder)->display_name;
  // Played as a move, a change of a kind this program does not know could move the user's mail anywhere.
  if (!is_known_kind(batch.kind)) {
    outcome.not_made.push_back(not_made_in_folder_text(
        folder_name_, "",
        fmt::format("modification inconnue {}, non envoyee",
                    core::debug_quoted(core::truncate_utf8_bytes(batch.kind, kKindShown)))));
    return outcome;
  }
  if (!select(batch, (*folder)->remote_name, outcome)) return outcome;
  if (batch.kind == kWaitingFlags)
    play_stores(batch, outcome);
  else if (batch.kind == kWaitingDelete)
    play_delete(batch, outcome);
  else
    play_move(batch, outcome);
  if (!outcome.lost) leave_unknown_waiting(batch, outcome);
  return outcome;
}

bool BatchPlay::select(const ChangeBatch& batch, const std::string& remote_name, BatchOutcome& outcome) {
  if (selected_ == remote_name) return true;
  std::string why;
  const ImapAnswer answer = open(remote_name, why);
  if (answer == ImapAnswer::Done) return true;
  if (answer == ImapAnswer::NotKnown) {
    outcome.lost = true;
    outcome.waiting_why = fmt::format("le dossier ne s'ouvre pas (SELECT : {})", why);
    return false;
  }
  take_back_unselectable(batch, fmt::format("le dossier n'est plus sur le serveur (SELECT : {})", why),
                         outcome);
  return false;
}

ImapAnswer BatchPlay::open(const std::string& remote_name, std::string& why) {
  selected_.reset();
  auto selected = session_.select(remote_name, kStepLimit);
  if (selected) {
    selected_ = remote_name;
    selected_validity_ = selected->uid_validity.value_or(0);
    return ImapAnswer::Done;
  }
  const ImapFault& fault = selected.error();
  why = fault.text;
  if (!session_.usable()) return ImapAnswer::NotKnown;
  // A folder the server still lists was refused for a while (a server busy, a folder held by another
  // client); one it no longer lists, another client deleted or renamed.
  std::optional<bool> listed;
  if (answer_of(fault) == ImapAnswer::Refused && fault.kind != ImapFault::Kind::Validate)
    listed = listed_on_server(remote_name);
  return session_.usable() ? answer_of_opening(fault, listed) : ImapAnswer::NotKnown;
}

std::optional<bool> BatchPlay::listed_on_server(const std::string& remote_name) {
  auto entries = list_mailboxes(session_, remote_name);
  if (!entries) return std::nullopt;
  // The name is the pattern: a wildcard in it lists other folders too.
  return std::ranges::any_of(*entries, [&](const ImapListEntry& entry) {
    return entry.name == remote_name && !names_no_folder(entry);
  });
}

// The server holds none of the batch's messages where the change looked for them: the window shows them
// as they were before the change, and a move's placeholders leave its target (wherever another client put
// the messages, that folder's synchronisation lists them).
void BatchPlay::take_back_unselectable(const ChangeBatch& batch, const std::string& error,
                                       BatchOutcome& outcome) {
  std::vector<std::string> row_ids;
  for (const FlagStore& store : batch.stores) {
    std::vector<std::string> rows;
    for (const ChangedMessage& message : store.messages) rows.push_back(message.row_id);
    take_back_flags(store.item, rows);
    row_ids.insert(row_ids.end(), rows.begin(), rows.end());
  }
  for (const ChangedMessage& message : batch.messages) row_ids.push_back(message.row_id);
  outcome.not_made.push_back(
      not_made_in_folder_text(folder_name_, row_ids.empty() ? "" : subject_of(row_ids.front()), error));
  if (is_move(batch.kind)) (void)remove_placeholders(db_, row_ids);
  outcome.rows_changed = true;
}

bool BatchPlay::folder_made_anew(const ChangeBatch& batch) const {
  // A server that does not say its UIDVALIDITY leaves nothing to check against.
  return batch.uid_validity != 0 && selected_validity_ != 0 && batch.uid_validity != selected_validity_;
}

void BatchPlay::look_up_anew(const ChangeBatch& batch, std::span<const ChangedMessage> messages) {
  if (!folder_made_anew(batch)) return;
  std::map<std::string, std::vector<std::string>> rows_of_id;  // Message-ID -> the rows bearing it
  for (const ChangedMessage& message : messages) {
    if (message.uid == kPlaceholderUid || looked_up_.contains(message.row_id)) continue;
    std::string header = message.message_id_hdr;
    if (header.empty()) {
      auto labels = message_labels(db_, message.row_id);
      if (!labels) {
        looked_up_[message.row_id] = {FoundAgain::Is::Unknown, 0, labels.error()};
        continue;
      }
      if (*labels && (*labels)->message_id_hdr) header = *(*labels)->message_id_hdr;
    }
    // A message without a Message-ID cannot be told from the others of the folder made anew.
    if (header.empty())
      looked_up_[message.row_id] = {FoundAgain::Is::Gone};
    else
      rows_of_id[header].push_back(message.row_id);
  }
  if (rows_of_id.empty()) return;
  // An id whose look-up went unanswered before is asked alone, after the others: asked with them, it would
  // end this session too before they are learnt.
  std::map<std::string, std::vector<std::string>> in_group;
  std::vector<std::map<std::string, std::vector<std::string>>> alone;
  for (auto& [id, rows] : rows_of_id) {
    switch (left_unasked_.contains(id) ? LookUpTurn::NotNow
                                       : look_up_turn(account_.id, batch.folder_id, id)) {
      case LookUpTurn::InGroup:
        in_group.emplace(id, std::move(rows));
        break;
      case LookUpTurn::Alone:
        alone.push_back({{id, std::move(rows)}});
        break;
      case LookUpTurn::NotNow:
        left_unasked_.insert(id);
        for (const std::string& row : rows)
          looked_up_[row] = {FoundAgain::Is::Unknown, 0, "la recherche precedente est restee sans reponse"};
        break;
    }
  }
  if (!in_group.empty()) look_up_ids(batch, in_group);
  for (const auto& one : alone) look_up_ids(batch, one);
}

void BatchPlay::look_up_ids(const ChangeBatch& batch,
                            const std::map<std::string, std::vector<std::string>>& ids) {
  std::vector<std::string> sought;
  for (const auto& [id, rows] : ids) sought.push_back(id);
  const MessageIdHits hits = look_up_message_ids(session_, sought, kStepLimit);
  for (const auto& [id, rows] : ids) {
    FoundAgain found{FoundAgain::Is::Unknown};
    if (const auto failed = hits.not_known.find(id); failed != hits.not_known.end()) {
      found.why = failed->second.text;
    } else {
      const std::vector<std::uint32_t>& uids = hits.uids.at(id);
      found.is = uids.empty() ? FoundAgain::Is::Gone : FoundAgain::Is::Several;
      if (uids.size() == 1) found = {FoundAgain::Is::There, uids.front()};
      note_look_up_answered(account_.id, batch.folder_id, id);
    }
    for (const std::string& row : rows) looked_up_[row] = found;
  }
  if (!hits.lost_on.empty()) note_look_ups_unanswered(account_.id, batch.folder_id, hits.lost_on);
  if (hits.not_known.size() < ids.size()) keep_learnt(batch);
}

// What the look-ups learnt is written at once: a session cut before the batch is played leaves the next
// one the messages found, not the look-ups to make again.
void BatchPlay::keep_learnt(const ChangeBatch& batch) const {
  LearntUids learnt;
  for (const auto& [row, found] : looked_up_) {
    if (found.is == FoundAgain::Is::There) learnt[row] = found.uid;
    if (found.is == FoundAgain::Is::Gone || found.is == FoundAgain::Is::Several) learnt[row] = std::nullopt;
  }
  // Not written, the look-ups are made again by the next session: nothing is lost.
  (void)rewrite_changes_found_again(db_, batch.seqs, batch.uid_validity, learnt, selected_validity_);
}

BatchPlay::FoundAgain BatchPlay::found_by_message_id(const ChangedMessage& message) {
  if (const auto known = looked_up_.find(message.row_id); known != looked_up_.end()) return known->second;
  return {};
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
  // The place of the row's last move made before the batch's changes: an earlier one's is no longer it.
  const auto learned = learned_.find(row_id);
  if (learned == learned_.end()) return std::nullopt;
  const auto after = learned->second.lower_bound(batch.seqs.front());
  if (after == learned->second.begin()) return std::nullopt;
  const ServerPlace& place = std::prev(after)->second;
  if (place.uid != 0 && place.mailbox == selected_ && same_validity(place.uid_validity)) return place.uid;
  return std::nullopt;
}

BatchPlay::Resolved BatchPlay::resolve(const ChangeBatch& batch, std::span<const ChangedMessage> messages) {
  Resolved resolved;
  look_up_anew(batch, messages);
  const bool same_folder = !folder_made_anew(batch);
  for (const ChangedMessage& message : messages) {
    std::optional<std::uint32_t> uid;
    if (message.uid != kPlaceholderUid && same_folder) {
      uid = message.uid;
    } else if (message.uid != kPlaceholderUid) {
      // The folder was made anew on the server: whatever holds the UID now is another message.
      const FoundAgain found = found_by_message_id(message);
      if (found.is == FoundAgain::Is::Unknown) resolved.unknown.push_back(message.row_id);
      if (found.is == FoundAgain::Is::Gone) resolved.not_found.push_back(message.row_id);
      if (found.is == FoundAgain::Is::Several) resolved.ambiguous.push_back(message.row_id);
      if (found.is == FoundAgain::Is::There) uid = found.uid;
    } else {
      uid = placed_uid(batch, message.row_id);
    }
    if (!uid) continue;
    resolved.uids.push_back(*uid);
    resolved.row_ids.push_back(message.row_id);
  }
  return resolved;
}

bool BatchPlay::settle_look_ups(const ChangeBatch& batch, const Resolved& resolved, BatchOutcome& outcome) {
  // A look-up that ended the session leaves nothing to play the rest on.
  if (!resolved.unknown.empty() && !session_.usable()) {
    outcome.lost = true;
    return false;
  }
  if (!resolved.not_found.empty())
    outcome.not_made.push_back(folder_made_anew_text(folder_name_, resolved.not_found.size()));
  for (const std::string& row_id : resolved.ambiguous)
    outcome.not_made.push_back(not_made_in_folder_text(
        folder_name_, subject_of(row_id),
        "le dossier a ete recree sur le serveur et plusieurs de ses messages portent ce Message-ID : aucun "
        "n'a ete modifie"));
  if (is_move(batch.kind)) {
    std::vector<std::string> not_moved = resolved.not_found;
    not_moved.insert(not_moved.end(), resolved.ambiguous.begin(), resolved.ambiguous.end());
    if (!not_moved.empty() && remove_placeholders(db_, not_moved)) outcome.rows_changed = true;
  }
  return true;
}

void BatchPlay::leave_unknown_waiting(const ChangeBatch& batch, BatchOutcome& outcome) {
  std::set<std::string> waiting;
  for (const auto& [row, found] : looked_up_) {
    if (found.is != FoundAgain::Is::Unknown) continue;
    waiting.insert(row);
    if (outcome.waiting_why.empty()) outcome.waiting_why = found.why;
  }
  if (waiting.empty()) return;
  auto left = narrow_changes_to_rows(db_, batch.seqs, waiting);
  if (!left) {
    // Left whole, the batch is played again: its flags set again, nothing lost.
    outcome.lost = true;
    return;
  }
  outcome.left_waiting = std::move(*left);
}

std::string BatchPlay::subject_of(const std::string& row_id) const {
  auto labels = message_labels(db_, row_id);
  if (!labels || !*labels) return {};
  return std::string(core::truncate_code_points((*labels)->subject, kSubjectShown));
}

void BatchPlay::refused(const std::string& error, const std::vector<std::string>& row_ids,
                        BatchOutcome& outcome) {
  if (!session_.usable()) {
    outcome.lost = true;
    outcome.waiting_why = error;
    return;
  }
  outcome.not_made.push_back(
      not_made_in_folder_text(folder_name_, row_ids.empty() ? "" : subject_of(row_ids.front()), error));
}

void BatchPlay::play_stores(const ChangeBatch& batch, BatchOutcome& outcome) {
  // Every message looked up at once, and found before any is changed.
  std::vector<ChangedMessage> every;
  for (const FlagStore& store : batch.stores)
    every.insert(every.end(), store.messages.begin(), store.messages.end());
  look_up_anew(batch, every);
  std::vector<Resolved> per_store;
  Resolved all;
  for (const FlagStore& store : batch.stores) {
    per_store.push_back(resolve(batch, store.messages));
    const Resolved& resolved = per_store.back();
    add_once(all.unknown, resolved.unknown);
    add_once(all.not_found, resolved.not_found);
    add_once(all.ambiguous, resolved.ambiguous);
  }
  if (!settle_look_ups(batch, all, outcome)) return;
  for (std::size_t i = 0; i < batch.stores.size(); ++i) {
    const Resolved& resolved = per_store[i];
    if (resolved.uids.empty()) continue;
    auto stored = store_flags_or_why(session_, resolved.uids, batch.stores[i].item);
    if (stored) continue;
    if (stored.error().outcome_unknown) {
      outcome.lost = true;
      outcome.waiting_why = stored.error().text;
      return;
    }
    refused(stored.error().text, resolved.row_ids, outcome);
    if (outcome.lost) return;
    // The window shows what the server holds.
    take_back_flags(batch.stores[i].item, resolved.row_ids);
    outcome.rows_changed = true;
  }
}

void BatchPlay::play_delete(const ChangeBatch& batch, BatchOutcome& outcome) {
  Resolved resolved = resolve(batch, batch.messages);
  if (!settle_look_ups(batch, resolved, outcome)) return;
  if (resolved.uids.empty()) return;
  auto marked = store_flags_or_why(session_, resolved.uids, kFlagDeleted);
  if (!marked && marked.error().outcome_unknown) {
    outcome.lost = true;
    outcome.waiting_why = marked.error().text;
    return;
  }
  if (!marked) return refused(marked.error().text, {}, outcome);
  expunge_if_supported(session_, resolved.uids);
}

}  // namespace zx::mail
