// The moves of a batch: each sent once noted in the journal with its target's UIDNEXT, looked for again
// when its answer was lost, its messages placed where the move's own answer put them, and what follows a
// refused one played where the server kept the message.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

#include "mail/changes/batch_play.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_dates.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/passing_refusal.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_due.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/played_moves.hpp"

namespace zx::mail {
namespace {

constexpr std::int64_t kRewriteReadAtOnce = 2000;

bool is_junk_or_trash(std::string_view kind) {
  return kind == "junk" || kind == "trash";
}

std::vector<JournalSpot> spots_of(const std::vector<const ChangedMessage*>& messages) {
  std::vector<JournalSpot> spots;
  for (const ChangedMessage* message : messages)
    spots.insert(spots.end(), message->spots.begin(), message->spots.end());
  return spots;
}

// A copy is the move's own only when the server put it there after the move was sent: at or above the
// target's UIDNEXT read before. Without that mark (a move an older build sent), a message of the source is
// never taken for copied, while one gone from it is placed on a single hit as before.
std::vector<std::uint32_t> ours(const std::vector<std::uint32_t>& hits, std::uint32_t uid_next) {
  std::vector<std::uint32_t> kept;
  for (const std::uint32_t uid : hits)
    if (uid >= uid_next) kept.push_back(uid);
  return kept;
}

}  // namespace

void BatchPlay::play_move(const ChangeBatch& batch, BatchOutcome& outcome) {
  const std::vector<const ChangedMessage*> messages = pointers_to_messages(batch);
  find_again(batch, messages);
  const Named named = name(batch, messages, outcome);
  if (named.empty() || outcome.lost) return;
  Named to_send, sent, copied, expunge_left;
  for (std::size_t i = 0; i < named.uids.size(); ++i) {
    const ChangedMessage& message = *named.messages[i];
    Named& side = message.known == MessageKnown::SentNotKnown  ? sent
                  : message.known == MessageKnown::Copied      ? copied
                  : message.known == MessageKnown::ExpungeLeft ? expunge_left
                                                               : to_send;
    side.add(named.uids[i], message);
  }
  const std::string source = selected_.value_or("");
  if (!copied.empty()) finish_copied(batch, copied, outcome);
  if (!expunge_left.empty() && !outcome.lost) (void)expunge_deleted(expunge_left, outcome);
  if (!sent.empty() && !outcome.lost) {
    const Named again = look_for_moved(batch, sent, outcome);
    for (std::size_t i = 0; i < again.uids.size(); ++i) to_send.add(again.uids[i], *again.messages[i]);
  }
  if (to_send.empty() || outcome.lost) return;
  // The source opened again after a look in the target; not opened, the rest waits.
  if (!select(batch, source, outcome)) return;
  send_move(batch, to_send, outcome);
}

void BatchPlay::send_move(const ChangeBatch& batch, const Named& named, BatchOutcome& outcome) {
  if (batch.kind == "archive") (void)ensure_special_folder(session_, db_, account_.id, "archive");
  // A junk or trash folder may exist only locally; the inbox and the user's folders always exist.
  if (is_junk_or_trash(batch.kind)) create_and_subscribe(session_, batch.target);
  // Unnoted, a move whose answer is then lost would be sent again blindly: it waits for the store. A message
  // its move here did not place (a server without UIDPLUS) is noted by the UID its look-up found: after a
  // lost answer it is looked for by that UID, and in the target, like any other.
  const std::vector<JournalSpot> spots = spots_of(named.messages);
  std::vector<JournalPlace> found_here;
  for (std::size_t i = 0; i < named.uids.size(); ++i)
    if (named.messages[i]->uid == kPlaceholderUid)
      for (const JournalSpot& spot : named.messages[i]->spots) found_here.push_back({spot, named.uids[i]});
  if (!name_journal_messages(db_, found_here, selected_validity_) || !note_moves_sent(db_, spots)) {
    outcome.lost = true;
    return;
  }
  const std::uint32_t source_validity = selected_validity_;
  // The mark helps to recognise a copy after a lost answer; it never holds the move back: unheard (a STATUS
  // refused, or without UIDNEXT), the move goes without it. Unnoted, it is as unheard.
  std::uint32_t heard_mark = 0;
  MovedInParts moved = move_uids_or_why(session_, named.uids, batch.target, [&](std::uint32_t uid_next) {
    heard_mark = uid_next;
    (void)note_moves_marked(db_, spots, uid_next);
  });
  Named taken, failed, unsent;
  for (std::size_t i = 0; i < named.uids.size(); ++i)
    (i < moved.taken                         ? taken
     : i < moved.taken + moved.in_failed_set ? failed
                                             : unsent)
        .add(named.uids[i], *named.messages[i]);
  if (!taken.empty()) place_moved(batch, taken, moved.moved, outcome, true, heard_mark);
  if (!moved.failure) return;
  const ChangeNotMade& failure = *moved.failure;
  const bool not_known = failure.outcome_unknown || !session_.usable();
  // Past its copy, a set's messages are in the target too: placed there when the source's part may still be
  // made (or only its expunge is left); a marking refused for good leaves the source's message where it was,
  // listed there, and the copy to the target's pass.
  if (failure.step == ChangeStep::Expunge || (failure.step == ChangeStep::MarkDeleted && not_known))
    place_copies(batch, failed, moved.copied, failure.step, outcome, heard_mark);
  const std::string why = fmt::format("deplacement vers « {} » : {}", batch.target, failure.text);
  if (not_known) return waits(why, outcome);
  Named refused_moves = failure.step == ChangeStep::Expunge ? Named{} : failed;
  if (failure.step == ChangeStep::Expunge && !failed.empty()) {
    // The copies are made and the source's messages marked deleted: gone for every client but one that
    // expunges.
    told_in_move(batch, failed.messages, fmt::format("{} ; le message reste marque supprime", failure.text),
                 outcome);
    done(failed, outcome);
  }
  // The sets after it were not sent: the server would refuse them as it did this one.
  for (std::size_t i = 0; i < unsent.uids.size(); ++i) refused_moves.add(unsent.uids[i], *unsent.messages[i]);
  if (refused_moves.empty()) return;
  told_in_move(batch, refused_moves.messages, failure.text, outcome);
  if (outcome.lost) return;
  take_back_refused(batch, refused_moves, source_validity, outcome);
  done(refused_moves, outcome);
}

void BatchPlay::told_in_move(const ChangeBatch& batch, const std::vector<const ChangedMessage*>& messages,
                             const std::string& error, BatchOutcome& outcome) {
  const std::string folder = folder_name_;
  folder_name_ = fmt::format("{} » vers « {}", folder_name_, batch.target);
  std::vector<std::string> rows;
  for (const ChangedMessage* message : messages) rows.push_back(message->row_id);
  refused(error, rows, outcome);
  folder_name_ = folder;
}

void BatchPlay::place_copies(const ChangeBatch& batch, const Named& copied, const CopiedUids& copies,
                             ChangeStep failed_on, BatchOutcome& outcome, std::uint32_t heard_mark) {
  place_moved(batch, copied, copies, outcome, false, heard_mark);
  const MessageKnown left =
      failed_on == ChangeStep::Expunge ? MessageKnown::ExpungeLeft : MessageKnown::Copied;
  std::map<std::uint32_t, std::uint32_t> copy_of;
  for (const CopiedUid& pair : copies.pairs) copy_of[pair.source_uid] = pair.target_uid;
  for (std::size_t i = 0; i < copied.uids.size(); ++i) {
    const auto copy = copy_of.find(copied.uids[i]);
    (void)note_messages_known(db_, copied.messages[i]->spots, left, copy == copy_of.end() ? 0 : copy->second);
  }
}

bool BatchPlay::same_message(const Fingerprint& there, const MessageSizeAndDate& kept) {
  return static_cast<std::int64_t>(there.size) == kept.size_bytes &&
         parse_internal_date(there.internal_date) == std::optional<std::int64_t>(kept.received_at);
}

std::optional<BatchPlay::Fingerprints> BatchPlay::fingerprints(std::span<const std::uint32_t> uids,
                                                               BatchOutcome& outcome) {
  Fingerprints found;
  for (const std::string& set : uid_set_chunks(uids)) {
    // A whole exchange: a FETCH refused must not read as messages gone.
    auto command = ImapCommandWriter("UID FETCH").raw(set).raw("(UID INTERNALDATE RFC822.SIZE)").finish();
    if (!command) return std::nullopt;
    auto fetched = session_.run(*command, kStepLimit);
    if (!fetched) {
      waits(fetched.error().text, outcome);
      return std::nullopt;
    }
    for (const ImapResponse& response : fetched->untagged)
      if (const auto* fetch = std::get_if<ImapFetch>(&response); fetch && fetch->uid)
        found[*fetch->uid] = {fetch->rfc822_size.value_or(0), fetch->internal_date.value_or("")};
  }
  return found;
}

BatchPlay::Named BatchPlay::look_for_moved(const ChangeBatch& batch, const Named& sent,
                                           BatchOutcome& outcome) {
  // One its folder made anew no longer holds is not asked by the UID it had there, which names nothing now.
  std::vector<std::uint32_t> asked;
  for (std::size_t i = 0; i < sent.uids.size(); ++i)
    if (!gone_from_folder_made_anew(batch, *sent.messages[i])) asked.push_back(sent.uids[i]);
  const std::optional<Fingerprints> in_source = fingerprints(asked, outcome);
  if (!in_source) return {};
  Named still, gone;
  for (std::size_t i = 0; i < sent.uids.size(); ++i)
    (in_source->contains(sent.uids[i]) ? still : gone).add(sent.uids[i], *sent.messages[i]);
  // A server without MOVE is moved to by a copy, then a deletion: a lost answer may have left the message
  // in both folders, and copied again it would be listed twice. With MOVE, one still in the source was not
  // moved.
  const bool by_copy =
      !still.empty() && session_.load_capabilities(kStepLimit) && !session_.has_capability("MOVE");
  if (gone.empty() && !by_copy) return still;
  std::map<const ChangedMessage*, std::uint32_t> uid_of;
  for (std::size_t i = 0; i < sent.uids.size(); ++i) uid_of[sent.messages[i]] = sent.uids[i];
  std::set<const ChangedMessage*> was_gone(gone.messages.begin(), gone.messages.end());
  std::vector<const ChangedMessage*> sought = gone.messages;
  if (by_copy) sought.insert(sought.end(), still.messages.begin(), still.messages.end());
  // With MOVE, those still in the source go in this same try, however the look for the others ends.
  Named to_move = by_copy ? Named{} : still;
  Named copied;
  std::map<const ChangedMessage*, std::uint32_t> copy_of;
  const std::string where = fmt::format("{} » vers « {}", folder_name_, batch.target);
  const std::uint32_t source_validity = selected_validity_;
  const auto on_group = [&](const InTarget& answers) {
    Named found, left_here;
    CopiedUids placed{selected_validity_, {}};
    std::vector<std::string> unplaced;
    // Still in the source after a lost copy, with messages of the target that could be that copy: those filed
    // after the command went (at or above the mark, every one without it).
    std::vector<std::pair<const ChangedMessage*, std::vector<std::uint32_t>>> maybe_copied;
    // Gone from the source, with several messages of the target that could be where the move put it.
    std::vector<std::pair<const ChangedMessage*, std::vector<std::uint32_t>>> moved_among;
    // Told and done; listed where it went until the target's pass, or (`unlisted`) nowhere.
    const auto not_placed = [&](const ChangedMessage& message, const std::string& why, bool unlisted,
                                bool follow = true) {
      if (follow) (void)follows_unplaced(batch, message.row_id, outcome);
      outcome.not_made.push_back(not_made_in_folder_text(where, subject_of(message.row_id), why));
      if (unlisted) unplaced.push_back(message.row_id);
      done(message, outcome);
    };
    const auto left_in_source = [&](const ChangedMessage& message, const std::string& why) {
      outcome.not_made.push_back(not_made_in_folder_text(where, subject_of(message.row_id), why));
      left_here.add(uid_of.at(&message), message);
    };
    for (const auto& [message, there] : answers) {
      const std::vector<std::uint32_t> hits = ours(there.uids, message->target_uid_next);
      if (!was_gone.contains(message)) {
        if (!there.unsearched.empty())
          left_in_source(*message,
                         fmt::format("{} : la copie a peut-etre ete faite ; le message reste aussi ici, "
                                     "rien n'a ete modifie",
                                     there.unsearched));
        else if (hits.empty())
          to_move.add(uid_of.at(message), *message);
        else
          maybe_copied.emplace_back(message, hits);
        continue;
      }
      if (hits.size() == 1) {
        placed.pairs.push_back({uid_of.at(message), hits.front()});
        found.add(uid_of.at(message), *message);
      } else if (hits.size() > 1) {
        moved_among.emplace_back(message, hits);
      } else if (!there.unsearched.empty()) {
        // Not searched (no Message-ID, or one the server cannot search): the move may well have been made,
        // and it stays listed where it went.
        not_placed(*message,
                   fmt::format("{} : le deplacement a peut-etre ete fait ; les modifications faites "
                               "ensuite sur ce message n'ont pas pu l'etre",
                               there.unsearched),
                   false);
      } else {
        // Neither where it was nor where it went: another client moved or deleted it meanwhile. The folder
        // that holds it lists it.
        const bool followed = follows_unplaced(batch, message->row_id, outcome);
        not_placed(*message,
                   followed ? "message introuvable sur le serveur ; les modifications faites ensuite sur ce "
                              "message n'ont pas pu l'etre"
                            : "message introuvable sur le serveur",
                   true, false);
      }
    }
    // A copy keeps its message's size and internal date: of those that could be the copy, the one that has
    // them is; none, and the copy was not made, whatever else bears its Message-ID; several alike, and none
    // is told from the others: nothing is touched, never a second copy.
    std::vector<std::uint32_t> candidates;
    for (const auto& [message, hits] : maybe_copied)
      candidates.insert(candidates.end(), hits.begin(), hits.end());
    for (const auto& [message, hits] : moved_among)
      candidates.insert(candidates.end(), hits.begin(), hits.end());
    const std::optional<Fingerprints> in_target_now =
        candidates.empty() ? Fingerprints{} : fingerprints(candidates, outcome);
    for (const auto& [message, hits] : maybe_copied) {
      if (!in_target_now) break;  // not known: they wait, looked for again
      const Fingerprint& original = in_source->at(uid_of.at(message));
      std::vector<std::uint32_t> alike;
      for (const std::uint32_t uid : hits)
        if (const auto there = in_target_now->find(uid);
            there != in_target_now->end() && there->second == original)
          alike.push_back(uid);
      if (alike.size() == 1) {
        copied.add(uid_of.at(message), *message);
        copy_of[message] = alike.front();
      } else if (alike.empty()) {
        to_move.add(uid_of.at(message), *message);
      } else {
        left_in_source(*message,
                       fmt::format("la copie a peut-etre ete faite, mais plusieurs messages de « {} » "
                                   "lui sont identiques : aucun n'a ete modifie, le message reste "
                                   "aussi ici",
                                   batch.target));
      }
    }
    // Gone from the source, it is where the move put it: the one whose size and internal date are the row's.
    // Several alike: the move's cannot be told from another client's, and none is changed.
    for (const auto& [message, hits] : moved_among) {
      if (!in_target_now) break;
      std::vector<std::uint32_t> alike;
      if (auto kept = message_size_and_date(db_, message->row_id); kept && *kept)
        for (const std::uint32_t uid : hits)
          if (const auto there = in_target_now->find(uid);
              there != in_target_now->end() && same_message(there->second, **kept))
            alike.push_back(uid);
      if (alike.size() == 1) {
        placed.pairs.push_back({uid_of.at(message), alike.front()});
        found.add(uid_of.at(message), *message);
        continue;
      }
      not_placed(
          *message,
          fmt::format("le deplacement a peut-etre ete fait, mais plusieurs messages de « {} » portent son "
                      "Message-ID : aucun n'a ete modifie, et les modifications faites ensuite sur ce "
                      "message ne l'ont pas ete",
                      batch.target),
          false);
    }
    if (!found.empty()) place_moved(batch, found, placed, outcome);
    if (!unplaced.empty() && remove_placeholders(db_, unplaced)) outcome.rows_changed = true;
    // Listed where the server surely holds them, with what was made on them since.
    if (!left_here.empty()) {
      take_back_refused(batch, left_here, source_validity, outcome);
      done(left_here, outcome);
    }
    keep_done(outcome);
  };
  if (!in_target(batch, sought, on_group, outcome)) return session_.usable() ? to_move : Named{};
  for (std::size_t i = 0; i < copied.uids.size(); ++i)
    (void)note_messages_known(db_, copied.messages[i]->spots, MessageKnown::Copied,
                              copy_of.at(copied.messages[i]));
  if (!copied.empty()) {
    // Placed where the copy is: what follows the move is made there while the source is cleared.
    CopiedUids placed{selected_validity_, {}};
    for (std::size_t i = 0; i < copied.uids.size(); ++i)
      placed.pairs.push_back({copied.uids[i], copy_of.at(copied.messages[i])});
    place_moved(batch, copied, placed, outcome, false);
    finish_copied(batch, copied, outcome);
  }
  return to_move;
}

bool BatchPlay::in_target(const ChangeBatch& batch, std::span<const ChangedMessage* const> sought,
                          const std::function<void(const InTarget&)>& on_group, BatchOutcome& outcome) {
  std::string why;
  const ImapAnswer opened = open(batch.target, why);
  if (opened == ImapAnswer::NotKnown) {
    waits(fmt::format("deplacement vers « {} » : le dossier ne s'ouvre pas ({})", batch.target, why),
          outcome);
    return false;
  }
  // A target the server no longer lists holds nothing the move could have put there.
  InTarget answers;
  std::map<std::string, std::vector<const ChangedMessage*>> by_id;
  std::vector<std::string> ids;
  for (const ChangedMessage* message : sought) {
    const std::string id = message_id_of(*message);
    if (id.empty() || opened != ImapAnswer::Done) {
      answers[message] = {{}, id.empty() ? "message sans Message-ID" : ""};
      continue;
    }
    std::vector<const ChangedMessage*>& bearing = by_id[id];
    if (bearing.empty()) ids.push_back(id);
    bearing.push_back(message);
  }
  if (!answers.empty()) on_group(answers);
  const auto heard = [&](const MessageIdHits& group) {
    answers.clear();
    for (const auto& [id, failed] : group.not_known)
      if (outcome.waiting_why.empty()) outcome.waiting_why = failed.text;
    for (const auto& [id, uids] : group.uids) {
      const auto unsought = group.cannot_be_sought.find(id);
      for (const ChangedMessage* message : by_id.at(id))
        answers[message] = {uids, unsought == group.cannot_be_sought.end() ? "" : unsought->second};
    }
    if (!answers.empty()) on_group(answers);
  };
  // Each group's answer is settled before the next is asked, so that a change made meanwhile can go
  // between two: what the look-ups learnt is kept, and the rest is asked right after it.
  const auto go_on = [&] {
    outcome.yielded = others_wait_ && others_wait_();
    return !outcome.yielded;
  };
  (void)look_up_message_ids(session_, ids, kStepLimit, heard, go_on);
  if (session_.usable()) return true;
  waits("la connexion a ete perdue", outcome);
  return false;
}

void BatchPlay::finish_copied(const ChangeBatch& batch, const Named& copied, BatchOutcome& outcome) {
  const std::string source = folder_remote_name(batch.folder_id);
  if (!select(batch, source, outcome)) return;
  auto marked = store_flags_or_why(session_, copied.uids, kFlagDeleted);
  if (!marked && marked.error().outcome_unknown) return waits(marked.error().text, outcome);
  // Refused, the source keeps its message beside the copy: its pass lists it there again.
  if (!marked) {
    refused(marked.error().text, {}, outcome);
    if (!outcome.lost) done(copied, outcome);
    return;
  }
  (void)expunge_deleted(copied, outcome);
}

void BatchPlay::place_moved(const ChangeBatch& batch, const Named& moved, const CopiedUids& placed,
                            BatchOutcome& outcome, bool moved_done, std::uint32_t heard_mark) {
  std::map<std::uint32_t, const ChangedMessage*> message_of_uid;
  for (std::size_t i = 0; i < moved.uids.size(); ++i)
    message_of_uid.try_emplace(moved.uids[i], moved.messages[i]);
  Found found{folder_id_of(batch.target), batch.target, placed.uid_validity, {}, false};
  for (const CopiedUid& pair : placed.pairs)
    if (const auto message = message_of_uid.find(pair.source_uid); message != message_of_uid.end())
      found.uid_of_row[message->second->row_id] = pair.target_uid;
  const std::set<std::string> moving_on =
      found.uid_of_row.empty() ? std::set<std::string>{} : rewrite_later(batch, found, outcome);
  // A row moved on since is where its next move puts it: that move's answer places it.
  std::vector<ServerPlacement> placements;
  for (const auto& [row, uid] : found.uid_of_row)
    if (!moving_on.contains(row)) placements.push_back({row, placed.uid_validity, uid});
  // A failure to store them only means the next synchronisation matches the messages as it would
  // without them.
  (void)place_moved_messages(db_, batch.target, placements);
  // A server with UIDPLUS names every message it moved: one it did not name was not in the folder any
  // more (another client moved or deleted it), and the folder that holds it lists it. Without UIDPLUS the
  // placeholders wait for the target's pass, and a later change finds its message there by Message-ID.
  if (session_.has_capability("UIDPLUS")) {
    std::vector<std::string> not_moved;
    for (const ChangedMessage* message : moved.messages)
      if (!found.uid_of_row.contains(message->row_id)) not_moved.push_back(message->row_id);
    if (!not_moved.empty() && remove_placeholders(db_, not_moved)) outcome.rows_changed = true;
  } else {
    for (const ChangedMessage* message : moved.messages) {
      const std::uint32_t mark = heard_mark != 0 ? heard_mark : message->target_uid_next;
      if (mark == 0 || found.uid_of_row.contains(message->row_id)) continue;
      (void)note_placeholders_marked(db_, account_.id, batch.seqs.back(), found.folder_id, message->row_id,
                                     mark);
      // The reading the player holds names them without it.
      outcome.rewrote_later = true;
    }
  }
  if (moved_done) done(moved, outcome);
}

bool BatchPlay::follows_unplaced(const ChangeBatch& batch, const std::string& row, BatchOutcome& outcome) {
  auto later = later_changes_naming(db_, account_.id, batch.seqs.back(), {row}, kRewriteReadAtOnce);
  if (!later) return false;
  const std::string& target = folder_id_of(batch.target);
  bool any = false;
  for (const WaitingServerChange& change : *later) {
    if (change.folder_id != target) continue;
    for (std::size_t i = 0; i < change.messages.size(); ++i) {
      if (change.messages[i].row_id != row || change.messages[i].uid != kPlaceholderUid) continue;
      any = true;
      // Settled here, the change must not be played from the reading the player holds.
      outcome.rewrote_later = true;
      outcome.done.push_back(spot_of(change, i));
      outcome.rows_changed = true;
      // The window shows what the server holds: a flag it never got, or the message where its folder's pass
      // finds it.
      if (change.kind == kWaitingFlags)
        take_back_flags(change.target, {row});
      else
        (void)remove_placeholders(db_, {row});
    }
    // Moved on from the target: where it went is its next move's.
    if (is_waiting_move(change.kind)) break;
  }
  return any;
}

void BatchPlay::take_back_refused(const ChangeBatch& batch, const Named& refused_moves,
                                  std::uint32_t source_validity, BatchOutcome& outcome) {
  Found found{batch.folder_id, folder_remote_name(batch.folder_id), source_validity, {}, true};
  for (std::size_t i = 0; i < refused_moves.uids.size(); ++i)
    found.uid_of_row[refused_moves.messages[i]->row_id] = refused_moves.uids[i];
  const std::set<std::string> moving_on = rewrite_later(batch, found, outcome);
  // The server keeps them where they were: so does the window, unless the user moved them on since.
  std::vector<ImapMessageRef> former;
  for (std::size_t i = 0; i < refused_moves.uids.size(); ++i) {
    const std::string& row = refused_moves.messages[i]->row_id;
    if (!moving_on.contains(row))
      former.push_back({account_.id, batch.folder_id, refused_moves.uids[i], row, source_validity});
  }
  (void)take_back_moves(db_, former);
  outcome.rows_changed = true;
}

std::set<std::string> BatchPlay::rewrite_later(const ChangeBatch& batch, const Found& found,
                                               BatchOutcome& outcome) {
  std::set<std::string> moving_on;
  std::set<std::string> rows;
  for (const auto& [row, uid] : found.uid_of_row) rows.insert(row);
  // Read again: a change written down since the player read the journal may name these rows.
  auto later = later_changes_naming(db_, account_.id, batch.seqs.back(), rows, kRewriteReadAtOnce);
  if (!later) return moving_on;
  const std::string source_folder = batch.folder_id;
  const std::string source = folder_remote_name(source_folder);
  // Each row's changes were made in the move's target until its next move; after a refused move that
  // brought it back to its source, in the source.
  std::map<std::string, std::string> made_in;
  for (const auto& [row, uid] : found.uid_of_row) made_in[row] = batch.target;
  for (const WaitingServerChange& change : *later) {
    if (made_in.empty()) break;
    if (!change.folder_id) continue;
    const std::string folder = folder_remote_name(*change.folder_id);
    std::vector<JournalPlace> places;
    std::vector<std::string> named;
    std::vector<JournalSpot> named_spots;
    std::size_t others = 0;
    for (std::size_t i = 0; i < change.messages.size(); ++i) {
      const JournalMessage& message = change.messages[i];
      const auto at = made_in.find(message.row_id);
      if (at == made_in.end() || at->second != folder || message.uid != kPlaceholderUid) {
        ++others;
        continue;
      }
      places.push_back({spot_of(change, i), found.uid_of_row.at(message.row_id)});
      named.push_back(message.row_id);
      named_spots.push_back(spot_of(change, i));
    }
    if (named.empty()) continue;
    const bool a_move = change.kind != kWaitingFlags;
    if (!found.refused || folder == source) {
      (void)name_journal_messages(db_, places, found.uid_validity);
    } else if (others > 0) {
      // Made on these and on messages the target does hold: one change cannot name both folders. A flag
      // is taken back on these, which still follow, and told; a move leaves them where the server kept
      // them.
      if (a_move) {
        for (const std::string& row : named) made_in.erase(row);
      } else {
        take_back_flags(change.target, named);
        outcome.rows_changed = true;
      }
      outcome.done.insert(outcome.done.end(), named_spots.begin(), named_spots.end());
      outcome.rewrote_later = true;
      continue;
    } else if (a_move && change.target == source) {
      // Brought back where the server kept them: nothing to move.
      outcome.done.insert(outcome.done.end(), named_spots.begin(), named_spots.end());
      for (const std::string& row : named) made_in[row] = source;
      outcome.rewrote_later = true;
      continue;
    } else {
      (void)move_journal_change(db_, change.seq, found.folder_id, places, found.uid_validity);
    }
    outcome.rewrote_later = true;
    if (!a_move) continue;
    for (const std::string& row : named) {
      moving_on.insert(row);
      made_in.erase(row);
    }
  }
  return moving_on;
}

}  // namespace zx::mail
