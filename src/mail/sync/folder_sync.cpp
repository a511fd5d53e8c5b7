#include "mail/sync/folder_sync.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <future>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/clock.hpp"
#include "mail/content/parsed_message.hpp"
#include "mail/imap/fetched_message.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/journal/journal_due.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/rule_evaluation.hpp"
#include "mail/store/rule_filing.hpp"
#include "mail/store/rule_moves_waiting.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/message_failures.hpp"
#include "mail/sync/rule_moves_in_doubt.hpp"
#include "mail/sync/sync_plan.hpp"

namespace zx::mail {
namespace {

// Filing rules over mail that a synchronisation brings into an inbox: what rules see of a message,
// and the outcome carried out on the server and in the store once the message is stored. Carrying
// out is best effort: a step that fails is left for the user, and the next step still runs; a move
// the server refuses is not made locally either, and is told.

std::optional<FolderDto> move_target(ImapSession& session, const MailDb& db, std::string_view account_id,
                                     const RuleOutcome& outcome) {
  if (outcome.move_to_folder_id) {
    auto found = get_folder(db, *outcome.move_to_folder_id);
    return found ? std::move(*found) : std::nullopt;
  }
  if (!outcome.archive && !outcome.mark_spam) return std::nullopt;
  auto special = special_folder(session, db, account_id, outcome.archive ? "archive" : "junk");
  return special ? std::optional<FolderDto>(std::move(*special)) : std::nullopt;
}

// Rule outcomes ask for local changes before storing: read and starred.
void apply_outcome_flags(const RuleOutcome& outcome, ParsedMessage& message) {
  if (outcome.mark_read) message.is_unread = false;
  if (outcome.mark_starred) message.is_starred = true;
}

// A rule's move that did not go through: why ("deplacement vers {folder} : {error}") and where it was
// going. Only a server that answers NO or BAD, the session still usable, has refused it; when the
// connection went, the server may have made the move without its answer arriving.
struct FailedRuleMove {
  std::string why;
  std::string target_folder_id;
  bool connection_lost = false;
};

// Counts the hits, mirrors the flags on the server, then makes at most one move (a target folder,
// else the archive, else junk), on the server and then locally, for the message stored as
// `message_id` under `uid` in `folder`, the selected mailbox; none into that mailbox itself, whatever
// resolved the target (rule_filing.hpp). Answers the move's failure.
std::optional<FailedRuleMove> carry_out_rule_outcome(ImapSession& session, const MailDb& db,
                                                     const FolderDto& folder, std::string_view message_id,
                                                     std::uint32_t uid, const RuleOutcome& outcome) {
  for (const std::string& rule_id : outcome.matched_rule_ids) (void)record_rule_hit(db, rule_id);
  const std::uint32_t uids[] = {uid};
  if (outcome.mark_read) (void)store_flags(session, uids, kFlagSeen);
  if (outcome.mark_starred) (void)store_flags(session, uids, kFlagStarred);
  const std::optional<FolderDto> target = move_target(session, db, folder.account_id, outcome);
  if (!target || same_mailbox(*target, folder)) return std::nullopt;
  // Moved locally only, the message would show in a folder the server does not hold it in (one that
  // another client deleted, say), and no later synchronisation would put that right: its UID is below
  // the inbox's cursor. It stays in the inbox, where the server keeps it.
  if (auto moved = move_into_folder(session, *target, uids); !moved) {
    return FailedRuleMove{fmt::format("deplacement vers {} : {}", target->display_name, moved.error()),
                          target->id, !session.usable()};
  }
  (void)move_message_local(db, {std::string(message_id)}, target->id);
  return std::nullopt;
}

// Whether the outcome files the message elsewhere.
bool files(const RuleOutcome& outcome) {
  return outcome.move_to_folder_id || outcome.archive || outcome.mark_spam;
}

// A filing the server refused is kept with the cursor to be told, as a failure is, but the pass that
// met it fetched all it was asked: the next pass need not ask for messages one at a time.
bool is_refused_filing(std::string_view last_error) {
  return last_error.starts_with(not_on_server_text(""));
}

constexpr milliseconds kStepLimit = kImapCommandLimit;
constexpr std::size_t kReadAheadAfterBytes = 4 << 20;
constexpr std::string_view kAccountBusyText =
    "Une autre synchronisation de ce compte est en cours depuis trop longtemps.";

using Step = std::expected<void, std::string>;

std::string fetch_items() {
  return fmt::format("(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[]<0.{}>)", kFetchedBodyCap);
}

// Enough of a message to learn whether the server hands it over, without its weight.
constexpr std::string_view kProbeItems = "(UID BODY.PEEK[]<0.512>)";

// The responses for the UIDs asked for, by UID; one that carries the body wins over one that does not
// (servers may send flag updates for the same message in between).
std::map<std::uint32_t, ImapFetch> fetches_by_uid(std::vector<ImapResponse>& untagged,
                                                  std::span<const std::uint32_t> asked) {
  std::map<std::uint32_t, ImapFetch> found;
  for (ImapResponse& response : untagged) {
    auto* fetch = std::get_if<ImapFetch>(&response);
    if (fetch == nullptr || !fetch->uid || std::ranges::find(asked, *fetch->uid) == asked.end()) continue;
    auto [at, inserted] = found.try_emplace(*fetch->uid, std::move(*fetch));
    if (!inserted && !at->second.body && fetch->body) at->second = std::move(*fetch);
  }
  return found;
}

// One batch's responses by UID, and how the server completed the command.
struct FetchedBatch {
  std::map<std::uint32_t, ImapFetch> by_uid;
  ImapStatusResponse completion;
};

std::size_t body_bytes(const FetchedBatch& batch) {
  std::size_t total = 0;
  for (const auto& [uid, fetch] : batch.by_uid) total += fetch.body ? fetch.body->size() : 0;
  return total;
}

class FolderPass {
 public:
  FolderPass(ImapSession& session, const MailDb& db, const std::filesystem::path& blobs_dir,
             const AccountDto& account, const FolderDto& folder, const KeepAsReceivedRule& rule)
      : session_(session), db_(db), blobs_dir_(blobs_dir), account_(account), folder_(folder), rule_(rule) {}

  std::expected<FolderSyncOutcome, FolderSyncFailure> run() {
    auto selected = select();
    if (!selected) return fail(selected.error());
    auto cursor = get_sync_cursor(db_, folder_.id);
    if (!cursor) return fail(cursor.error());
    const SyncPlan plan =
        plan_sync(*cursor, selected->uid_validity, account_.sync_window_days, core::now_unix());
    uid_validity_ = pass_uid_validity(*cursor, selected->uid_validity);
    outcome_.initial_pass = plan.initial_pass;
    start_uid_ = stored_up_to_ = plan.start_uid;
    if (auto settled = settle_rule_move_in_doubt(); !settled) return fail(settled.error());
    kept_modseq_ = *cursor && !plan.reset_folder ? (*cursor)->highest_modseq : 0;
    previous_failure_ = *cursor && !plan.reset_folder && (*cursor)->last_error_fr.has_value() &&
                        !is_refused_filing((*cursor)->last_error_fr.value());

    auto found = search(plan.criteria);
    if (!found) return fail(found.error());
    // Read while the folder still lists what it held: a twin listed there is known before the reset.
    auto taken_out = taken_out_waiting(db_, folder_.id, uid_validity_);
    if (!taken_out) return fail(taken_out.error());
    taken_out_ = std::move(*taken_out);
    // Only once the server answered: a pass that fails keeps what the folder listed.
    if (plan.reset_folder) {
      if (auto reset = reset_folder_for_uidvalidity(db_, folder_.id, account_.id, uid_validity_); !reset) {
        return fail(reset.error());
      }
      outcome_.changed_listing = true;
    }
    uids_ = uids_to_fetch(std::move(*found), plan.start_uid, plan.initial_pass);
    if (folder_.special_use == "inbox" && !plan.initial_pass) load_rules();
    if (auto followed = follow_moves_lost_before_a_restart(); !followed) return fail(followed.error());
    if (auto known = learn_stored(uids_); !known) return fail(known.error());
    if (auto fetched = fetch_all(uids_); !fetched) return fail(fetched.error());
    if (!uids_.empty()) stored_up_to_ = uids_.back();
    if (auto retried = retry_waiting_moves(); !retried) return fail(retried.error());
    if (auto saved = save_cursor(selected->highest_modseq.value_or(0)); !saved) return fail(saved.error());
    forget_refusals(folder_.id);
    ask_again_for_kept();
    return std::move(outcome_);
  }

 private:
  std::expected<ImapSelected, std::string> select() {
    auto selected = session_.select(folder_.remote_name, kStepLimit);
    if (selected) return std::move(*selected);
    if (selected.error().timed_out()) {
      return std::unexpected(fmt::format("Delai depasse lors de SELECT {}.", folder_.remote_name));
    }
    return std::unexpected(
        fmt::format("Erreur IMAP SELECT {} : {}", folder_.remote_name, selected.error().text));
  }

  // A refused search is a failure: taken as "nothing new", it would let the cursor of a first pass
  // be saved and turn the next pass into one that is no longer initial.
  std::expected<std::vector<std::uint32_t>, std::string> search(const std::string& criteria) {
    auto found = session_.uid_search(criteria, kStepLimit);
    if (found) return std::move(*found);
    if (found.error().timed_out()) return std::unexpected("Delai depasse lors de UID SEARCH IMAP.");
    return std::unexpected(fmt::format("Erreur IMAP UID SEARCH : {}", found.error().text));
  }

  void load_rules() {
    auto rules = list_rules(db_, account_.id);
    if (!rules) return;
    rules_ = std::move(*rules);
    rules_loaded_ = true;
  }

  // Only the rules as stored can say that none files a message there any more: a given-up filing whose
  // rule the user deleted or changed is no longer told.
  bool no_rule_files(const WaitingRuleMove& move) {
    return rules_loaded_ && !rules_still_file(db_, rules_, folder_, move);
  }

  // A pass after a failed one asks for its first messages one at a time, so that a message the server
  // cannot send is told apart from the others of its batch.
  std::vector<std::span<const std::uint32_t>> batches_of(std::span<const std::uint32_t> uids) const {
    std::vector<std::span<const std::uint32_t>> batches;
    std::size_t at = 0;
    if (previous_failure_) {
      for (; at < std::min(kSyncBatchSize, uids.size()); ++at) batches.push_back(uids.subspan(at, 1));
    }
    for (; at < uids.size(); at += kSyncBatchSize)
      batches.push_back(uids.subspan(at, std::min(kSyncBatchSize, uids.size() - at)));
    return batches;
  }

  Step fetch_all(std::span<const std::uint32_t> uids) {
    const std::vector<std::span<const std::uint32_t>> batches = batches_of(uids);
    // While one batch is parsed and stored, the next one is read on another thread, so that the
    // server's sending and our storing overlap. Not when filing rules run: carrying out their outcome
    // needs the session between two messages. Nor while a batch holds more than a few megabytes:
    // parsing large messages while reading more of them would pass the pass's memory bound. Nor after
    // a message asked for alone: if it is missing, the pass may need the session to ask for another.
    const bool overlap = rules_.empty();
    std::future<std::expected<FetchedBatch, std::string>> next;
    for (std::size_t k = 0; k < batches.size(); ++k) {
      // Messages kept as received with the one before them are stored already.
      if (!next.valid() && batches[k].back() <= stored_up_to_) continue;
      auto fetched = next.valid() ? next.get() : fetch_batch(batches[k], items_);
      // An answer that could not be read: the connection is gone, and nothing is the message's own.
      if (!fetched) return std::unexpected(fetched.error());
      if (overlap && batches[k].size() > 1 && k + 1 < batches.size() &&
          body_bytes(*fetched) <= kReadAheadAfterBytes) {
        next = std::async(std::launch::async,
                          [this, batch = batches[k + 1]] { return fetch_batch(batch, items_); });
      }
      if (auto stored = store_batch(batches[k], *fetched); !stored) {
        if (next.valid()) next.wait();
        return stored;
      }
    }
    return {};
  }

  std::expected<FetchedBatch, std::string> fetch_batch(std::span<const std::uint32_t> batch,
                                                       std::string_view items) {
    auto pending = session_.issue_uid_fetch(uid_set_chunks(batch).front(), items, kStepLimit);
    if (!pending) {
      if (pending.error().timed_out()) return std::unexpected("Delai depasse lors de UID FETCH IMAP.");
      return std::unexpected(fmt::format("Erreur IMAP UID FETCH : {}", pending.error().text));
    }
    auto answer = session_.finish(std::move(*pending));
    if (!answer) return std::unexpected(fmt::format("Erreur flux IMAP UID FETCH : {}", answer.error().text));
    return FetchedBatch{fetches_by_uid(answer->untagged, batch), std::move(answer->completion)};
  }

  // The batch's messages are parsed together on worker threads, then stored in one transaction: the
  // cursor passes them only once they are all committed, so a crash in between loses nothing it
  // covers. A UID the server sent no message for splits the batch: what comes before it is stored
  // first, as when the messages were stored one by one.
  Step store_batch(std::span<const std::uint32_t> batch, FetchedBatch& fetched) {
    std::vector<FetchToParse> run;
    for (const std::uint32_t uid : batch) {
      if (uid <= stored_up_to_) continue;  // kept as received with an earlier one
      auto found = fetched.by_uid.find(uid);
      if (found != fetched.by_uid.end() && found->second.body) {
        served_whole_ = true;
        FetchedMessageMeta meta =
            fetched_meta(found->second, account_.id, folder_.id, uid_validity_, core::now_unix());
        run.push_back({std::move(found->second), std::move(meta)});
        fetched.by_uid.erase(found);
        continue;
      }
      if (auto stored = store_run(std::exchange(run, {})); !stored) return stored;
      // A UID the server answered for without its message is gone (expunged since the search): passed.
      if (found == fetched.by_uid.end() && fetched.completion.status == ImapStatus::Ok) {
        stored_up_to_ = uid;
        continue;
      }
      // Otherwise passing over a message the server did not send would lose it for good: the pass
      // stops before it, and the next one asks again.
      const ImapFetch* partial = found == fetched.by_uid.end() ? nullptr : &found->second;
      if (auto kept = give_up_on(uid, missing_message(uid, fetched.completion), partial, batch.size() == 1);
          !kept)
        return kept;
    }
    return store_run(std::move(run));
  }

  // A message the user took away from the folder while that change waits is left out: the server still holds
  // it here, and listed here it would be listed twice once the change is made. Known by its UID, else (the
  // folder made anew, a move that did not say where it filed it) by its Message-ID, no more of them than the
  // changes name.
  void leave_out_taken_away(std::vector<ParsedMessage>& messages) {
    if (taken_out_.empty()) return;
    std::erase_if(messages, [&](const ParsedMessage& message) {
      if (taken_out_.uids.contains(message.imap_uid)) return true;
      if (!message.message_id_hdr) return false;
      const auto taken = taken_out_.by_message_id.find(*message.message_id_hdr);
      if (taken == taken_out_.by_message_id.end() || taken->second == 0) return false;
      --taken->second;
      return true;
    });
  }

  Step store_run(std::vector<FetchToParse> run) {
    if (run.empty()) return {};
    std::vector<ParsedMessage> messages = messages_from_fetches(std::move(run), blobs_dir_);
    const std::uint32_t last = messages.back().imap_uid;
    leave_out_taken_away(messages);
    if (messages.empty()) {
      stored_up_to_ = last;
      return {};
    }
    // Filing rules carry out their outcome on the server between two messages.
    if (!rules_.empty()) {
      for (ParsedMessage& message : messages) {
        if (auto stored = store_message(message.imap_uid, std::move(message)); !stored) return stored;
      }
      stored_up_to_ = std::max(stored_up_to_, last);
      return {};
    }
    auto ids = upsert_synced_messages(db_, messages, flags_on_their_way_);
    if (!ids) return std::unexpected(ids.error());
    stored_up_to_ = last;
    for (std::size_t i = 0; i < messages.size(); ++i)
      note_if_new(messages[i].imap_uid, (*ids)[i], messages[i]);
    return {};
  }

  static std::string missing_message(std::uint32_t uid, const ImapStatusResponse& completion) {
    if (completion.status != ImapStatus::Ok) {
      return fmt::format("Erreur IMAP UID FETCH : {}", ImapFault::from_completion(completion).text);
    }
    return fmt::format("Erreur IMAP UID FETCH : le serveur n'a pas renvoye le message {}.", uid);
  }

  // `text` is why the message `uid` could not be had; `partial` what the server sent of it, if anything.
  // The pass stops before the message unless the failure is its own and has lasted the rule's span:
  // then it is kept as received, with the refused messages met right after it, and the pass goes on.
  Step give_up_on(std::uint32_t uid, const std::string& text, const ImapFetch* partial, bool alone) {
    if (!alone || !session_.usable()) return std::unexpected(text);
    const std::optional<std::vector<std::uint32_t>> group = refused_on_their_own(uid);
    if (!group) return std::unexpected(text);
    const std::int64_t now = core::now_unix();
    if (now - refused_since({folder_.id, uid_validity_, *group}, now) < rule_.after.count())
      return std::unexpected(text);
    for (const std::uint32_t refused : *group) {
      ImapFetch bare;
      bare.uid = refused;
      const ImapFetch& fetch = partial && refused == uid ? *partial : bare;
      const FetchedMessageMeta meta = fetched_meta(fetch, account_.id, folder_.id, uid_validity_, now);
      if (auto stored = store_message(refused, message_kept_as_received(fetch, meta, blobs_dir_)); !stored)
        return stored;
    }
    forget_refusals(folder_.id);
    return {};
  }

  enum class Probe { Served, Refused, Gone, Lost };

  // Asks for the start of one message alone: whether the session hands it over.
  Probe probe(std::uint32_t uid) {
    const std::uint32_t asked[] = {uid};
    auto fetched = fetch_batch(asked, kProbeItems);
    if (!fetched) return Probe::Lost;
    auto found = fetched->by_uid.find(uid);
    if (found != fetched->by_uid.end()) return found->second.body ? Probe::Served : Probe::Refused;
    return fetched->completion.status == ImapStatus::Ok ? Probe::Gone : Probe::Refused;
  }

  // Whether the refusal of `first` is its own, and then the refused messages that follow it: the group
  // that shares its span. The next messages are asked for alone until one comes (those refused join
  // the group, a batch's worth at most: a full group is judged as it stands, and the refused messages
  // after it make the next one). The refusal is its own when this session hands over another message
  // of the folder: that one, one that came whole earlier in this pass, else one stored before it. A
  // folder holding no other message has nothing to compare with: the session answering another command
  // is all there is to know. A server that refuses every fetch refuses the others too; a lost
  // connection ends the question.
  std::optional<std::vector<std::uint32_t>> refused_on_their_own(std::uint32_t first) {
    std::vector<std::uint32_t> group = {first};
    bool others = false;
    for (auto next = std::ranges::upper_bound(uids_, first);
         next != uids_.end() && group.size() < kSyncBatchSize; ++next) {
      switch (probe(*next)) {
        case Probe::Served:
          return group;
        case Probe::Refused:
          group.push_back(*next);
          others = true;
          break;
        case Probe::Gone:
          break;
        case Probe::Lost:
          return std::nullopt;
      }
    }
    if (served_whole_) return group;
    switch (earlier_stored_served(first)) {
      case Earlier::Served:
        return group;
      case Earlier::NotServed:
        return std::nullopt;
      case Earlier::NoneStored:
        break;
    }
    if (others || !session_.noop(kStepLimit)) return std::nullopt;
    return group;
  }

  enum class Earlier { Served, NotServed, NoneStored };

  // Whether the session hands over a message stored whole before `uid`: the newest one, else, when the
  // server says it is gone (expunged by another client), the one before it, a few at most. The question
  // falls to the caller's last resort only when no such message is stored at all.
  Earlier earlier_stored_served(std::uint32_t uid) {
    constexpr int kEarlierProbes = 3;
    for (int probes = 0;; ++probes) {
      auto earlier = newest_whole_uid_below(db_, folder_.id, uid_validity_, uid);
      if (!earlier) return Earlier::NotServed;
      if (!*earlier) return Earlier::NoneStored;
      if (probes == kEarlierProbes) return Earlier::NotServed;
      uid = **earlier;
      const Probe answer = probe(uid);
      if (answer == Probe::Served) return Earlier::Served;
      if (answer != Probe::Gone) return Earlier::NotServed;
    }
  }

  // Messages kept as received are asked for again, a few per pass, and replaced in place when they
  // come whole: the same row and thread, the flags the user set meanwhile, and no announcement. A
  // failure here leaves them as they are, for a later pass.
  void ask_again_for_kept() {
    if (!session_.usable() || rule_.asked_again_per_pass == 0) return;
    auto kept = uids_kept_as_received(db_, folder_.id, uid_validity_, rule_.asked_again_per_pass);
    if (!kept) return;
    for (const std::uint32_t uid : *kept) {
      const std::uint32_t asked[] = {uid};
      auto fetched = fetch_batch(asked, items_);
      if (!fetched) return;
      auto found = fetched->by_uid.find(uid);
      if (found == fetched->by_uid.end() || !found->second.body) continue;
      const FetchedMessageMeta meta =
          fetched_meta(found->second, account_.id, folder_.id, uid_validity_, core::now_unix());
      auto replaced = replace_kept_as_received(db_, message_from_fetch(found->second, meta, blobs_dir_));
      if (replaced && *replaced) outcome_.changed_listing = true;
    }
  }

  // Which of the UIDs to fetch the folder already holds: after an interrupted pass they come again,
  // and are not new mail.
  Step learn_stored(std::span<const std::uint32_t> uids) {
    if (uids.empty()) return {};
    auto stored = stored_uids_between(db_, folder_.id, uid_validity_, uids.front(), uids.back());
    if (!stored) return std::unexpected(stored.error());
    already_stored_ = std::move(*stored);
    std::ranges::sort(already_stored_);
    return {};
  }

  Step store_message(std::uint32_t uid, ParsedMessage message) {
    std::optional<RuleOutcome> rule_outcome;
    if (!rules_.empty()) {
      RuleOutcome matched = as_carried_out_in(db_, folder_, apply_rules(rules_, rule_message_of(message)));
      if (!matched.matched_rule_ids.empty()) {
        apply_outcome_flags(matched, message);
        rule_outcome = std::move(matched);
      }
    }
    auto id = upsert_synced_message(db_, message, flags_on_their_way_);
    if (!id) return std::unexpected(id.error());
    const std::uint32_t before = std::exchange(stored_up_to_, uid);
    note_if_new(uid, *id, message);
    if (!rule_outcome) return {};
    auto failed = carry_out_rule_outcome(session_, db_, folder_, *id, uid, *rule_outcome);
    if (!failed || !failed->connection_lost) forget_rule_move_of(uid);
    if (!failed) {
      if (files(*rule_outcome)) outcome_.changed_listing = true;
      return {};
    }
    if (failed->connection_lost) return lost_rule_move(uid, before, *id, std::move(*failed));
    if (!refused_filing_) refused_filing_ = not_on_server_text(failed->why);
    return {};
  }

  // Whether the server made the move is unknown, and the session is gone: the pass ends. The first
  // time, before this message, so that the next pass asks whether the inbox still holds it and, if so,
  // fetches it again (the same record) and runs the rules again. After a second loss on the same
  // message the pass ends after it, since a folder that drops the connection on each move must not hold
  // back the mail that comes after it, and the move waits for the later passes. Where it cannot wait
  // (the store refused it), it is told as a refused filing.
  Step lost_rule_move(std::uint32_t uid, std::uint32_t stored_before, const std::string& message_id,
                      FailedRuleMove failed) {
    const std::int64_t now = core::now_unix();
    const RuleMoveInDoubt noted =
        note_lost_rule_move(folder_.id, {uid_validity_, uid, message_id, failed.target_folder_id}, now);
    const std::string lost = fmt::format("Connexion perdue pendant le {}", failed.why);
    if (noted.losses < kRuleMoveTries) {
      stored_up_to_ = stored_before;
      return std::unexpected(lost);
    }
    forget_rule_move(folder_.id);
    WaitingRuleMove waiting{folder_.id,
                            account_.id,
                            uid_validity_,
                            uid,
                            message_id,
                            failed.target_folder_id,
                            noted.first_lost_at,
                            noted.losses,
                            next_rule_move_try_at(noted.first_lost_at, noted.losses, now),
                            std::nullopt};
    // A second loss past the span (a long outage, a computer asleep between the two) is given up at
    // once, and kept so as to be told like any other given up.
    if (!waiting.next_try_at) waiting.given_up_fr = not_on_server_text(failed.why);
    if (save_waiting_rule_move(db_, waiting)) return std::unexpected(lost);
    refused_filing_ = not_on_server_text(failed.why);
    return std::unexpected(*refused_filing_);
  }

  // The moves of this folder that wait for a later pass, once the mail that came after them is in:
  // each is tried again when due. One the user moved or deleted meanwhile is theirs, one the server no
  // longer holds here was moved before a connection went (the record follows it), one no rule files
  // any more is left where it is. A given-up one stays, to be told, while its message is listed here.
  // A try that loses the connection again ends the pass.
  Step retry_waiting_moves() {
    if (folder_.special_use != "inbox") return {};
    auto waiting = waiting_rule_moves(db_, folder_.id);
    if (!waiting) return {};
    const std::int64_t now = core::now_unix();
    for (const WaitingRuleMove& move : *waiting) {
      if (move.uid_validity != uid_validity_ || !still_listed_here(move.uid)) {
        (void)forget_waiting_rule_move(db_, move);
        continue;
      }
      if (!move.next_try_at) {
        if (no_rule_files(move)) (void)forget_waiting_rule_move(db_, move);
        continue;
      }
      if (*move.next_try_at > now) continue;
      if (auto tried = retry_waiting_move(move, now); !tried) return tried;
    }
    return {};
  }

  Step retry_waiting_move(WaitingRuleMove move, std::int64_t now) {
    auto held = search(fmt::format("UID {}", move.uid));
    if (!held) return std::unexpected(std::move(held.error()));
    if (std::ranges::find(*held, move.uid) == held->end()) {
      if (move_message_local(db_, {move.message_id}, move.target_folder_id)) outcome_.changed_listing = true;
      return forget_waiting(move);
    }
    const std::optional<RuleOutcome> outcome = rule_outcome_of(move.message_id);
    if (!outcome || !files(*outcome)) return forget_waiting(move);
    auto failed = carry_out_rule_outcome(session_, db_, folder_, move.message_id, move.uid, *outcome);
    if (!failed) {
      outcome_.changed_listing = true;
      return forget_waiting(move);
    }
    if (!failed->connection_lost) {
      if (!refused_filing_) refused_filing_ = not_on_server_text(failed->why);
      return forget_waiting(move);
    }
    move.tries += 1;
    move.next_try_at = next_rule_move_try_at(move.first_lost_at, move.tries, now);
    if (!move.next_try_at) move.given_up_fr = not_on_server_text(failed->why);
    (void)save_waiting_rule_move(db_, move);
    return std::unexpected(fmt::format("Connexion perdue pendant le {}", failed->why));
  }

  Step forget_waiting(const WaitingRuleMove& move) {
    (void)forget_waiting_rule_move(db_, move);
    return {};
  }

  // What the rules ask for a message stored here, as they stand now; the hits were counted when it came.
  std::optional<RuleOutcome> rule_outcome_of(const std::string& message_id) {
    return stored_message_outcome(db_, rules_, folder_, message_id);
  }

  // A record the user moved or deleted meanwhile is theirs: the rule's move no longer applies to it.
  bool still_listed_here(std::uint32_t uid) const {
    auto stored = stored_uids_between(db_, folder_.id, uid_validity_, uid, uid);
    return stored && std::ranges::find(*stored, uid) != stored->end();
  }

  void forget_rule_move_of(std::uint32_t uid) {
    const std::optional<RuleMoveInDoubt> doubt = rule_move_in_doubt(folder_.id);
    if (doubt && doubt->uid == uid) forget_rule_move(folder_.id);
  }

  // A rule's move whose connection went is settled by what the server holds now. A message no longer
  // in the folder was moved (by the server before its answer was lost): the local record follows the
  // move the rule asked for. One still there is fetched again and its rules run again, unless its move
  // was given up (told as a refusal) or the cursor passed it meanwhile.
  Step settle_rule_move_in_doubt() {
    const std::optional<RuleMoveInDoubt> doubt = rule_move_in_doubt(folder_.id);
    if (!doubt) return {};
    if (doubt->uid_validity != uid_validity_) {
      forget_rule_move(folder_.id);
      return {};
    }
    auto held = search(fmt::format("UID {}", doubt->uid));
    if (!held) return std::unexpected(std::move(held.error()));
    if (std::ranges::find(*held, doubt->uid) == held->end()) {
      if (still_listed_here(doubt->uid) &&
          move_message_local(db_, {doubt->message_id}, doubt->target_folder_id))
        outcome_.changed_listing = true;
      forget_rule_move(folder_.id);
    } else if (doubt->losses >= kRuleMoveTries || doubt->uid <= start_uid_) {
      forget_rule_move(folder_.id);
    }
    return {};
  }

  // A restart forgets the moves in doubt, but their records stand above the cursor, where the pass
  // that lost the connection stopped. One the server no longer holds here (the search for the UIDs
  // above the cursor did not find it) and that a rule files was moved by the server before its answer
  // was lost: the record follows the rule's move, as it does without a restart. A record no rule
  // files is left as it is: another client took that message.
  Step follow_moves_lost_before_a_restart() {
    if (rules_.empty()) return {};
    auto above = stored_uids_between(db_, folder_.id, uid_validity_, start_uid_ + 1, UINT32_MAX);
    if (!above) return std::unexpected(above.error());
    for (const std::uint32_t uid : *above) {
      if (!std::ranges::binary_search(uids_, uid)) follow_rule_move_of(uid);
    }
    return {};
  }

  void follow_rule_move_of(std::uint32_t uid) {
    auto id = message_id_at(db_, folder_.id, uid_validity_, uid);
    if (!id || !*id) return;
    auto stored = get_message_detail(db_, **id);
    if (!stored || !*stored) return;
    const RuleOutcome outcome =
        as_carried_out_in(db_, folder_, apply_rules(rules_, rule_message_of(**stored)));
    if (outcome.matched_rule_ids.empty()) return;
    const std::optional<FolderDto> target = move_target(session_, db_, account_.id, outcome);
    if (target && !same_mailbox(*target, folder_) && move_message_local(db_, {**id}, target->id))
      outcome_.changed_listing = true;
  }

  // Messages stored by an interrupted pass come again, and are not new mail.
  void note_if_new(std::uint32_t uid, const std::string& id, const ParsedMessage& message) {
    if (std::ranges::binary_search(already_stored_, uid)) return;
    outcome_.new_message_ids.push_back(id);
    outcome_.new_uids.push_back(uid);
    if (!outcome_.notify_subject.empty()) return;
    outcome_.notify_from = message.from_name.empty() ? message.from_email : message.from_name;
    outcome_.notify_subject = message.subject;
  }

  // A filing the server refused is kept as the folder's text, as a failure is: the account says it
  // until a pass ends without one, whoever runs that pass.
  Step save_cursor(std::uint64_t modseq) {
    auto saved =
        save_sync_cursor(db_, folder_.id, account_.id, uid_validity_, stored_up_to_, modseq, refused_filing_);
    if (!saved) return std::unexpected(saved.error());
    if (auto counted = recount_folders(db_, account_.id); !counted) return std::unexpected(counted.error());
    return {};
  }

  // What was stored before a failure stays, and the cursor passes exactly that: the next pass asks
  // for the rest. The server's HIGHESTMODSEQ is not taken, since not everything up to it was seen.
  // The failure is kept with the folder: the account shows it until a pass ends well. The new mail
  // stored before it goes with the failure, to be announced.
  std::unexpected<FolderSyncFailure> fail(std::string text) {
    if (stored_up_to_ > start_uid_) (void)save_cursor(kept_modseq_);
    (void)record_sync_error(db_, folder_.id, account_.id, text);
    return std::unexpected(FolderSyncFailure(std::move(text), std::move(outcome_)));
  }

  ImapSession& session_;
  const MailDb& db_;
  const std::filesystem::path& blobs_dir_;
  const AccountDto& account_;
  const FolderDto& folder_;
  std::uint32_t uid_validity_ = 0;
  std::uint32_t start_uid_ = 0;
  std::uint32_t stored_up_to_ = 0;
  std::uint64_t kept_modseq_ = 0;
  const KeepAsReceivedRule& rule_;
  const std::string items_ = fetch_items();
  std::vector<std::uint32_t> uids_;            // to fetch, ascending
  std::vector<std::uint32_t> already_stored_;  // sorted
  bool previous_failure_ = false;              // the folder's last pass failed
  bool served_whole_ = false;                  // a message came whole in this pass
  std::vector<RuleDto> rules_;
  bool rules_loaded_ = false;
  std::optional<std::string> refused_filing_;  // the first rule move the server refused in this pass
  // What the placeholders taken over keep: read once for the pass's batches, not for each.
  FlagChangesOnTheirWay flags_on_their_way_;
  TakenOutWaiting taken_out_;  // what to leave out (leave_out_taken_away)
  FolderSyncOutcome outcome_;
};

}  // namespace

std::expected<FolderSyncOutcome, FolderSyncFailure> sync_folder(ImapSession& session, const MailDb& db,
                                                                const std::filesystem::path& blobs_dir,
                                                                const AccountDto& account,
                                                                const FolderDto& folder,
                                                                const KeepAsReceivedRule& rule) {
  const std::optional<AccountSyncLock> lock = lock_account_sync(account.id);
  if (!lock) return std::unexpected(std::string(kAccountBusyText));
  return FolderPass(session, db, blobs_dir, account, folder, rule).run();
}

namespace {

// Locks are never removed: there is one per account the program has synchronised, a handful.
std::shared_ptr<std::timed_mutex> account_mutex(std::string_view account_id) {
  static std::mutex guard;
  static std::map<std::string, std::shared_ptr<std::timed_mutex>, std::less<>> locks;
  const std::lock_guard hold(guard);
  auto found = locks.find(account_id);
  if (found == locks.end()) {
    found = locks.emplace(std::string(account_id), std::make_shared<std::timed_mutex>()).first;
  }
  return found->second;
}

}  // namespace

std::optional<AccountSyncLock> lock_account_sync(std::string_view account_id,
                                                 std::chrono::milliseconds wait) {
  AccountSyncLock lock(*account_mutex(account_id), std::defer_lock);
  if (!lock.try_lock_for(wait)) return std::nullopt;
  return lock;
}

}  // namespace zx::mail
