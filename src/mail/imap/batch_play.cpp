#include "mail/imap/batch_play.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "mail/imap/folder_refresh.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/passing_refusal.hpp"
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
constexpr std::size_t kKindShown = 40;
constexpr std::int64_t kRewriteReadAtOnce = 2000;

bool is_junk_or_trash(std::string_view kind) {
  return kind == "junk" || kind == "trash";
}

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

// The Message-ID the change kept for the message, else its row's.
std::string message_id_of(const MailDb& db, const ChangeBatch& batch, const std::string& row_id) {
  const auto kept = std::ranges::find(batch.messages, row_id, &ChangedMessage::row_id);
  if (kept != batch.messages.end() && !kept->message_id_hdr.empty()) return kept->message_id_hdr;
  auto labels = message_labels(db, row_id);
  return labels && *labels ? (*labels)->message_id_hdr.value_or("") : "";
}

void take_back_flags(const MailDb& db, std::string_view item, const std::vector<std::string>& ids) {
  const FlagChange change = flag_change_of(item);
  if (change.flag == "(\\Seen)") (void)set_messages_read(db, ids, !change.set);
  if (change.flag == "(\\Flagged)") (void)set_messages_starred(db, ids, !change.set);
}

}  // namespace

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
  return outcome;
}

bool BatchPlay::select(const ChangeBatch& batch, const std::string& remote_name, BatchOutcome& outcome) {
  if (selected_ == remote_name) return true;
  selected_.reset();
  auto selected = session_.select(remote_name, kStepLimit);
  if (selected) {
    selected_ = remote_name;
    selected_validity_ = selected->uid_validity.value_or(0);
    return true;
  }
  const ImapFault& fault = selected.error();
  if (!session_.usable() || outcome_unknown(fault)) {
    outcome.lost = true;
    return false;
  }
  // A folder the server still lists was refused for a while (a server busy, a folder held by another
  // client); one it no longer lists, another client deleted or renamed.
  if (fault.kind != ImapFault::Kind::Validate) {
    const std::optional<bool> listed = listed_on_server(remote_name);
    if (!listed || *listed) {
      outcome.lost = true;
      return false;
    }
  }
  take_back_unselectable(batch, fmt::format("le dossier n'est plus sur le serveur (SELECT : {})", fault.text),
                         outcome);
  return false;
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
    take_back_flags(db_, store.item, rows);
    row_ids.insert(row_ids.end(), rows.begin(), rows.end());
  }
  for (const ChangedMessage& message : batch.messages) row_ids.push_back(message.row_id);
  outcome.not_made.push_back(
      not_made_in_folder_text(folder_name_, row_ids.empty() ? "" : subject_of(row_ids.front()), error));
  if (is_move(batch.kind)) (void)remove_placeholders(db_, row_ids);
  outcome.rows_changed = true;
}

BatchPlay::FoundAgain BatchPlay::found_by_message_id(const ChangedMessage& message) {
  if (const auto known = looked_up_.find(message.row_id); known != looked_up_.end()) return known->second;
  std::string header = message.message_id_hdr;
  if (header.empty()) {
    auto labels = message_labels(db_, message.row_id);
    if (!labels) return {};  // the store unreadable for now: not known
    if (*labels && (*labels)->message_id_hdr) header = *(*labels)->message_id_hdr;
  }
  FoundAgain found{FoundAgain::Is::Gone};
  // A message without a Message-ID cannot be told from the others of the folder made anew.
  if (!header.empty()) {
    auto uids = uids_with_message_id(session_, header, kStepLimit);
    if (!uids) return {};
    if (uids->size() == 1) found = {FoundAgain::Is::There, uids->front()};
    if (uids->size() > 1) found = {FoundAgain::Is::Several};
  }
  looked_up_[message.row_id] = found;
  return found;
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
  // A server that does not say its UIDVALIDITY leaves nothing to check against.
  const bool same_folder =
      batch.uid_validity == 0 || selected_validity_ == 0 || batch.uid_validity == selected_validity_;
  for (const ChangedMessage& message : messages) {
    std::optional<std::uint32_t> uid;
    if (message.uid != kPlaceholderUid && same_folder) {
      uid = message.uid;
    } else if (message.uid != kPlaceholderUid) {
      // The folder was made anew on the server: whatever holds the UID now is another message.
      const FoundAgain found = found_by_message_id(message);
      if (found.is == FoundAgain::Is::Unknown) {
        resolved.unknown = true;
        return resolved;
      }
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
  if (resolved.unknown) {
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

std::string BatchPlay::subject_of(const std::string& row_id) const {
  auto labels = message_labels(db_, row_id);
  if (!labels || !*labels) return {};
  return std::string(core::truncate_code_points((*labels)->subject, kSubjectShown));
}

void BatchPlay::refused(const std::string& error, const std::vector<std::string>& row_ids,
                        BatchOutcome& outcome) {
  if (!session_.usable()) {
    outcome.lost = true;
    return;
  }
  outcome.not_made.push_back(
      not_made_in_folder_text(folder_name_, row_ids.empty() ? "" : subject_of(row_ids.front()), error));
}

void BatchPlay::play_stores(const ChangeBatch& batch, BatchOutcome& outcome) {
  // Every message found before any is changed: a look-up unanswered leaves the whole batch waiting.
  std::vector<Resolved> per_store;
  Resolved all;
  for (const FlagStore& store : batch.stores) {
    per_store.push_back(resolve(batch, store.messages));
    const Resolved& resolved = per_store.back();
    all.unknown = all.unknown || resolved.unknown;
    add_once(all.not_found, resolved.not_found);
    add_once(all.ambiguous, resolved.ambiguous);
    if (all.unknown) break;
  }
  if (!settle_look_ups(batch, all, outcome)) return;
  for (std::size_t i = 0; i < batch.stores.size(); ++i) {
    const Resolved& resolved = per_store[i];
    if (resolved.uids.empty()) continue;
    auto stored = store_flags_or_why(session_, resolved.uids, batch.stores[i].item);
    if (stored) continue;
    if (stored.error().outcome_unknown) {
      outcome.lost = true;
      return;
    }
    refused(stored.error().text, resolved.row_ids, outcome);
    if (outcome.lost) return;
    // The window shows what the server holds.
    take_back_flags(db_, batch.stores[i].item, resolved.row_ids);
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
    return;
  }
  if (!marked) return refused(marked.error().text, {}, outcome);
  expunge_if_supported(session_, resolved.uids);
}

void BatchPlay::play_move(const ChangeBatch& batch, BatchOutcome& outcome) {
  Resolved resolved = resolve(batch, batch.messages);
  if (!settle_look_ups(batch, resolved, outcome)) return;
  if (resolved.uids.empty()) return;
  if (batch.kind == "archive") (void)ensure_special_folder(session_, db_, account_.id, "archive");
  // A junk or trash folder may exist only locally; the inbox and the user's folders always exist.
  if (is_junk_or_trash(batch.kind)) create_and_subscribe(session_, batch.target);
  if (batch.move_sent) {
    resolved = look_for_moved(batch, resolved, outcome);
    if (outcome.lost || resolved.uids.empty()) return;
  } else if (!note_moves_sent(db_, batch.seqs)) {
    // Unnoted, a move whose answer is then lost would be sent again blindly: it waits for the store.
    outcome.lost = true;
    return;
  }
  auto moved = move_uids_or_why(session_, resolved.uids, batch.target);
  if (!moved) {
    // Noted as sent, the move is looked for in its source and target before it goes again.
    if (moved.error().outcome_unknown) {
      outcome.lost = true;
      return;
    }
    folder_name_ = fmt::format("{} » vers « {}", folder_name_, batch.target);
    refused(moved.error().text, resolved.row_ids, outcome);
    if (outcome.lost) return;
    take_back_refused(resolved, batch, outcome);
    return;
  }
  place_moved(*moved, resolved, batch, outcome);
}

BatchPlay::Resolved BatchPlay::look_for_moved(const ChangeBatch& batch, const Resolved& resolved,
                                              BatchOutcome& outcome) {
  const std::string source = selected_.value_or("");
  std::set<std::uint32_t> in_source;
  for (const std::string& set : uid_set_chunks(resolved.uids)) {
    auto held = session_.uid_search(fmt::format("UID {}", set), kStepLimit);
    if (!held) {
      outcome.lost = true;
      return {};
    }
    in_source.insert(held->begin(), held->end());
  }
  Resolved still;
  Resolved gone;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i) {
    Resolved& side = in_source.contains(resolved.uids[i]) ? still : gone;
    side.uids.push_back(resolved.uids[i]);
    side.row_ids.push_back(resolved.row_ids[i]);
  }
  if (!gone.uids.empty() && !find_in_target(batch, gone, outcome)) return {};
  // The source not opened again: the batch waits (those found stay found), or is taken back as the folder
  // gone from the server.
  if (still.uids.empty() || select(batch, source, outcome)) return still;
  return {};
}

bool BatchPlay::find_in_target(const ChangeBatch& batch, const Resolved& gone, BatchOutcome& outcome) {
  selected_.reset();
  auto target = session_.select(batch.target, kStepLimit);
  if (!target && (!session_.usable() || outcome_unknown(target.error()))) {
    outcome.lost = true;
    return false;
  }
  // A target the server refuses to open holds nothing the move could have put there.
  CopiedUids placed;
  if (target) {
    selected_ = batch.target;
    selected_validity_ = target->uid_validity.value_or(0);
    placed.uid_validity = selected_validity_;
  }
  Resolved found;
  std::vector<std::string> absent;
  for (std::size_t i = 0; i < gone.uids.size(); ++i) {
    const std::string header = message_id_of(db_, batch, gone.row_ids[i]);
    std::vector<std::uint32_t> hits;
    if (target && !header.empty()) {
      auto looked = uids_with_message_id(session_, header, kStepLimit);
      if (!looked) {
        outcome.lost = true;
        return false;
      }
      hits = std::move(*looked);
    }
    if (hits.empty()) {
      absent.push_back(gone.row_ids[i]);
      continue;
    }
    // Of copies alike, the move made the newest.
    placed.pairs.push_back({gone.uids[i], std::ranges::max(hits)});
    found.uids.push_back(gone.uids[i]);
    found.row_ids.push_back(gone.row_ids[i]);
  }
  if (!found.uids.empty()) place_moved(placed, found, batch, outcome);
  // Neither where it was nor where it went: another client moved or deleted it meanwhile.
  for (const std::string& row : absent)
    outcome.not_made.push_back(
        not_made_in_folder_text(fmt::format("{} » vers « {}", folder_name_, batch.target), subject_of(row),
                                "message introuvable sur le serveur"));
  if (!absent.empty() && remove_placeholders(db_, absent)) outcome.rows_changed = true;
  return true;
}

void BatchPlay::place_moved(const CopiedUids& moved, const Resolved& resolved, const ChangeBatch& batch,
                            BatchOutcome& outcome) {
  std::map<std::uint32_t, std::string> row_of_uid;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i)
    row_of_uid.try_emplace(resolved.uids[i], resolved.row_ids[i]);
  Found found{"", moved.uid_validity, {}, false};
  for (const CopiedUid& pair : moved.pairs) {
    const auto row = row_of_uid.find(pair.source_uid);
    if (row != row_of_uid.end()) found.uid_of_row[row->second] = pair.target_uid;
  }
  for (const std::string& row : resolved.row_ids) {
    const auto uid = found.uid_of_row.find(row);
    learned_[row][batch.seqs.back()] = {batch.target, moved.uid_validity,
                                        uid == found.uid_of_row.end() ? 0 : uid->second};
  }
  const std::set<std::string> moving_on =
      found.uid_of_row.empty() ? std::set<std::string>{} : rewrite_later(batch, found, outcome);
  // A row moved on since is where its next move puts it: that move's answer places it.
  std::vector<ServerPlacement> placements;
  for (const auto& [row, uid] : found.uid_of_row)
    if (!moving_on.contains(row)) placements.push_back({row, moved.uid_validity, uid});
  // A failure to store them only means the next synchronisation matches the messages as it would
  // without them.
  (void)place_moved_messages(db_, batch.target, placements);
  // A server with UIDPLUS names every message it moved: one it did not name was not in the folder any
  // more (another client moved or deleted it), and the folder that holds it lists it.
  if (session_.has_capability("UIDPLUS")) {
    std::vector<std::string> not_moved;
    for (const std::string& id : resolved.row_ids)
      if (!found.uid_of_row.contains(id)) not_moved.push_back(id);
    if (!not_moved.empty() && remove_placeholders(db_, not_moved)) outcome.rows_changed = true;
  }
}

void BatchPlay::take_back_refused(const Resolved& resolved, const ChangeBatch& batch, BatchOutcome& outcome) {
  Found found{batch.folder_id, selected_validity_, {}, true};
  for (std::size_t i = 0; i < resolved.uids.size(); ++i)
    found.uid_of_row[resolved.row_ids[i]] = resolved.uids[i];
  const std::set<std::string> moving_on = rewrite_later(batch, found, outcome);
  // The server keeps them where they were: so does the window, unless the user moved them on since.
  std::vector<ImapMessageRef> former;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i)
    if (!moving_on.contains(resolved.row_ids[i]))
      former.push_back(
          {account_.id, batch.folder_id, resolved.uids[i], resolved.row_ids[i], selected_validity_});
  (void)take_back_moves(db_, former);
  outcome.rows_changed = true;
}

std::set<std::string> BatchPlay::rewrite_later(const ChangeBatch& batch, const Found& found,
                                               BatchOutcome& outcome) {
  std::set<std::string> moving_on;
  // Read again: a change written down since the player read the record may name these rows.
  auto waiting = waiting_folder_changes(db_, account_.id, kRewriteReadAtOnce);
  if (!waiting) return moving_on;
  std::span<const WaitingServerChange> later(*waiting);
  while (!later.empty() && later.front().seq <= batch.seqs.back()) later = later.subspan(1);
  std::map<std::string, std::string> remote_names;  // folder id -> its remote name
  const auto remote_name = [&](const std::string& folder_id) -> const std::string& {
    auto [known, fresh] = remote_names.try_emplace(folder_id);
    if (fresh) {
      auto folder = get_folder(db_, folder_id);
      if (folder && *folder) known->second = (*folder)->remote_name;
    }
    return known->second;
  };
  const std::string source = remote_name(batch.folder_id);
  // Each row's changes were made in the move's target until its next move; after a refused move that
  // brought it back to its source, in the source.
  std::map<std::string, std::string> made_in;
  for (const auto& [row, uid] : found.uid_of_row) made_in[row] = batch.target;
  for (const WaitingServerChange& change : later) {
    if (made_in.empty()) break;
    if (!change.folder_id) continue;
    const std::string& folder = remote_name(*change.folder_id);
    std::vector<std::uint32_t> uids = change.uids;
    std::vector<std::string> named;
    std::size_t others = 0;
    for (std::size_t i = 0; i < uids.size() && i < change.row_ids.size(); ++i) {
      const auto at = made_in.find(change.row_ids[i]);
      if (at == made_in.end() || at->second != folder || uids[i] != kPlaceholderUid) {
        ++others;
        continue;
      }
      uids[i] = found.uid_of_row.at(change.row_ids[i]);
      named.push_back(change.row_ids[i]);
    }
    if (named.empty()) continue;
    const bool a_move = change.kind != kWaitingFlags;
    bool rewritten = false;
    if (!found.refused || folder == source) {
      rewritten = rewrite_waiting_change_uids(db_, change.seq, uids, found.uid_validity).has_value();
    } else if (others > 0) {
      // Made on these and on messages the target does hold: one change cannot name both folders. A flag
      // is taken back on these, which still follow; a move leaves them where the server kept them.
      if (a_move) {
        for (const std::string& row : named) made_in.erase(row);
      } else {
        take_back_flags(db_, change.target, named);
        outcome.rows_changed = true;
      }
      continue;
    } else if (a_move && change.target == source) {
      // Brought back where the server kept them: nothing to move.
      rewritten = forget_waiting_server_change(db_, change.seq).has_value();
      for (const std::string& row : named) made_in[row] = source;
      outcome.rewrote_later = outcome.rewrote_later || rewritten;
      continue;
    } else {
      rewritten = rewrite_waiting_change_folder(db_, change.seq, found.folder_id, uids, found.uid_validity)
                      .has_value();
    }
    outcome.rewrote_later = outcome.rewrote_later || rewritten;
    if (!a_move) continue;
    for (const std::string& row : named) {
      moving_on.insert(row);
      made_in.erase(row);
    }
  }
  return moving_on;
}

}  // namespace zx::mail
