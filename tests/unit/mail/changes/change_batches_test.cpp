// The waiting changes gathered into what the server is sent: consecutive flag changes of a folder as one
// UID STORE per item, the later change of a flag of a message alone (the message then standing for both
// journal rows); moves per target; nothing gathered across a change of another kind or folder, so a change
// still follows its message. Each message keeps what the journal knows of it.
#include "mail/changes/change_batches.hpp"

#include <gtest/gtest.h>

namespace zx::mail {
namespace {

constexpr std::string_view kRead = "+FLAGS.SILENT (\\Seen)";
constexpr std::string_view kUnread = "-FLAGS.SILENT (\\Seen)";
constexpr std::string_view kStar = "+FLAGS.SILENT (\\Flagged)";

WaitingServerChange change(std::int64_t seq, std::string_view kind, std::string_view target,
                           std::vector<std::uint32_t> uids, std::string folder = "f") {
  WaitingServerChange made{seq, "a", folder, std::string(kind), std::string(target)};
  for (std::size_t i = 0; i < uids.size(); ++i) {
    made.messages.push_back({"m" + std::to_string(uids[i]), uids[i], 7});
    made.positions.push_back(static_cast<std::int64_t>(i));
  }
  return made;
}

WaitingServerChange flags(std::int64_t seq, std::string_view item, std::vector<std::uint32_t> uids,
                          std::string folder = "f") {
  return change(seq, kWaitingFlags, item, std::move(uids), std::move(folder));
}

// A message at its UID, standing for the journal rows (change, position) given.
ChangedMessage at(std::uint32_t uid, std::vector<JournalSpot> spots) {
  return {uid, "m" + std::to_string(uid), "", 7, MessageKnown::ToSend, 0, 0, std::move(spots)};
}

ChangeBatch stores(std::vector<std::int64_t> seqs, std::vector<FlagStore> items, std::string folder = "f") {
  return {folder, std::string(kWaitingFlags), "", std::move(seqs), std::move(items), {}};
}
ChangeBatch moved(std::vector<std::int64_t> seqs, std::string target, std::vector<ChangedMessage> messages) {
  return {"f", std::string(kWaitingMove), std::move(target), std::move(seqs), {}, std::move(messages)};
}

TEST(ChangeBatches, GatherWhatTheServerCanTakeAsOneAndNothingAcrossWhatMustComeBetween) {
  struct Case {
    const char* what;
    std::vector<WaitingServerChange> made;
    std::vector<ChangeBatch> sent;
  };
  const std::string read(kRead), unread(kUnread), star(kStar);
  const std::vector<Case> cases = {
      {"read then unread sends unread once, for both rows",
       {flags(1, kRead, {1}), flags(2, kUnread, {1})},
       {stores({1, 2}, {{unread, {at(1, {{1, 0}, {2, 0}})}}})}},
      {"a read and a star of one message both go, one store each",
       {flags(1, kRead, {1, 2}), flags(2, kStar, {1}), flags(3, kRead, {3})},
       {stores({1, 2, 3},
               {{read, {at(1, {{1, 0}}), at(2, {{1, 1}}), at(3, {{3, 0}})}}, {star, {at(1, {{2, 0}})}}})}},
      {"a group keeps the messages changed no later",
       {flags(1, kRead, {1, 2, 3}), flags(2, kUnread, {2})},
       {stores({1, 2}, {{read, {at(1, {{1, 0}}), at(3, {{1, 2}})}}, {unread, {at(2, {{1, 1}, {2, 0}})}}})}},
      {"a move between two reads keeps them apart",
       {flags(1, kRead, {1}), change(2, kWaitingMove, "Projets", {1}), flags(3, kRead, {2})},
       {stores({1}, {{read, {at(1, {{1, 0}})}}}), moved({2}, "Projets", {at(1, {{2, 0}})}),
        stores({3}, {{read, {at(2, {{3, 0}})}}})}},
      {"moves to one target are one, each message once, to another apart",
       {change(1, kWaitingMove, "Projets", {1}), change(2, kWaitingMove, "Projets", {2, 1}),
        change(3, kWaitingMove, "Dest", {3})},
       {moved({1, 2}, "Projets", {at(1, {{1, 0}, {2, 1}}), at(2, {{2, 0}})}),
        moved({3}, "Dest", {at(3, {{3, 0}})})}},
      {"another folder starts a batch",
       {flags(1, kRead, {1}, "f"), flags(2, kRead, {1}, "g")},
       {stores({1}, {{read, {at(1, {{1, 0}})}}}, "f"), stores({2}, {{read, {at(1, {{2, 0}})}}}, "g")}},
      {"Sent copies are left out",
       {flags(1, kRead, {1}),
        {2, "a", std::nullopt, std::string(kWaitingSentCopy), "item"},
        flags(3, kStar, {1})},
       {stores({1, 3}, {{read, {at(1, {{1, 0}})}}, {star, {at(1, {{3, 0}})}}})}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_change_batches(c.made), c.sent) << c.what;
}

// A message's own state goes with it: one whose move was sent, a placeholder, another UIDVALIDITY.
TEST(ChangeBatches, EachMessageKeepsWhatTheJournalKnowsOfIt) {
  WaitingServerChange move = change(4, kWaitingMove, "Projets", {5, 6});
  move.messages[0] = {"p", 0, 0, "<p@x>"};
  move.messages[1].known = MessageKnown::SentNotKnown;
  move.messages[1].uid_validity = 8;
  move.messages[1].target_uid_next = 30;
  const auto batches = plan_change_batches(std::vector{move});
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].messages,
            (std::vector<ChangedMessage>{{0, "p", "<p@x>", 0, MessageKnown::ToSend, 0, 0, {{4, 0}}},
                                         {6, "m6", "", 8, MessageKnown::SentNotKnown, 0, 30, {{4, 1}}}}));
  EXPECT_EQ(spots_of(batches[0]), (std::vector<JournalSpot>{{4, 0}, {4, 1}}));
  EXPECT_EQ(rows_of(batches[0]), (std::vector<std::string>{"p", "m6"}));
}

}  // namespace
}  // namespace zx::mail
