#include "mail/changes/change_batches.hpp"

#include <algorithm>
#include <map>
#include <utility>

namespace zx::mail {
namespace {

std::string message_key(const ChangedMessage& message) {
  return message.row_id.empty() ? "#" + std::to_string(message.uid) : message.row_id;
}

std::vector<ChangedMessage> messages_of(const WaitingServerChange& change) {
  std::vector<ChangedMessage> messages;
  for (std::size_t i = 0; i < change.uids.size(); ++i)
    messages.push_back({change.uids[i], i < change.row_ids.size() ? change.row_ids[i] : "",
                        i < change.message_id_hdrs.size() ? change.message_id_hdrs[i] : ""});
  return messages;
}

bool validities_agree(std::uint32_t a, std::uint32_t b) {
  return a == 0 || b == 0 || a == b;
}

// Whether `change` may join the batch: the same folder and kind, UIDs read under the same UIDVALIDITY,
// and for a move the same target.
bool joins(const ChangeBatch& batch, const WaitingServerChange& change) {
  if (batch.folder_id != change.folder_id.value_or("") || batch.kind != change.kind) return false;
  if (!validities_agree(batch.uid_validity, change.uid_validity)) return false;
  return change.kind == kWaitingFlags || change.kind == kWaitingDelete || batch.target == change.target;
}

ChangeBatch start_batch(const WaitingServerChange& change) {
  ChangeBatch batch;
  batch.folder_id = change.folder_id.value_or("");
  batch.kind = change.kind;
  batch.target = change.kind == kWaitingFlags ? "" : change.target;
  return batch;
}

// The later item of a flag of a message replaces the earlier, which keeps its place in the order.
class FlagMerge {
 public:
  void add(const WaitingServerChange& change) {
    const std::string flag = flag_change_of(change.target).flag;
    for (const ChangedMessage& message : messages_of(change)) {
      const auto key = std::pair{message_key(message), flag};
      const auto [at, inserted] = latest_.try_emplace(key, order_.size());
      if (inserted)
        order_.push_back({change.target, message});
      else
        order_[at->second] = {change.target, message};
    }
  }

  std::vector<FlagStore> stores() const {
    std::vector<FlagStore> out;
    for (const auto& [item, message] : order_) {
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
  for (const ChangedMessage& message : messages_of(change)) {
    const std::string key = message_key(message);
    const auto same = [&](const ChangedMessage& m) { return message_key(m) == key; };
    if (std::ranges::none_of(batch.messages, same)) batch.messages.push_back(message);
  }
}

}  // namespace

FlagChange flag_change_of(std::string_view item) {
  const std::size_t open = item.find('(');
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
    if (change.kind == kWaitingSentCopy || !change.folder_id) continue;
    if (batches.empty() || !joins(batches.back(), change)) {
      close_flags();
      batches.push_back(start_batch(change));
    }
    ChangeBatch& batch = batches.back();
    batch.seqs.push_back(change.seq);
    if (batch.uid_validity == 0) batch.uid_validity = change.uid_validity;
    batch.move_sent = batch.move_sent || change.move_sent;
    if (change.kind == kWaitingFlags)
      merge.add(change);
    else
      add_messages(batch, change);
  }
  close_flags();
  return batches;
}

}  // namespace zx::mail
