// The record of changes the server has not been told: kept in the order made, counted on the account,
// forgotten one by one, gone with the account; of two changes of one flag of a message only the later
// is sent.
#include "mail/store/server_changes_waiting.hpp"

#include <gtest/gtest.h>

#include "mail/store/accounts.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class ServerChangesWaitingStore : public test::MailDbFixture {};

WaitingServerChange flags(std::int64_t seq, std::string item, std::vector<std::uint32_t> uids,
                          std::string folder = "f") {
  std::vector<std::string> ids;
  for (const std::uint32_t uid : uids) ids.push_back("m" + std::to_string(uid));
  return {seq, "a", folder, std::string(kWaitingFlags), std::move(item), std::move(uids), std::move(ids)};
}

TEST_F(ServerChangesWaitingStore, KeepsChangesInTheOrderMadeCountsThemAndForgetsThem) {
  add_account("a", "a@zerbanix.test");
  add_account("b", "b@zerbanix.test");
  const std::string inbox = folder_id("a", "inbox");
  const WaitingServerChange move{0, "a", inbox, std::string(kWaitingMove), "Archive", {7, 9}, {"m7", "m9"}};
  const WaitingServerChange copy{0, "a", std::nullopt, std::string(kWaitingSentCopy), "item-1", {}, {}};
  const auto first = save_waiting_server_change(db_, move);
  const auto second = save_waiting_server_change(db_, copy);
  ASSERT_TRUE(first && second);
  EXPECT_LT(*first, *second);

  auto kept = waiting_server_changes(db_, "a");
  ASSERT_TRUE(kept);
  WaitingServerChange expected_move = move, expected_copy = copy;
  expected_move.seq = *first;
  expected_copy.seq = *second;
  EXPECT_EQ(*kept, (std::vector<WaitingServerChange>{expected_move, expected_copy}));
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 2);
  EXPECT_EQ((*get_account(db_, "b"))->changes_waiting, 0);

  ASSERT_TRUE(forget_waiting_server_change(db_, *first));
  EXPECT_EQ(server_change_waits(db_, *first), false);
  EXPECT_EQ(server_change_waits(db_, *second), true);
  ASSERT_TRUE(delete_account(db_, "a"));
  EXPECT_EQ(server_change_waits(db_, *second), false);
}

TEST_F(ServerChangesWaitingStore, OfTwoChangesOfOneFlagOfAMessageOnlyTheLaterIsSent) {
  struct Case {
    const char* what;
    std::vector<WaitingServerChange> made;
    std::vector<WaitingServerChange> sent;
  };
  const WaitingServerChange move{4, "a", "f", std::string(kWaitingMove), "Archive", {1}, {"m1"}};
  const std::vector<Case> cases = {
      {"read then unread",
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1}), flags(2, "-FLAGS.SILENT (\\Seen)", {1})},
       {flags(2, "-FLAGS.SILENT (\\Seen)", {1})}},
      {"a read and a star of the same message both go",
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1}), flags(2, "+FLAGS.SILENT (\\Flagged)", {1})},
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1}), flags(2, "+FLAGS.SILENT (\\Flagged)", {1})}},
      {"a group keeps the messages changed no later",
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1, 2, 3}), flags(2, "-FLAGS.SILENT (\\Seen)", {2})},
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1, 3}), flags(2, "-FLAGS.SILENT (\\Seen)", {2})}},
      {"the same UID in another folder is another message",
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1}, "f"), flags(2, "-FLAGS.SILENT (\\Seen)", {1}, "g")},
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1}, "f"), flags(2, "-FLAGS.SILENT (\\Seen)", {1}, "g")}},
      {"other kinds stay in their place",
       {flags(1, "+FLAGS.SILENT (\\Seen)", {1}), move, flags(5, "-FLAGS.SILENT (\\Seen)", {1})},
       {move, flags(5, "-FLAGS.SILENT (\\Seen)", {1})}},
  };
  for (const Case& c : cases) EXPECT_EQ(latest_flag_changes(c.made), c.sent) << c.what;
}

}  // namespace
}  // namespace zx::mail
