// What still waits of moves the server took part of: each change keeps only the messages named, with their
// UIDs and Message-ID headers beside them, still noted as sent; a change left with none is forgotten.
#include <gtest/gtest.h>

#include "mail/store/server_changes_waiting.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class WaitingRowsKept : public test::MailDbFixture {};

TEST_F(WaitingRowsKept, EachChangeKeepsTheRowsThatWaitAndOneLeftWithNoneIsForgotten) {
  add_account("a", "a@zerbanix.test");
  const std::string inbox = folder_id("a", "inbox");
  const WaitingServerChange first{0,
                                  "a",
                                  inbox,
                                  std::string(kWaitingMove),
                                  "Archive",
                                  {7, 0, 9},
                                  {"m7", "p", "m9"},
                                  42,
                                  false,
                                  {"<\"a,b\"@x>", "", "<100%2C@[1,2]>"}};
  WaitingServerChange second = first;
  second.uids = {11};
  second.row_ids = {"m11"};
  second.message_id_hdrs = {"<m11@x>"};
  const auto first_seq = save_waiting_server_change(db_, first);
  const auto second_seq = save_waiting_server_change(db_, second);
  ASSERT_TRUE(first_seq && second_seq);
  const std::vector<std::int64_t> seqs = {*first_seq, *second_seq};
  ASSERT_TRUE(note_moves_sent(db_, seqs));

  ASSERT_TRUE(keep_waiting_for_rows(db_, seqs, {"m9", "p", "elsewhere"}));
  auto kept = waiting_server_changes(db_, "a");
  ASSERT_TRUE(kept);
  ASSERT_EQ(kept->size(), 1u) << "the change whose messages were all placed is forgotten";
  WaitingServerChange expected = first;
  expected.seq = *first_seq;
  expected.uids = {0, 9};
  expected.row_ids = {"p", "m9"};
  expected.message_id_hdrs = {"", "<100%2C@[1,2]>"};
  expected.move_sent = true;
  EXPECT_EQ(kept->front(), expected);
}

}  // namespace
}  // namespace zx::mail
