/*
 * Decides which batches must wait behind changes already parked. Rows and folders each map to a
 * reason; a batch found held by either is parked too, which adds its own rows, so waiting spreads
 * from one change to those after it until `clear`. The list of new arrivals is drained apart from
 * the maps and frees nothing.
 */
#include "mail/changes/parked_changes.hpp"

#include <utility>

namespace zx::mail {
namespace {

// Each local row the batch names, once or more; a message without its row cannot be told apart from
// another and holds nothing back.
template <class Visit>
void for_each_row(const ChangeBatch& batch, Visit visit) {
  for (const FlagStore& store : batch.stores)
    for (const ChangedMessage& message : store.messages)
      if (!message.row_id.empty()) visit(message.row_id);
  for (const ChangedMessage& message : batch.messages)
    if (!message.row_id.empty()) visit(message.row_id);
}

}  // namespace

std::optional<std::string> ParkedChanges::holding(const ChangeBatch& batch,
                                                  std::span<const std::string> mailboxes) const {
  for (const std::string& mailbox : mailboxes)
    if (const auto parked = mailboxes_.find(mailbox); parked != mailboxes_.end()) return parked->second;
  std::optional<std::string> why;
  // The visit cannot be stopped, so once a reason is found the other rows are passed over and the
  // first one stands.
  for_each_row(batch, [&](const std::string& row_id) {
    if (why) return;
    if (const auto parked = rows_.find(row_id); parked != rows_.end()) why = parked->second;
  });
  return why;
}

void ParkedChanges::park_batch(const ChangeBatch& batch, std::span<const std::string> mailboxes,
                               const std::string& why) {
  // `try_emplace` keeps the first reason: a folder parked for A, then for B, still answers A.
  for (const std::string& mailbox : mailboxes) mailboxes_.try_emplace(mailbox, why);
  for_each_row(batch, [&](const std::string& row_id) { rows_.try_emplace(row_id, why); });
  for (const std::int64_t seq : batch.seqs) newly_parked_.push_back({seq, why});
  // Kept as a flag because `take_newly_parked` empties the list while the rows stay held.
  parked_any_ = parked_any_ || !batch.seqs.empty();
}

void ParkedChanges::park_changes(std::span<const WaitingServerChange> changes, const std::string& why) {
  for (const WaitingServerChange& change : changes) {
    for (const std::string& row_id : change.row_ids)
      if (!row_id.empty()) rows_.try_emplace(row_id, why);
    newly_parked_.push_back({change.seq, why});
    parked_any_ = true;
  }
}

void ParkedChanges::clear() {
  rows_.clear();
  mailboxes_.clear();
  newly_parked_.clear();
  parked_any_ = false;
}

std::vector<ParkedChanges::Parked> ParkedChanges::take_newly_parked() {
  return std::exchange(newly_parked_, {});
}

}  // namespace zx::mail
