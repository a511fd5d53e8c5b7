// The moves of a batch: sent once noted in the journal, looked for again when their answer was lost,
// their messages placed where each move's own answer put them, and what follows a refused one played
// where the server kept the message.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "mail/changes/batch_play.hpp"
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

constexpr std::int64_t kRewriteReadAtOnce = 2000;

bool is_junk_or_trash(std::string_view kind) {
  return kind == "junk" || kind == "trash";
}

// The Message-ID the change kept for the message, else its row's.
std::string message_id_of(const MailDb& db, const ChangeBatch& batch, const std::string& row_id) {
  const auto kept = std::ranges::find(batch.messages, row_id, &ChangedMessage::row_id);
  if (kept != batch.messages.end() && !kept->message_id_hdr.empty()) return kept->message_id_hdr;
  auto labels = message_labels(db, row_id);
  return labels && *labels ? (*labels)->message_id_hdr.value_or("") : "";
}

// The messages of `resolved` before `count`, and the others.
template <class Messages>
std::pair<Messages, Messages> split_at(const Messages& resolved, std::size_t count) {
  std::pair<Messages, Messages> parts;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i) {
    Messages& side = i < count ? parts.first : parts.second;
    side.uids.push_back(resolved.uids[i]);
    side.row_ids.push_back(resolved.row_ids[i]);
  }
  return parts;
}

// The messages of `resolved` the server named (or not) in its answer.
template <class Messages>
Messages by_naming(const CopiedUids& moved, const Messages& resolved, bool was_named) {
  std::set<std::uint32_t> sources;
  for (const CopiedUid& pair : moved.pairs) sources.insert(pair.source_uid);
  Messages out;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i) {
    if (sources.contains(resolved.uids[i]) != was_named) continue;
    out.uids.push_back(resolved.uids[i]);
    out.row_ids.push_back(resolved.row_ids[i]);
  }
  return out;
}

}  // namespace

void BatchPlay::play_move(const ChangeBatch& batch, BatchOutcome& outcome) {
  Resolved resolved = resolve(batch, batch.messages);
  if (!settle_look_ups(batch, resolved, outcome)) return;
  if (resolved.uids.empty()) return;
  if (batch.kind == "archive") (void)ensure_special_folder(session_, db_, account_.id, "archive");
  // A junk or trash folder may exist only locally; the inbox and the user's folders always exist.
  if (is_junk_or_trash(batch.kind)) create_and_subscribe(session_, batch.target);
  if (batch.move_sent) {
    if (!session_.has_capability("UIDPLUS")) resolved = place_copies_made(batch, resolved, outcome);
    if (outcome.lost || resolved.uids.empty()) return;
    resolved = look_for_moved(batch, resolved, outcome);
    if (outcome.lost || resolved.uids.empty()) return;
  } else if (!note_moves_sent(db_, batch.seqs)) {
    // Unnoted, a move whose answer is then lost would be sent again blindly: it waits for the store.
    outcome.lost = true;
    return;
  }
  const std::uint32_t source_validity = selected_validity_;
  MovedInParts moved = move_uids_or_why(session_, resolved.uids, batch.target);
  auto [taken, rest] = split_at(resolved, moved.taken);
  const bool rest_waits = moved.failure && (moved.failure->outcome_unknown || !session_.usable());
  if (!place_taken(batch, std::move(moved.moved), taken, rest, rest_waits, outcome) || !moved.failure) {
    if (outcome.lost && moved.failure)
      outcome.waiting_why = fmt::format("deplacement vers « {} » : {}", batch.target, moved.failure->text);
    return;
  }
  folder_name_ = fmt::format("{} » vers « {}", folder_name_, batch.target);
  refused(moved.failure->text, rest.row_ids, outcome);
  if (outcome.lost) return;
  take_back_refused(rest, batch, source_validity, outcome);
}

bool BatchPlay::place_taken(const ChangeBatch& batch, CopiedUids placed, const Resolved& taken,
                            const Resolved& rest, bool rest_waits, BatchOutcome& outcome) {
  // A server without UIDPLUS moves without saying where: its messages are found where they went before
  // what follows them is played.
  NotPlaced not_placed;
  if (!session_.has_capability("UIDPLUS")) {
    const Resolved unnamed = by_naming(placed, taken, false);
    if (!unnamed.uids.empty()) not_placed = find_in_target_by_message_id(batch, unnamed, placed);
  }
  if (rest_waits || !not_placed.unknown.empty()) {
    // Noted as sent, what is not placed yet is looked for in its source and target before it goes again;
    // what is placed is forgotten.
    place_moved(placed, by_naming(placed, taken, true), batch, outcome);
    std::set<std::string> waiting(rest.row_ids.begin(), rest.row_ids.end());
    for (const std::string& row : by_naming(placed, taken, false).row_ids) waiting.insert(row);
    (void)keep_waiting_for_rows(db_, batch.seqs, waiting);
    outcome.lost = true;
    return false;
  }
  if (!taken.uids.empty()) place_moved(placed, taken, batch, outcome);
  if (!not_placed.not_once.empty()) tell_what_follows_unplaced(batch, not_placed.not_once, outcome);
  return true;
}

BatchPlay::Resolved BatchPlay::place_copies_made(const ChangeBatch& batch, const Resolved& resolved,
                                                 BatchOutcome& outcome) {
  const std::string source = selected_.value_or("");
  std::set<std::uint32_t> marked;
  for (const std::string& set : uid_set_chunks(resolved.uids)) {
    auto found = session_.uid_search(fmt::format("UID {} DELETED", set), kStepLimit);
    if (!found) {
      outcome.lost = true;
      return {};
    }
    marked.insert(found->begin(), found->end());
  }
  Resolved copied;
  Resolved others;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i) {
    Resolved& side = marked.contains(resolved.uids[i]) ? copied : others;
    side.uids.push_back(resolved.uids[i]);
    side.row_ids.push_back(resolved.row_ids[i]);
  }
  if (copied.uids.empty()) return others;
  if (!place_taken(batch, {}, copied, others, false, outcome)) return {};
  // The source opened again for the others; not opened, the batch waits or is taken back as the folder
  // gone from the server.
  if (others.uids.empty() || select(batch, source, outcome)) return others;
  return {};
}

BatchPlay::NotPlaced BatchPlay::find_in_target_by_message_id(const ChangeBatch& batch,
                                                             const Resolved& unnamed, CopiedUids& placed) {
  NotPlaced not_placed;
  // A message without a Message-ID cannot be told from the others there.
  Resolved sought;
  std::vector<std::string> headers;
  for (std::size_t i = 0; i < unnamed.uids.size(); ++i) {
    std::string header = message_id_of(db_, batch, unnamed.row_ids[i]);
    if (header.empty()) {
      not_placed.not_once.push_back(unnamed.row_ids[i]);
      continue;
    }
    sought.uids.push_back(unnamed.uids[i]);
    sought.row_ids.push_back(unnamed.row_ids[i]);
    headers.push_back(std::move(header));
  }
  if (sought.uids.empty()) return not_placed;
  selected_.reset();
  auto target = session_.select(batch.target, kStepLimit);
  if (!target) {
    // Just moved into, the folder is there: a refusal to open it is not the server's last word.
    not_placed.unknown = sought.row_ids;
    return not_placed;
  }
  selected_ = batch.target;
  selected_validity_ = target->uid_validity.value_or(0);
  placed.uid_validity = selected_validity_;
  const MessageIdHits found = look_up_message_ids(session_, headers, kStepLimit);
  for (std::size_t i = 0; i < sought.uids.size(); ++i) {
    const auto hits = found.uids.find(headers[i]);
    if (hits == found.uids.end()) {
      not_placed.unknown.push_back(sought.row_ids[i]);
      continue;
    }
    // Another copy with its Message-ID may be any of several: none is taken for it.
    if (hits->second.size() == 1)
      placed.pairs.push_back({sought.uids[i], hits->second.front()});
    else
      not_placed.not_once.push_back(sought.row_ids[i]);
  }
  return not_placed;
}

void BatchPlay::tell_what_follows_unplaced(const ChangeBatch& batch, const std::vector<std::string>& rows,
                                           BatchOutcome& outcome) {
  // Those after the batch only: changes parked before it may fill a whole reading.
  auto waiting = waiting_folder_changes(db_, account_.id, kRewriteReadAtOnce, batch.seqs.back());
  if (!waiting) return;
  const std::set<std::string> unplaced(rows.begin(), rows.end());
  // A flag changed twice goes back to what it was before the first change.
  std::set<std::pair<std::string, std::string>> flags_taken_back;  // (row, flag)
  for (const WaitingServerChange& change : *waiting) {
    if (change.seq <= batch.seqs.back()) continue;
    const std::string flag = change.kind == kWaitingFlags ? flag_change_of(change.target).flag : "";
    std::vector<std::string> named;
    for (std::size_t i = 0; i < change.row_ids.size() && i < change.uids.size(); ++i)
      if (change.uids[i] == kPlaceholderUid && unplaced.contains(change.row_ids[i]))
        named.push_back(change.row_ids[i]);
    if (named.empty()) continue;
    outcome.not_made.push_back(not_made_in_folder_text(
        batch.target, subject_of(named.front()),
        "message deplace sans que le serveur dise ou, introuvable une seule fois dans ce dossier : "
        "modification non envoyee"));
    outcome.rows_changed = true;
    // The window shows what the server holds: a flag it never got, or the message where the move put it
    // (that folder's synchronisation lists it).
    if (change.kind != kWaitingFlags) {
      (void)remove_placeholders(db_, named);
      continue;
    }
    std::erase_if(named, [&](const std::string& row) {
      return !flags_taken_back.insert({row, flag}).second;
    });
    take_back_flags(change.target, named);
  }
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
  // A server without MOVE is moved to by a copy, then a deletion: a lost answer may have left the message
  // in both folders, and copied again it would be listed twice. With MOVE, one still in the source was not
  // moved, and a message of the target with its Message-ID is another copy.
  const bool by_copy =
      !still.uids.empty() && session_.load_capabilities(kStepLimit) && !session_.has_capability("MOVE");
  if (gone.uids.empty() && !by_copy) return still;
  std::vector<std::string> sought = gone.row_ids;
  if (by_copy) sought.insert(sought.end(), still.row_ids.begin(), still.row_ids.end());
  const std::optional<InTarget> in_target = find_in_target(batch, sought, outcome);
  if (!in_target) return {};
  settle_gone(batch, gone, *in_target, outcome);
  // Of those still in the source, one found once in the target was copied there: the copy is the move's.
  Resolved copied;
  Resolved to_move;
  CopiedUids copies{in_target->uid_validity, {}};
  for (std::size_t i = 0; i < still.uids.size(); ++i) {
    const std::size_t at = gone.uids.size() + i;
    const bool found = by_copy && in_target->hits[at].size() == 1;
    Resolved& side = found ? copied : to_move;
    side.uids.push_back(still.uids[i]);
    side.row_ids.push_back(still.row_ids[i]);
    if (found) copies.pairs.push_back({still.uids[i], in_target->hits[at].front()});
  }
  // The source not opened again: the batch waits (those found stay found), or is taken back as the folder
  // gone from the server.
  if (still.uids.empty() || !select(batch, source, outcome)) return {};
  if (!copied.uids.empty() && !finish_copied(batch, copied, copies, outcome)) return {};
  return to_move;
}

std::optional<BatchPlay::InTarget> BatchPlay::find_in_target(const ChangeBatch& batch,
                                                             std::span<const std::string> row_ids,
                                                             BatchOutcome& outcome) {
  std::string why;
  const ImapAnswer opened = open(batch.target, why);
  if (opened == ImapAnswer::NotKnown) {
    outcome.lost = true;
    return std::nullopt;
  }
  // A target the server no longer lists holds nothing the move could have put there.
  InTarget in_target;
  in_target.listed = opened == ImapAnswer::Done;
  in_target.uid_validity = selected_validity_;
  for (const std::string& row : row_ids) {
    in_target.headers.push_back(message_id_of(db_, batch, row));
    std::vector<std::uint32_t>& hits = in_target.hits.emplace_back();
    if (!in_target.listed || in_target.headers.back().empty()) continue;
    auto looked = uids_with_message_id(session_, in_target.headers.back(), kStepLimit);
    if (!looked) {
      outcome.lost = true;
      return std::nullopt;
    }
    hits = std::move(*looked);
  }
  return in_target;
}

void BatchPlay::settle_gone(const ChangeBatch& batch, const Resolved& gone, const InTarget& in_target,
                            BatchOutcome& outcome) {
  const std::string where = fmt::format("{} » vers « {}", folder_name_, batch.target);
  CopiedUids placed{in_target.uid_validity, {}};
  Resolved found;
  std::vector<std::string> unplaced;
  for (std::size_t i = 0; i < gone.uids.size(); ++i) {
    const std::vector<std::uint32_t>& hits = in_target.hits[i];
    if (hits.size() == 1) {
      placed.pairs.push_back({gone.uids[i], hits.front()});
      found.uids.push_back(gone.uids[i]);
      found.row_ids.push_back(gone.row_ids[i]);
      continue;
    }
    // Several copies alike: the move's cannot be told from another client's, and none is changed. No
    // Message-ID: the target cannot be searched for it, and the move may well have been made. Neither
    // where it was nor where it went: another client moved or deleted it meanwhile. The target's pass
    // lists what the server holds there.
    std::string why = "message introuvable sur le serveur";
    if (hits.size() > 1)
      why = fmt::format(
          "le deplacement a peut-etre ete fait, mais plusieurs messages de « {} » portent son Message-ID : "
          "aucun n'a ete modifie, et les modifications faites ensuite sur ce message ne l'ont pas ete",
          batch.target);
    else if (in_target.listed && in_target.headers[i].empty())
      why =
          "message sans Message-ID : le deplacement a peut-etre ete fait ; les modifications faites ensuite "
          "sur ce message n'ont pas pu l'etre";
    outcome.not_made.push_back(not_made_in_folder_text(where, subject_of(gone.row_ids[i]), why));
    unplaced.push_back(gone.row_ids[i]);
  }
  if (!found.uids.empty()) place_moved(placed, found, batch, outcome);
  if (!unplaced.empty() && remove_placeholders(db_, unplaced)) outcome.rows_changed = true;
}

bool BatchPlay::finish_copied(const ChangeBatch& batch, const Resolved& copied, const CopiedUids& copies,
                              BatchOutcome& outcome) {
  auto marked = store_flags_or_why(session_, copied.uids, kFlagDeleted);
  if (!marked && marked.error().outcome_unknown) {
    outcome.lost = true;
    return false;
  }
  // Refused, the source keeps its message beside the copy: its pass lists it there again.
  if (!marked) {
    refused(marked.error().text, copied.row_ids, outcome);
    if (outcome.lost) return false;
  } else {
    expunge_if_supported(session_, copied.uids);
  }
  place_moved(copies, copied, batch, outcome);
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

void BatchPlay::take_back_refused(const Resolved& resolved, const ChangeBatch& batch,
                                  std::uint32_t source_validity, BatchOutcome& outcome) {
  Found found{batch.folder_id, source_validity, {}, true};
  for (std::size_t i = 0; i < resolved.uids.size(); ++i)
    found.uid_of_row[resolved.row_ids[i]] = resolved.uids[i];
  const std::set<std::string> moving_on = rewrite_later(batch, found, outcome);
  // The server keeps them where they were: so does the window, unless the user moved them on since.
  std::vector<ImapMessageRef> former;
  for (std::size_t i = 0; i < resolved.uids.size(); ++i)
    if (!moving_on.contains(resolved.row_ids[i]))
      former.push_back(
          {account_.id, batch.folder_id, resolved.uids[i], resolved.row_ids[i], source_validity});
  (void)take_back_moves(db_, former);
  outcome.rows_changed = true;
}

std::set<std::string> BatchPlay::rewrite_later(const ChangeBatch& batch, const Found& found,
                                               BatchOutcome& outcome) {
  std::set<std::string> moving_on;
  // Read again: a change written down since the player read the record may name these rows. Only those
  // after the batch: changes parked before it may fill a whole reading.
  auto waiting = waiting_folder_changes(db_, account_.id, kRewriteReadAtOnce, batch.seqs.back());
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
        take_back_flags(change.target, named);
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
