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
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_due.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/played_moves.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kSubjectShown = 80;
constexpr std::size_t kKindShown = 40;
// The Message-IDs asked in one look-up: each group's answer is written before the next is asked.
constexpr std::size_t kLookUpGroup = 100;

constexpr std::string_view kGoneFromFolderMadeAnew =
    "le dossier a ete recree sur le serveur, message introuvable : modification non envoyee";
constexpr std::string_view kSeveralInFolderMadeAnew =
    "le dossier a ete recree sur le serveur et plusieurs de ses messages portent ce Message-ID : aucun n'a "
    "ete modifie";
constexpr std::string_view kNotFoundWhereMoved =
    "message deplace sans que le serveur dise ou, introuvable une seule fois dans ce dossier : modification "
    "non envoyee";

bool is_known_kind(std::string_view kind) {
  return kind == kWaitingFlags || kind == kWaitingDelete || is_waiting_move(kind);
}

bool names_no_folder(const ImapListEntry& entry) {
  return std::ranges::any_of(entry.attributes, [](const std::string& attribute) {
    return core::ascii_iequals(attribute, "\\Noselect") || core::ascii_iequals(attribute, "\\NonExistent");
  });
}

std::vector<const ChangedMessage*> pointers_to(const std::vector<ChangedMessage>& messages) {
  std::vector<const ChangedMessage*> out;
  for (const ChangedMessage& message : messages) out.push_back(&message);
  return out;
}

}  // namespace

void BatchPlay::done(const ChangedMessage& message, BatchOutcome& outcome) {
  outcome.done.insert(outcome.done.end(), message.spots.begin(), message.spots.end());
}

void BatchPlay::done(const Named& named, BatchOutcome& outcome) {
  for (const ChangedMessage* message : named.messages) done(*message, outcome);
}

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
  // Gone here: its changes went with it.
  if (!*folder) {
    outcome.done = spots_of(batch);
    return outcome;
  }
  folder_name_ = (*folder)->display_name;
  // Played as a move, a change of a kind this program does not know could move the user's mail anywhere.
  if (!is_known_kind(batch.kind)) {
    outcome.not_made.push_back(not_made_in_folder_text(
        folder_name_, "",
        fmt::format("modification inconnue {}, non envoyee",
                    core::debug_quoted(core::truncate_utf8_bytes(batch.kind, kKindShown)))));
    outcome.done = spots_of(batch);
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
  std::string why;
  const ImapAnswer answer = open(remote_name, why);
  if (answer == ImapAnswer::Done) return true;
  if (answer == ImapAnswer::NotKnown) {
    outcome.lost = !session_.usable();
    outcome.folder_waits = true;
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
// the messages, that folder's synchronisation lists them). Each change gathered into the batch is told,
// with its first message: the user learns of every one the window undid.
void BatchPlay::take_back_unselectable(const ChangeBatch& batch, const std::string& error,
                                       BatchOutcome& outcome) {
  std::vector<std::string> row_ids;
  std::map<std::int64_t, std::string> first_row_of;  // change -> its first message
  const auto note_changes_of = [&](const ChangedMessage& message) {
    row_ids.push_back(message.row_id);
    for (const JournalSpot& spot : message.spots) first_row_of.try_emplace(spot.seq, message.row_id);
  };
  for (const FlagStore& store : batch.stores) {
    std::vector<std::string> rows;
    for (const ChangedMessage& message : store.messages) {
      rows.push_back(message.row_id);
      note_changes_of(message);
    }
    take_back_flags(store.item, rows);
  }
  std::ranges::for_each(batch.messages, note_changes_of);
  for (const std::int64_t seq : batch.seqs)
    if (const auto first = first_row_of.find(seq); first != first_row_of.end())
      outcome.not_made.push_back(not_made_in_folder_text(folder_name_, subject_of(first->second), error));
  if (is_waiting_move(batch.kind)) (void)remove_placeholders(db_, row_ids);
  outcome.rows_changed = true;
  outcome.done = spots_of(batch);
}

bool BatchPlay::named_in_former_folder(const ChangedMessage& message) const {
  // A server that does not say its UIDVALIDITY leaves nothing to check against.
  return message.uid != kPlaceholderUid && message.uid_validity != 0 && selected_validity_ != 0 &&
         message.uid_validity != selected_validity_;
}

std::string BatchPlay::message_id_of(const ChangedMessage& message) const {
  if (!message.message_id_hdr.empty()) return message.message_id_hdr;
  auto labels = message_labels(db_, message.row_id);
  return labels && *labels ? (*labels)->message_id_hdr.value_or("") : "";
}

void BatchPlay::find_again(const ChangeBatch& batch, std::span<const ChangedMessage* const> messages) {
  std::map<std::string, std::vector<std::string>> rows_of_id;  // Message-ID -> the rows bearing it
  std::set<std::string> sought;
  std::map<std::string, FoundAgain> without_id;
  std::map<std::string, std::vector<std::string>> unplaced;  // placeholders, by Message-ID
  for (const ChangedMessage* message : messages) {
    if (looked_up_.contains(message->row_id)) continue;
    if (message->known == MessageKnown::NotFound || message->known == MessageKnown::Several) continue;
    if (message->uid == kPlaceholderUid && !placed_uid(batch, *message)) {
      const std::string header = message_id_of(*message);
      if (header.empty())
        looked_up_[message->row_id] = {FoundAgain{FoundAgain::Is::Gone}};
      else
        unplaced[header].push_back(message->row_id);
      continue;
    }
    if (!named_in_former_folder(*message)) continue;
    sought.insert(message->row_id);
    const std::string header = message_id_of(*message);
    // A message without a Message-ID cannot be told from the others of the folder made anew.
    if (header.empty()) {
      looked_up_[message->row_id] = {FoundAgain{FoundAgain::Is::Gone}};
      without_id[message->row_id] = FoundAgain{FoundAgain::Is::Gone};
      continue;
    }
    rows_of_id[header].push_back(message->row_id);
  }
  (void)learn_found_again(db_, account_.id, batch.folder_id, selected_validity_, without_id);
  // Asked on their own: what is learnt of them is this batch's alone.
  if (!unplaced.empty()) look_up_group(batch, unplaced, false);
  if (rows_of_id.empty()) return;
  // The folder's other messages named under a former UIDVALIDITY fill the group: whichever change names
  // them, each is asked once.
  if (rows_of_id.size() < kLookUpGroup) {
    auto more = messages_to_find_again(db_, account_.id, batch.folder_id, selected_validity_,
                                       static_cast<std::int64_t>(kLookUpGroup - rows_of_id.size()), sought);
    if (more)
      for (const MessageToFindAgain& other : *more)
        if (!other.message_id_hdr.empty()) rows_of_id[other.message_id_hdr].push_back(other.row_id);
  }
  // An id whose look-up went unanswered before is asked alone, after the others: asked with them, it would
  // end this session too before they are learnt.
  std::vector<std::map<std::string, std::vector<std::string>>> groups(1);
  std::vector<std::map<std::string, std::vector<std::string>>> alone;
  for (auto& [id, rows] : rows_of_id) {
    switch (left_unasked_.contains(id) ? LookUpTurn::NotNow
                                       : look_up_turn(account_.id, batch.folder_id, id)) {
      case LookUpTurn::InGroup:
        if (groups.back().size() == kLookUpGroup) groups.emplace_back();
        groups.back().emplace(id, std::move(rows));
        break;
      case LookUpTurn::Alone:
        alone.push_back({{id, std::move(rows)}});
        break;
      case LookUpTurn::NotNow:
        left_unasked_.insert(id);
        for (const std::string& row : rows)
          looked_up_[row] = {std::nullopt, "la recherche precedente est restee sans reponse"};
        break;
    }
  }
  groups.insert(groups.end(), alone.begin(), alone.end());
  for (const auto& group : groups)
    if (!group.empty()) look_up_group(batch, group, true);
}

void BatchPlay::look_up_group(const ChangeBatch& batch, const std::map<std::string, std::vector<std::string>>& ids,
                              bool written) {
  if (!session_.usable()) {
    for (const auto& [id, rows] : ids)
      for (const std::string& row : rows) looked_up_[row] = {std::nullopt, "la connexion a ete perdue"};
    return;
  }
  std::vector<std::string> sought;
  for (const auto& [id, rows] : ids) sought.push_back(id);
  const MessageIdHits hits = look_up_message_ids(session_, sought, kStepLimit);
  std::map<std::string, FoundAgain> learnt;
  for (const auto& [id, rows] : ids) {
    LookedUp looked;
    if (const auto failed = hits.not_known.find(id); failed != hits.not_known.end()) {
      looked.why = failed->second.text;
    } else {
      const std::vector<std::uint32_t>& uids = hits.uids.at(id);
      FoundAgain found{uids.empty() ? FoundAgain::Is::Gone : FoundAgain::Is::Several};
      if (uids.size() == 1) found = {FoundAgain::Is::There, uids.front()};
      looked.found = found;
      note_look_up_answered(account_.id, batch.folder_id, id);
    }
    for (const std::string& row : rows) {
      looked_up_[row] = looked;
      if (looked.found) learnt[row] = *looked.found;
    }
  }
  if (!hits.lost_on.empty()) note_look_ups_unanswered(account_.id, batch.folder_id, hits.lost_on);
  // Not written, the look-ups are made again by the next session: nothing is lost.
  if (written) (void)learn_found_again(db_, account_.id, batch.folder_id, selected_validity_, learnt);
}

std::optional<std::uint32_t> BatchPlay::placed_uid(const ChangeBatch& batch, const ChangedMessage& message) {
  auto position = message_position(db_, message.row_id);
  if (!position || !*position) return std::nullopt;
  const ImapMessageRef& at = **position;
  const bool same_validity = selected_validity_ == 0 || at.uid_validity == selected_validity_;
  if (at.folder_id == batch.folder_id && at.imap_uid != 0 && same_validity) return at.imap_uid;
  return std::nullopt;
}

void BatchPlay::tell_not_found(const ChangeBatch& batch, const ChangedMessage& message, std::string_view why,
                               BatchOutcome& outcome) {
  done(message, outcome);
  // A message deleted by the user that the folder no longer holds: what the user asked for stands.
  if (batch.kind == kWaitingDelete) return;
  outcome.not_made.push_back(not_made_in_folder_text(folder_name_, subject_of(message.row_id), why));
  outcome.rows_changed = true;
  if (is_waiting_move(batch.kind)) {
    (void)remove_placeholders(db_, {message.row_id});
    return;
  }
  for (const FlagStore& store : batch.stores)
    if (std::ranges::find(store.messages, message.row_id, &ChangedMessage::row_id) != store.messages.end())
      take_back_flags(store.item, {message.row_id});
}

BatchPlay::Named BatchPlay::name(const ChangeBatch& batch, std::span<const ChangedMessage* const> messages,
                                 BatchOutcome& outcome) {
  Named named;
  for (const ChangedMessage* message : messages) {
    if (message->known == MessageKnown::NotFound || message->known == MessageKnown::Several) {
      tell_not_found(batch, *message,
                     message->known == MessageKnown::Several ? kSeveralInFolderMadeAnew : kGoneFromFolderMadeAnew,
                     outcome);
      continue;
    }
    const bool placeholder = message->uid == kPlaceholderUid;
    if (placeholder) {
      if (const std::optional<std::uint32_t> uid = placed_uid(batch, *message)) {
        named.add(*uid, *message);
        continue;
      }
    } else if (!named_in_former_folder(*message)) {
      named.add(message->uid, *message);
      continue;
    }
    // The folder was made anew on the server (whatever holds the UID now is another message), or the move
    // that brought it here did not say where it put it: found again by its Message-ID.
    const auto looked = looked_up_.find(message->row_id);
    if (looked == looked_up_.end() || !looked->second.found) {
      if (outcome.waiting_why.empty())
        outcome.waiting_why = looked == looked_up_.end() ? "" : looked->second.why;
      continue;
    }
    const FoundAgain& found = *looked->second.found;
    if (found.is == FoundAgain::Is::There)
      named.add(found.uid, *message);
    else if (placeholder)
      tell_not_found(batch, *message, kNotFoundWhereMoved, outcome);
    else
      tell_not_found(batch, *message,
                     found.is == FoundAgain::Is::Several ? kSeveralInFolderMadeAnew : kGoneFromFolderMadeAnew,
                     outcome);
  }
  return named;
}

std::string BatchPlay::subject_of(const std::string& row_id) const {
  auto labels = message_labels(db_, row_id);
  if (!labels || !*labels) return {};
  return std::string(core::truncate_code_points((*labels)->subject, kSubjectShown));
}

void BatchPlay::refused(const std::string& error, const std::vector<std::string>& row_ids,
                        BatchOutcome& outcome) {
  if (!session_.usable()) return waits(error, outcome);
  outcome.not_made.push_back(
      not_made_in_folder_text(folder_name_, row_ids.empty() ? "" : subject_of(row_ids.front()), error));
}

void BatchPlay::waits(const std::string& why, BatchOutcome& outcome) {
  outcome.lost = outcome.lost || !session_.usable();
  if (outcome.waiting_why.empty()) outcome.waiting_why = why;
}

void BatchPlay::play_stores(const ChangeBatch& batch, BatchOutcome& outcome) {
  // Every message looked up at once, and found before any is changed.
  std::vector<const ChangedMessage*> every;
  for (const FlagStore& store : batch.stores)
    for (const ChangedMessage& message : store.messages) every.push_back(&message);
  find_again(batch, every);
  for (const FlagStore& store : batch.stores) {
    const Named named = name(batch, pointers_to(store.messages), outcome);
    if (named.empty()) continue;
    if (!session_.usable()) return waits("la connexion a ete perdue", outcome);
    auto stored = store_flags_or_why(session_, named.uids, store.item);
    if (stored) {
      done(named, outcome);
      continue;
    }
    // Not known: these wait alone, and the other items go.
    if (stored.error().outcome_unknown) {
      waits(stored.error().text, outcome);
      if (outcome.lost) return;
      continue;
    }
    std::vector<std::string> rows;
    for (const ChangedMessage* message : named.messages) rows.push_back(message->row_id);
    refused(stored.error().text, rows, outcome);
    if (outcome.lost) return;
    // The window shows what the server holds.
    take_back_flags(store.item, rows);
    outcome.rows_changed = true;
    done(named, outcome);
  }
}

void BatchPlay::play_delete(const ChangeBatch& batch, BatchOutcome& outcome) {
  const std::vector<const ChangedMessage*> messages = pointers_to(batch.messages);
  find_again(batch, messages);
  const Named named = name(batch, messages, outcome);
  if (named.empty()) return;
  Named to_mark;
  Named marked;
  for (std::size_t i = 0; i < named.uids.size(); ++i)
    (named.messages[i]->known == MessageKnown::ExpungeLeft ? marked : to_mark)
        .add(named.uids[i], *named.messages[i]);
  if (!to_mark.empty()) {
    auto stored = store_flags_or_why(session_, to_mark.uids, kFlagDeleted);
    if (!stored && stored.error().outcome_unknown) return waits(stored.error().text, outcome);
    if (!stored) {
      refused(stored.error().text, {}, outcome);
      if (!outcome.lost) done(to_mark, outcome);
      return;
    }
    for (std::size_t i = 0; i < to_mark.uids.size(); ++i) marked.add(to_mark.uids[i], *to_mark.messages[i]);
  }
  (void)expunge_deleted(marked, outcome);
}

bool BatchPlay::expunge_deleted(const Named& named, BatchOutcome& outcome) {
  if (named.empty()) return true;
  // Marked, the message is gone for every client but the one that expunges; without UIDPLUS only the
  // user empties the folder.
  if (!session_.has_capability("UIDPLUS")) {
    done(named, outcome);
    return true;
  }
  std::vector<JournalSpot> spots;
  for (const ChangedMessage* message : named.messages)
    spots.insert(spots.end(), message->spots.begin(), message->spots.end());
  (void)note_messages_known(db_, spots, MessageKnown::ExpungeLeft);
  auto expunged = expunge_uids(session_, named.uids);
  if (expunged) {
    done(named, outcome);
    return true;
  }
  if (!session_.usable()) {
    waits(expunged.error(), outcome);
    return false;
  }
  // Refused, the messages stay marked deleted there: told, not asked again.
  refused(fmt::format("{} : le message reste marque supprime", expunged.error()), {}, outcome);
  done(named, outcome);
  return true;
}

const std::string& BatchPlay::folder_remote_name(const std::string& folder_id) {
  auto [name, fresh] = remote_names_.try_emplace(folder_id);
  if (fresh) {
    auto folder = get_folder(db_, folder_id);
    if (folder && *folder) name->second = (*folder)->remote_name;
  }
  return name->second;
}

const std::string& BatchPlay::folder_id_of(const std::string& remote_name) {
  if (!folder_ids_.contains(remote_name)) {
    auto folders = list_folders(db_, account_.id);
    if (folders)
      for (const FolderDto& folder : *folders) folder_ids_.try_emplace(folder.remote_name, folder.id);
  }
  return folder_ids_[remote_name];
}

void BatchPlay::keep_done(BatchOutcome& outcome) const {
  auto forgotten = forget_journal_messages(db_, outcome.done);
  if (!forgotten) return;  // forgotten with the rest of the batch
  outcome.forgotten.held += forgotten->held;
  outcome.forgotten.told += forgotten->told;
}

std::vector<const ChangedMessage*> BatchPlay::pointers_to_messages(const ChangeBatch& batch) {
  return pointers_to(batch.messages);
}

}  // namespace zx::mail
