// The record of changes the server has not been told: kept in the order made with what they were made
// on (their messages' Message-ID headers byte for byte), counted on the account once held, forgotten,
// gone with the account.
#include "mail/store/server_changes_waiting.hpp"

#include <gtest/gtest.h>

#include "mail/store/accounts.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class ServerChangesWaitingStore : public test::MailDbFixture {};

TEST_F(ServerChangesWaitingStore, KeepsChangesInTheOrderMadeCountsThemAndForgetsThem) {
  add_account("a", "a@zerbanix.test");
  add_account("b", "b@zerbanix.test");
  const std::string inbox = folder_id("a", "inbox");
  // A placeholder's UID is 0 until its own move is played: kept in its place beside its row. A
  // Message-ID may hold a comma or a '%'; one may be unknown.
  const WaitingServerChange move{0,
                                 "a",
                                 inbox,
                                 std::string(kWaitingMove),
                                 "Archive",
                                 {7, 0, 9},
                                 {"m7", "p", "m9"},
                                 42,
                                 false,
                                 {"<\"a,b\"@x>", "", "<100%2C@[1,2]>"}};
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
  // On their way they are not yet waiting for the server to come back.
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 0);
  // The player holds the changes of folders only: a Sent copy is held by its own filing, once its item
  // says why it is not filed.
  EXPECT_EQ(hold_waiting_server_changes(db_, "a"), 1);
  EXPECT_EQ(hold_waiting_server_changes(db_, "a"), 0);
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 1);
  ASSERT_TRUE(hold_waiting_server_change(db_, *second));
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 2);
  EXPECT_EQ((*get_account(db_, "b"))->changes_waiting, 0);

  ASSERT_TRUE(rewrite_waiting_change_uids(db_, *first, std::vector<std::uint32_t>{7, 12, 9}, 43));
  const WaitingServerChange rewritten = (*waiting_server_changes(db_, "a", 1)).front();
  EXPECT_EQ(rewritten.uids, (std::vector<std::uint32_t>{7, 12, 9}));
  EXPECT_EQ(rewritten.message_id_hdrs, move.message_id_hdrs) << "the headers stay as the UIDs are rewritten";
  // A move sent whose answer never came is read back so, to be looked for before it is sent again.
  EXPECT_FALSE((*waiting_server_changes(db_, "a", 1)).front().move_sent);
  ASSERT_TRUE(note_moves_sent(db_, std::vector<std::int64_t>{*first}));
  EXPECT_TRUE((*waiting_server_changes(db_, "a", 1)).front().move_sent);
  // Played where a refused move of its messages left them.
  const std::string trash = folder_id("a", "trash");
  ASSERT_TRUE(rewrite_waiting_change_folder(db_, *first, trash, std::vector<std::uint32_t>{3, 4, 5}, 44));
  const WaitingServerChange moved_back = (*waiting_server_changes(db_, "a", 1)).front();
  EXPECT_EQ(moved_back.folder_id, trash);
  EXPECT_EQ(moved_back.uids, (std::vector<std::uint32_t>{3, 4, 5}));
  EXPECT_EQ(moved_back.uid_validity, 44u);
  EXPECT_EQ(forget_waiting_server_changes(db_, std::vector<std::int64_t>{*first}), 1);
  EXPECT_EQ(server_change_waits(db_, *first), false);
  EXPECT_EQ(server_change_waits(db_, *second), true);
  ASSERT_TRUE(delete_account(db_, "a"));
  EXPECT_EQ(server_change_waits(db_, *second), false);
}

// While the account's sign-in stands refused, nothing is sent before the user signs in again: a change is
// written held, counted at once.
TEST_F(ServerChangesWaitingStore, AChangeOfAnAccountWhoseSignInStandsRefusedIsWrittenHeld) {
  add_account("a", "a@zerbanix.test");
  exec("UPDATE accounts SET sync_status = 'reauth_required' WHERE id = 'a'");
  const WaitingServerChange read{
      0, "a", folder_id("a", "inbox"), std::string(kWaitingFlags), "+FLAGS.SILENT (\\Seen)", {7}, {"m7"}, 42};
  ASSERT_TRUE(save_waiting_server_change(db_, read));
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 1);
}

// The player reads on past the changes it leaves waiting, whatever their number: the changes after a given
// one, in the order made, Sent copies left out.
TEST_F(ServerChangesWaitingStore, ChangesAreReadOnPastAGivenOne) {
  add_account("a", "a@zerbanix.test");
  const std::string inbox = folder_id("a", "inbox");
  std::vector<std::int64_t> seqs;
  for (const std::uint32_t uid : {1u, 2u, 3u, 4u}) {
    const WaitingServerChange read{0,     "a",   inbox, std::string(kWaitingFlags), "+FLAGS.SILENT (\\Seen)",
                                   {uid}, {"m"}, 42};
    seqs.push_back(*save_waiting_server_change(db_, read));
    ASSERT_TRUE(
        save_waiting_server_change(db_, {0, "a", std::nullopt, std::string(kWaitingSentCopy), "i", {}, {}}));
  }
  const auto seqs_of = [](const std::vector<WaitingServerChange>& changes) {
    std::vector<std::int64_t> out;
    for (const WaitingServerChange& change : changes) out.push_back(change.seq);
    return out;
  };
  EXPECT_EQ(seqs_of(*waiting_folder_changes(db_, "a", 2)), (std::vector{seqs[0], seqs[1]}));
  EXPECT_EQ(seqs_of(*waiting_folder_changes(db_, "a", 2, seqs[1])), (std::vector{seqs[2], seqs[3]}));
  EXPECT_EQ(seqs_of(*waiting_folder_changes(db_, "a", 2, seqs[3])), std::vector<std::int64_t>{});
}

// A change left waiting is counted on the account and, once told, tells why in the account's status (the
// oldest, then how many others) until it is made.
TEST_F(ServerChangesWaitingStore, AWaitToldIsInTheAccountsStatusUntilItsChangeIsMade) {
  add_account("a", "a@zerbanix.test");
  add_account("b", "b@zerbanix.test");
  const std::string inbox = folder_id("a", "inbox");
  std::vector<std::int64_t> seqs;
  for (const std::uint32_t uid : {1u, 2u, 3u}) {
    const WaitingServerChange read{0,     "a",   inbox, std::string(kWaitingFlags), "+FLAGS.SILENT (\\Seen)",
                                   {uid}, {"m"}, 42};
    seqs.push_back(*save_waiting_server_change(db_, read));
  }
  const auto problems = [&] { return *server_changes_waiting_problems(db_, "a"); };
  using Texts = std::vector<std::string>;

  EXPECT_EQ(park_waiting_server_changes(db_, std::vector<ParkedServerChange>{{seqs[0], {}}, {seqs[1], {}}}),
            2);
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 2);
  EXPECT_EQ(problems(), Texts{}) << "nothing told before its round of tries";

  EXPECT_EQ(park_waiting_server_changes(db_, std::vector<ParkedServerChange>{{seqs[0], "Projets ferme"},
                                                                             {seqs[1], "Projets ferme"},
                                                                             {seqs[2], "Classeur refuse"}}),
            1);
  EXPECT_EQ(problems(), Texts{"Projets ferme ; 2 autres modifications en attente"});
  EXPECT_EQ(*server_changes_waiting_problems(db_, "b"), Texts{});

  EXPECT_EQ(park_waiting_server_changes(db_, std::vector<ParkedServerChange>{{seqs[1], {}}}), 0);
  EXPECT_EQ(problems(), Texts{"Projets ferme ; 2 autres modifications en attente"})
      << "a try that tells nothing new keeps what was told";
  const auto forgotten = forget_played_server_changes(db_, std::vector<std::int64_t>{seqs[0]});
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(forgotten->held, 1);
  EXPECT_EQ(forgotten->told, 1);
  EXPECT_EQ(problems(), Texts{"Projets ferme ; 1 autre modification en attente"});
  ASSERT_TRUE(forget_played_server_changes(db_, std::vector<std::int64_t>{seqs[1], seqs[2]}));
  EXPECT_EQ(problems(), Texts{});
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 0);
}

}  // namespace
}  // namespace zx::mail
