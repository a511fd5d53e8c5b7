// The waiting changes gathered into what the server is sent: consecutive flag changes of a folder as one
// UID STORE per item, the later change of a flag of a message alone; moves per target; nothing gathered
// across a change of another kind, folder or UIDVALIDITY, so a change still follows its message.
#include "mail/changes/change_batches.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

constexpr std::string_view kRead = "+FLAGS.SILENT (\\Seen)";
constexpr std::string_view kUnread = "-FLAGS.SILENT (\\Seen)";
constexpr std::string_view kStar = "+FLAGS.SILENT (\\Flagged)";

WaitingServerChange change(std::int64_t seq, std::string_view kind, std::string_view target,
                           std::vector<std::uint32_t> uids, std::string folder = "f",
                           std::uint32_t validity = 7) {
  std::vector<std::string> ids;
  for (const std::uint32_t uid : uids) ids.push_back("m" + std::to_string(uid));
  return {seq,     "a", folder, std::string(kind), std::string(target), std::move(uids), std::move(ids),
          validity};
}

WaitingServerChange flags(std::int64_t seq, std::string_view item, std::vector<std::uint32_t> uids,
                          std::string folder = "f", std::uint32_t validity = 7) {
  return change(seq, kWaitingFlags, item, std::move(uids), std::move(folder), validity);
}

std::vector<ChangedMessage> at(std::vector<std::uint32_t> uids) {
  std::vector<ChangedMessage> messages;
  for (const std::uint32_t uid : uids) messages.push_back({uid, "m" + std::to_string(uid)});
  return messages;
}

// Batches written short: kind, folder, target, seqs, then stores or messages.
ChangeBatch stores(std::vector<std::int64_t> seqs, std::vector<FlagStore> items, std::string folder = "f") {
  return {folder, std::string(kWaitingFlags), "", 7, std::move(seqs), std::move(items), {}};
}
ChangeBatch moved(std::vector<std::int64_t> seqs, std::string target, std::vector<std::uint32_t> uids) {
  return {"f", std::string(kWaitingMove), std::move(target), 7, std::move(seqs), {}, at(std::move(uids))};
}

TEST(ChangeBatches, GatherWhatTheServerCanTakeAsOneAndNothingAcrossWhatMustComeBetween) {
  struct Case {
    const char* what;
    std::vector<WaitingServerChange> made;
    std::vector<ChangeBatch> sent;
  };
  const std::vector<Case> cases = {
      {"read then unread sends unread once",
       {flags(1, kRead, {1}), flags(2, kUnread, {1})},
       {stores({1, 2}, {{std::string(kUnread), at({1})}})}},
      {"a read and a star of one message both go, one store each",
       {flags(1, kRead, {1, 2}), flags(2, kStar, {1}), flags(3, kRead, {3})},
       {stores({1, 2, 3}, {{std::string(kRead), at({1, 2, 3})}, {std::string(kStar), at({1})}})}},
      {"a group keeps the messages changed no later",
       {flags(1, kRead, {1, 2, 3}), flags(2, kUnread, {2})},
       {stores({1, 2}, {{std::string(kRead), at({1, 3})}, {std::string(kUnread), at({2})}})}},
      {"a move between two reads keeps them apart",
       {flags(1, kRead, {1}), change(2, kWaitingMove, "Projets", {1}), flags(3, kRead, {2})},
       {stores({1}, {{std::string(kRead), at({1})}}), moved({2}, "Projets", {1}),
        stores({3}, {{std::string(kRead), at({2})}})}},
      {"moves to one target are one, to another apart",
       {change(1, kWaitingMove, "Projets", {1}), change(2, kWaitingMove, "Projets", {2, 1}),
        change(3, kWaitingMove, "Dest", {3})},
       {moved({1, 2}, "Projets", {1, 2}), moved({3}, "Dest", {3})}},
      {"another folder, or the folder under another UIDVALIDITY, starts a batch",
       {flags(1, kRead, {1}, "f"), flags(2, kRead, {1}, "g"), flags(3, kRead, {1}, "g", 8)},
       {stores({1}, {{std::string(kRead), at({1})}}, "f"), stores({2}, {{std::string(kRead), at({1})}}, "g"),
        ChangeBatch{"g", std::string(kWaitingFlags), "", 8, {3}, {{std::string(kRead), at({1})}}, {}}}},
      {"Sent copies are left out",
       {flags(1, kRead, {1}),
        {2, "a", std::nullopt, std::string(kWaitingSentCopy), "item", {}, {}},
        flags(3, kStar, {1})},
       {stores({1, 3}, {{std::string(kRead), at({1})}, {std::string(kStar), at({1})}})}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_change_batches(c.made), c.sent) << c.what;
}

TEST(ChangeBatches, APlaceholderIsNamedByItsRowUntilItsMoveTellsItsUid) {
  WaitingServerChange star = flags(2, kStar, {0, 5});
  star.row_ids = {"p", "m5"};
  star.uid_validity = 0;
  const auto batches = plan_change_batches(std::vector{star, flags(3, kRead, {0})});
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].uid_validity, 7u);
  EXPECT_EQ(batches[0].stores[0].messages, (std::vector<ChangedMessage>{{0, "p"}, {5, "m5"}}));
}

}  // namespace
}  // namespace zx::mail
