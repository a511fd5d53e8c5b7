#include "mail/changes/batch_play.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "core/text.hpp"
#include "mail/changes/unanswered_look_ups.hpp"
#include "mail/content/message_id_form.hpp"
#include "mail/imap/mailbox_list.hpp"
#include "mail/imap/message_id_lookup.hpp"
#include "mail/imap/passing_refusal.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_due.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/played_moves.hpp"
#include "mail/store/server_changes_not_made.hpp"

namespace zx::mail {
namespace {

constexpr std::size_t kSubjectShown = 80;
constexpr std::size_t kKindShown = 40;
constexpr std::size_t kLookUpGroupBytes = 4000;
constexpr std::size_t kLookUpKeyBytes = 24;

constexpr std::string_view kGoneFromFolderMadeAnew =
    "le dossier a ete recree sur le serveur, message introuvable : modification non envoyee";
constexpr std::string_view kCannotBeSoughtInFolderMadeAnew =
    "le dossier a ete recree sur le serveur, message introuvable ({}) : modification non envoyee";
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

std::size_t search_bytes(const std::string& message_id) {
  return angle_bracket_message_id(message_id).size() + kLookUpKeyBytes;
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

bool BatchPlay::IdGroup::takes(const std::string& id) const {
  return rows_of_id.contains(id) ||
         (rows_of_id.size() < most && bytes + search_bytes(id) <= kLookUpGroupBytes);
}

void BatchPlay::IdGroup::add(const std::string& id, const std::vector<std::string>& rows) {
  auto [at, fresh] = rows_of_id.try_emplace(id);
  if (fresh) bytes += search_bytes(id);
  at->second.insert(at->second.end(), rows.begin(), rows.end());
}

BatchOutcome BatchPlay::play(const ChangeBatch& batch) {
  BatchOutcome outcome;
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
  unasked_in_batch_ = false;
  if (batch.kind == kWaitingFlags)
    play_stores(batch, outcome);
  else if (batch.kind == kWaitingDelete)
    play_delete(batch, outcome);
  else
    play_move(batch, outcome);
  outcome.left_unasked = unasked_in_batch_;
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

const BatchPlay::LookedUp* BatchPlay::looked_up(const ChangeBatch& batch, const std::string& row) const {
  const auto found = looked_up_.find({batch.folder_id, row});
  // Learnt under another UIDVALIDITY of the folder, it names nothing in the folder now.
  if (found == looked_up_.end() || found->second.under != selected_validity_) return nullptr;
  return &found->second;
}

void BatchPlay::note_looked_up(const ChangeBatch& batch, const std::string& row, LookedUp looked) {
  looked.under = selected_validity_;
  looked_up_.insert_or_assign({batch.folder_id, row}, std::move(looked));
}

std::set<std::string> BatchPlay::rows_left_former(const ChangeBatch& batch) const {
  std::set<std::string> rows;
  for (auto at = looked_up_.lower_bound({batch.folder_id, ""});
       at != looked_up_.end() && at->first.first == batch.folder_id; ++at)
    if (!at->second.found || at->second.found->is == FoundAgain::Is::Gone) rows.insert(at->first.second);
  return rows;
}

bool BatchPlay::gone_from_folder_made_anew(const ChangeBatch& batch, const ChangedMessage& message) const {
  const LookedUp* looked = looked_up(batch, message.row_id);
  return named_in_former_folder(message) && looked && looked->found &&
         looked->found->is == FoundAgain::Is::Gone;
}

void BatchPlay::find_again(const ChangeBatch& batch, std::span<const ChangedMessage* const> messages) {
  RowsOfId rows_of_id;
  std::set<std::string> sought;
  std::map<std::string, FoundAgain> without_id;
  RowsOfId unplaced;  // placeholders
  for (const ChangedMessage* message : messages) {
    if (looked_up(batch, message->row_id)) continue;
    if (message->known == MessageKnown::NotFound || message->known == MessageKnown::Several) continue;
    if (message->uid == kPlaceholderUid && !placed_uid(batch, *message)) {
      const std::string header = message_id_of(*message);
      if (header.empty()) {
        note_looked_up(batch, message->row_id, {FoundAgain{FoundAgain::Is::Gone}});
        continue;
      }
      unplaced[header].push_back(message->row_id);
      if (message->target_uid_next != 0) placed_at_or_above_[message->row_id] = message->target_uid_next;
      continue;
    }
    if (!named_in_former_folder(*message)) continue;
    sought.insert(message->row_id);
    const std::string header = message_id_of(*message);
    // A message without a Message-ID cannot be told from the others of the folder made anew.
    if (header.empty()) {
      note_looked_up(batch, message->row_id, {FoundAgain{FoundAgain::Is::Gone}});
      without_id[message->row_id] = FoundAgain{FoundAgain::Is::Gone};
      continue;
    }
    rows_of_id[header].push_back(message->row_id);
  }
  (void)learn_found_again(db_, account_.id, batch.folder_id, selected_validity_, without_id);
  // Asked on their own: what is learnt of them is this batch's alone.
  if (!unplaced.empty()) look_up_group(batch, unplaced, false);
  if (rows_of_id.empty()) return;
  std::vector<IdGroup> groups = groups_by_turn(batch, rows_of_id);
  for (const IdGroup& group : groups)
    if (!group.rows_of_id.empty()) look_up_group(batch, group.rows_of_id, true);
}

std::vector<BatchPlay::IdGroup> BatchPlay::groups_by_turn(const ChangeBatch& batch,
                                                          const RowsOfId& rows_of_id) {
  // An id whose look-up went unanswered on a session before is left waiting on the next one, so that
  // the rest of its batch and what follows goes first; then asked in a smaller group, after the others:
  // asked with them, it would end this session too before they are learnt.
  std::map<std::size_t, std::vector<IdGroup>, std::greater<>> by_size;
  by_size[kLookUpGroup].emplace_back();
  for (const auto& [id, rows] : rows_of_id) {
    const LookUpTurn turn = left_unasked_.contains(id)
                                ? LookUpTurn{true, 0}
                                : look_up_turn(account_.id, batch.folder_id, id, kLookUpGroup);
    if (turn.left_waiting) {
      left_unasked_.insert(id);
      unasked_in_batch_ = true;
      for (const std::string& row : rows)
        note_looked_up(batch, row, {std::nullopt, "la recherche precedente est restee sans reponse"});
      continue;
    }
    std::vector<IdGroup>& groups = by_size[turn.group_most];
    if (groups.empty() || !groups.back().takes(id)) groups.push_back(IdGroup{{}, 0, turn.group_most});
    groups.back().add(id, rows);
  }
  std::vector<IdGroup>& full = by_size[kLookUpGroup];
  fill(batch, rows_of_id, full.back());
  std::vector<IdGroup> groups;
  for (auto& [size, of_size] : by_size)
    groups.insert(groups.end(), std::make_move_iterator(of_size.begin()),
                  std::make_move_iterator(of_size.end()));
  return groups;
}

void BatchPlay::fill(const ChangeBatch& batch, const RowsOfId& sought, IdGroup& group) {
  if (group.rows_of_id.size() >= group.most) return;
  // The folder's other messages named under a former UIDVALIDITY fill the group, whichever change names
  // them: each is asked once, and the later changes of a message find it learnt.
  std::set<std::string> leaving_out = rows_left_former(batch);
  for (const auto& [id, rows] : sought) leaving_out.insert(rows.begin(), rows.end());
  auto more = messages_to_find_again(db_, account_.id, batch.folder_id, selected_validity_,
                                     static_cast<std::int64_t>(kLookUpGroup), leaving_out);
  if (!more) return;
  for (const MessageToFindAgain& other : *more) {
    if (other.message_id_hdr.empty() || sought.contains(other.message_id_hdr)) continue;
    // Its own turn comes with its own batch.
    if (look_up_left_unanswered(account_.id, batch.folder_id, other.message_id_hdr)) continue;
    if (!group.takes(other.message_id_hdr)) break;
    group.add(other.message_id_hdr, {other.row_id});
  }
}

void BatchPlay::look_up_group(const ChangeBatch& batch, const RowsOfId& ids, bool written) {
  if (!session_.usable()) {
    for (const auto& [id, rows] : ids)
      for (const std::string& row : rows)
        note_looked_up(batch, row, {std::nullopt, "la connexion a ete perdue"});
    return;
  }
  std::vector<std::string> sought;
  for (const auto& [id, rows] : ids) sought.push_back(id);
  // Kept as each search is answered: a group the wire asks in several searches (its ids in ASCII and in
  // UTF-8, or longer than one line holds) leaves what the first taught learnt when the session ends.
  (void)look_up_message_ids(session_, sought, kStepLimit,
                            [&](const MessageIdHits& hits) { learn(batch, ids, hits, written); });
}

void BatchPlay::learn(const ChangeBatch& batch, const RowsOfId& ids, const MessageIdHits& hits,
                      bool written) {
  std::map<std::string, FoundAgain> learnt;
  const auto note = [&](const std::string& row, const LookedUp& looked) {
    note_looked_up(batch, row, looked);
    if (looked.found) learnt[row] = *looked.found;
  };
  for (const auto& [id, failure] : hits.not_known)
    for (const std::string& row : ids.at(id)) note(row, {std::nullopt, failure.text});
  for (const auto& [id, all_uids] : hits.uids) {
    for (const std::string& row : ids.at(id)) {
      // A message a move brought here without saying where is only among those filed after the move went.
      std::vector<std::uint32_t> uids = all_uids;
      if (const auto mark = placed_at_or_above_.find(row); mark != placed_at_or_above_.end())
        std::erase_if(uids, [&](std::uint32_t uid) { return uid < mark->second; });
      LookedUp looked{FoundAgain{uids.empty() ? FoundAgain::Is::Gone : FoundAgain::Is::Several}};
      // In a folder made anew, the one message bearing its Message-ID is its own only when the folder listed
      // no twin of it: else it may be that twin, and the change is never made on another message.
      if (uids.size() == 1 && !(written && twin_of(batch, id)))
        looked.found = {FoundAgain::Is::There, uids.front()};
      // No search can find it: the server may hold it, but nothing tells where.
      if (const auto unsought = hits.cannot_be_sought.find(id); unsought != hits.cannot_be_sought.end())
        looked.why = unsought->second;
      note(row, looked);
    }
    note_look_up_answered(account_.id, batch.folder_id, id);
  }
  if (!hits.lost_on.empty()) note_look_ups_unanswered(account_.id, batch.folder_id, hits.lost_on);
  // Not written, the look-ups are made again by the next session: nothing is lost.
  if (written) (void)learn_found_again(db_, account_.id, batch.folder_id, selected_validity_, learnt);
}

bool BatchPlay::twin_of(const ChangeBatch& batch, const std::string& message_id_hdr) const {
  auto twin = twin_listed(db_, batch.folder_id, message_id_hdr);
  // Unread, the store says nothing: the message is not taken, and told as found several times.
  return !twin || *twin;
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
                               BatchOutcome& outcome, bool found_nowhere) {
  done(message, outcome);
  // A message deleted by the user that the folder no longer holds: what the user asked for stands. One it
  // holds several times is deleted nowhere, and told.
  if (batch.kind == kWaitingDelete && found_nowhere) return;
  const std::string row = row_now(message);
  outcome.not_made.push_back(not_made_in_folder_text(folder_name_, subject_of(row), why));
  outcome.rows_changed = true;
  if (is_waiting_move(batch.kind)) {
    (void)remove_placeholders(db_, {message.row_id});
    return;
  }
  for (const FlagStore& store : batch.stores)
    if (std::ranges::find(store.messages, message.row_id, &ChangedMessage::row_id) != store.messages.end())
      take_back_flags(store.item, {row});
}

std::string BatchPlay::row_now(const ChangedMessage& message) const {
  if (message.spots.empty()) return message.row_id;
  auto row = journal_row_now(db_, message.spots.front());
  return row && *row ? **row : message.row_id;
}

BatchPlay::Named BatchPlay::name(const ChangeBatch& batch, std::span<const ChangedMessage* const> messages,
                                 BatchOutcome& outcome) {
  Named named;
  for (const ChangedMessage* message : messages) {
    if (message->known == MessageKnown::NotFound || message->known == MessageKnown::Several) {
      const bool several = message->known == MessageKnown::Several;
      tell_not_found(batch, *message, several ? kSeveralInFolderMadeAnew : kGoneFromFolderMadeAnew, outcome,
                     !several);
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
    const LookedUp* looked = looked_up(batch, message->row_id);
    if (!looked || !looked->found) {
      if (outcome.waiting_why.empty()) outcome.waiting_why = looked ? looked->why : "";
      continue;
    }
    name_found_again(batch, *message, *looked, named, outcome);
  }
  return named;
}

void BatchPlay::name_found_again(const ChangeBatch& batch, const ChangedMessage& message,
                                 const LookedUp& looked, Named& named, BatchOutcome& outcome) {
  const FoundAgain& found = *looked.found;
  if (found.is == FoundAgain::Is::There) return named.add(found.uid, message);
  const bool several = found.is == FoundAgain::Is::Several;
  if (message.uid == kPlaceholderUid)
    return tell_not_found(batch, message, kNotFoundWhereMoved, outcome, !several);
  if (several) return tell_not_found(batch, message, kSeveralInFolderMadeAnew, outcome, false);
  // Its move went and no answer came: gone from here, it may well be in the target, where it is looked for
  // (by the UID it had, which names nothing here now).
  if (message.known == MessageKnown::SentNotKnown && is_waiting_move(batch.kind))
    return named.add(message.uid, message);
  // Copied into the target, or marked deleted here: its copy is where the move put it, nothing is left.
  if (message.known == MessageKnown::Copied || message.known == MessageKnown::ExpungeLeft)
    return done(message, outcome);
  tell_not_found(batch, message,
                 looked.why.empty() ? std::string(kGoneFromFolderMadeAnew)
                                    : fmt::format(kCannotBeSoughtInFolderMadeAnew, looked.why),
                 outcome);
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
    for (const ChangedMessage* message : named.messages) rows.push_back(row_now(*message));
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
  // Marked, the message is gone for every client but the one that expunges; without UIDPLUS nothing is sent
  // and only the user empties the folder.
  std::vector<JournalSpot> spots;
  for (const ChangedMessage* message : named.messages)
    spots.insert(spots.end(), message->spots.begin(), message->spots.end());
  (void)note_messages_known(db_, spots, MessageKnown::ExpungeLeft);
  auto expunged = expunge_or_why(session_, named.uids);
  if (expunged) {
    done(named, outcome);
    return true;
  }
  if (expunged.error().outcome_unknown || !session_.usable()) {
    waits(expunged.error().text, outcome);
    return session_.usable();
  }
  // Refused, the messages stay marked deleted there: told, not asked again.
  std::vector<std::string> rows;
  for (const ChangedMessage* message : named.messages) rows.push_back(message->row_id);
  refused(fmt::format("{} ; le message reste marque supprime", expunged.error().text), rows, outcome);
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
  // Told before forgotten: a change whose last message goes here leaves the journal at once, and a kill
  // before the batch's end would leave what could not be made untold.
  for (const std::string& text : outcome.not_made) (void)note_server_change_not_made(db_, account_.id, text);
  outcome.not_made_noted = outcome.not_made_noted || !outcome.not_made.empty();
  outcome.not_made.clear();
  auto forgotten = forget_journal_messages(db_, outcome.done);
  if (!forgotten) return;  // forgotten with the rest of the batch
  outcome.forgotten.held += forgotten->held;
  outcome.forgotten.told += forgotten->told;
}

std::vector<const ChangedMessage*> BatchPlay::pointers_to_messages(const ChangeBatch& batch) {
  return pointers_to(batch.messages);
}

}  // namespace zx::mail
