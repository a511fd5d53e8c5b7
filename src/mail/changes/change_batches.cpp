/*
 * Turns a list of waiting changes into batches in one pass, keeping their order. A change either
 * joins the last open batch or closes it and starts another, so only neighbours are ever gathered.
 * Flag changes collect in a merge held outside the batch and reach it as stores when the batch
 * closes; moves and deletions go straight into its messages. Both paths join the spots of repeated
 * messages, from which the outcome can later be traced to the journal.
 */
#include "mail/changes/change_batches.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace zx::mail {
namespace {

// A message without a local row is known by its UID, so UID 42 gives "#42". UIDs are distinct only
// within a folder, which suffices because a batch never spans two.
std::string message_key(const ChangedMessage& message) {
  return message.row_id.empty() ? "#" + std::to_string(message.uid) : message.row_id;
}

std::vector<ChangedMessage> messages_of(const WaitingServerChange& change) {
  std::vector<ChangedMessage> messages;
  for (std::size_t i = 0; i < change.messages.size(); ++i) {
    const JournalMessage& m = change.messages[i];
    // Filled by position: the order must follow the fields of ChangedMessage, where several
    // neighbours share a type and a swap would still compile.
    messages.push_back({m.uid,
                        m.row_id,
                        m.message_id_hdr,
                        m.uid_validity,
                        m.known,
                        m.placed_uid,
                        m.target_uid_next,
                        {spot_of(change, i)}});
  }
  return messages;
}

// Whether `change` may join the batch: the same folder and kind, and for a move the same target.
bool joins(const ChangeBatch& batch, const WaitingServerChange& change) {
  if (batch.folder_id != change.folder_id.value_or("") || batch.kind != change.kind) return false;
  // Flag changes join whatever their item, since the stores separate the items later.
  return change.kind == kWaitingFlags || change.kind == kWaitingDelete || batch.target == change.target;
}

ChangeBatch start_batch(const WaitingServerChange& change) {
  ChangeBatch batch;
  batch.folder_id = change.folder_id.value_or("");
  batch.kind = change.kind;
  batch.target = change.kind == kWaitingFlags ? "" : change.target;
  return batch;
}

// The later item of a flag of a message replaces the earlier, which keeps its place in the order; the
// message then stands for both.
class FlagMerge {
 public:
  void add(const WaitingServerChange& change) {
    const std::string flag = flag_change_of(change.target).flag;
    for (ChangedMessage& message : messages_of(change)) {
      const auto key = std::pair{message_key(message), flag};
      // The index is the place the new entry is about to take. Entries are only appended, so it
      // stays valid when the vector grows.
      const auto [at, inserted] = latest_.try_emplace(key, order_.size());
      if (inserted) {
        order_.push_back({change.target, std::move(message)});
        continue;
      }
      auto& [item, kept] = order_[at->second];
      // Taken out before `kept` is overwritten below, or the earlier change's spots would be lost.
      std::vector<JournalSpot> spots = std::move(kept.spots);
      spots.insert(spots.end(), message.spots.begin(), message.spots.end());
      item = change.target;
      kept = std::move(message);
      kept.spots = std::move(spots);
    }
  }

  std::vector<FlagStore> stores() const {
    std::vector<FlagStore> out;
    for (const auto& [item, message] : order_) {
      // Stores follow the first appearance of their item. Each message and flag pair has one entry
      // left, so grouping cannot send an older value of a flag after a newer one.
      auto store = std::ranges::find(out, item, &FlagStore::item);
      if (store == out.end()) store = out.insert(out.end(), FlagStore{item, {}});
      store->messages.push_back(message);
    }
    return out;
  }

 private:
  std::map<std::pair<std::string, std::string>, std::size_t> latest_;
  std::vector<std::pair<std::string, ChangedMessage>> order_;
};

void add_messages(ChangeBatch& batch, const WaitingServerChange& change) {
  for (ChangedMessage& message : messages_of(change)) {
    const std::string key = message_key(message);
    const auto same =
        std::ranges::find_if(batch.messages, [&](const ChangedMessage& m) { return message_key(m) == key; });
    // Unlike a flag, a repeated move or deletion keeps the first message's fields and gains only
    // the spots.
    if (same == batch.messages.end())
      batch.messages.push_back(std::move(message));
    else
      same->spots.insert(same->spots.end(), message.spots.begin(), message.spots.end());
  }
}

}  // namespace

FlagChange flag_change_of(std::string_view item) {
  const std::size_t open = item.find('(');
  // Without a parenthesis the whole item serves as the flag. Only a leading '+' counts as setting
  // it.
  return {std::string(open == std::string_view::npos ? item : item.substr(open)), item.starts_with('+')};
}

std::vector<ChangeBatch> plan_change_batches(std::span<const WaitingServerChange> changes) {
  std::vector<ChangeBatch> batches;
  FlagMerge merge;
  const auto close_flags = [&] {
    if (!batches.empty() && batches.back().kind == kWaitingFlags) batches.back().stores = merge.stores();
    merge = FlagMerge{};
  };
  for (const WaitingServerChange& change : changes) {
    // Skipped before the join test, so a Sent copy between two flag changes of one folder does not
    // split their batch.
    if (change.kind == kWaitingSentCopy || !change.folder_id) continue;
    if (batches.empty() || !joins(batches.back(), change)) {
      // Must run before the push, while the last batch is still the one the merge belongs to.
      close_flags();
      batches.push_back(start_batch(change));
    }
    ChangeBatch& batch = batches.back();
    batch.seqs.push_back(change.seq);
    if (change.kind == kWaitingFlags)
      merge.add(change);
    else
      add_messages(batch, change);
  }
  // No later change closes the last batch, so its stores are filled here.
  close_flags();
  return batches;
}

std::vector<JournalSpot> spots_of(const ChangeBatch& batch) {
  std::vector<JournalSpot> spots;
  for (const FlagStore& store : batch.stores)
    for (const ChangedMessage& message : store.messages)
      spots.insert(spots.end(), message.spots.begin(), message.spots.end());
  for (const ChangedMessage& message : batch.messages)
    spots.insert(spots.end(), message.spots.begin(), message.spots.end());
  return spots;
}

std::vector<std::string> rows_of(const ChangeBatch& batch) {
  std::vector<std::string> rows;
  std::set<std::string> seen;
  const auto add = [&](const ChangedMessage& message) {
    // A row whose two flags changed appears in two stores; the set keeps its first mention.
    if (!message.row_id.empty() && seen.insert(message.row_id).second) rows.push_back(message.row_id);
  };
  for (const FlagStore& store : batch.stores) std::ranges::for_each(store.messages, add);
  std::ranges::for_each(batch.messages, add);
  return rows;
}

}  // namespace zx::mail
