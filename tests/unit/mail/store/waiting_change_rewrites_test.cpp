// What the player learnt of a waiting change's messages, written into the journal: the messages found
// again in a folder made anew take their new UIDs (the change keeps its place, rows and Message-ID
// headers), those gone leave it, a change with a message not learnt yet keeps its former UIDVALIDITY
// whole; and a change is narrowed to the messages still waiting once the others were made.
#include "mail/store/waiting_change_rewrites.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "mail/store/server_changes_waiting.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class WaitingChangeRewrites : public test::MailDbFixture {
 protected:
  void SetUp() override {
    add_account("a", "a@zerbanix.test");
    inbox_ = folder_id("a", "inbox");
  }

  // A read of rows "r<uid>" (a 0 for a placeholder "p"), their Message-IDs holding a comma and a '%'.
  WaitingServerChange read_of(std::vector<std::uint32_t> uids) const {
    WaitingServerChange change;
    change.account_id = "a";
    change.folder_id = inbox_;
    change.kind = kWaitingFlags;
    change.target = "+FLAGS.SILENT (\\Seen)";
    change.uids = uids;
    change.uid_validity = kFormer;
    for (const std::uint32_t uid : uids) {
      change.row_ids.push_back(uid == 0 ? "p" : "r" + std::to_string(uid));
      change.message_id_hdrs.push_back(uid == 0 ? "" : "<\"" + std::to_string(uid) + ",%\"@x>");
    }
    return change;
  }

  // What a change names, its Message-ID headers without the empty ones at the end (the store keeps
  // none of those).
  static auto named(WaitingServerChange change) {
    while (!change.message_id_hdrs.empty() && change.message_id_hdrs.back().empty())
      change.message_id_hdrs.pop_back();
    return std::tuple{change.uids, change.row_ids, change.message_id_hdrs, change.uid_validity};
  }

  std::int64_t save(const WaitingServerChange& change) {
    auto seq = save_waiting_server_change(db_, change);
    EXPECT_TRUE(seq);
    return seq.value_or(0);
  }

  static constexpr std::uint32_t kFormer = 7;
  static constexpr std::uint32_t kNew = 8;
  std::string inbox_;
};

TEST_F(WaitingChangeRewrites, AChangeIsRewrittenOnlyOnceEachOfItsMessagesIsLearnt) {
  struct Case {
    std::string name;
    std::vector<std::uint32_t> uids;
    LearntUids learnt;
    std::optional<WaitingServerChange> after;  // none: forgotten
  };
  const auto rewritten = [&](std::vector<std::uint32_t> former, std::vector<std::uint32_t> now) {
    WaitingServerChange change = read_of(former);
    change.uids = now;
    change.uid_validity = kNew;
    return change;
  };
  WaitingServerChange without_gone = read_of({3, 0});
  without_gone.uids = {30, 0};
  without_gone.uid_validity = kNew;
  const std::vector<Case> cases = {
      {"all found", {1, 2}, {{"r1", 10}, {"r2", 20}}, rewritten({1, 2}, {10, 20})},
      {"one not learnt yet", {1, 2}, {{"r1", 10}}, read_of({1, 2})},
      {"one gone, a placeholder", {3, 4, 0}, {{"r3", 30}, {"r4", std::nullopt}}, without_gone},
      {"all gone", {5}, {{"r5", std::nullopt}}, std::nullopt},
      {"a placeholder alone", {0}, {}, read_of({0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::int64_t seq = save(read_of(c.uids));
    const std::int64_t seqs[] = {seq};
    ASSERT_TRUE(rewrite_changes_found_again(db_, seqs, kFormer, c.learnt, kNew));
    auto waiting = waiting_server_changes(db_, "a");
    ASSERT_TRUE(waiting);
    if (!c.after) {
      EXPECT_TRUE(waiting->empty());
      continue;
    }
    ASSERT_EQ(waiting->size(), 1u);
    EXPECT_EQ(named(waiting->front()), named(*c.after));
    ASSERT_TRUE(forget_waiting_server_change(db_, seq));
  }
}

TEST_F(WaitingChangeRewrites, AChangeUnderAnotherUidValidityIsLeftAsItIs) {
  WaitingServerChange current = read_of({1});
  current.uid_validity = kNew;
  const std::int64_t seqs[] = {save(current)};
  ASSERT_TRUE(rewrite_changes_found_again(db_, seqs, kFormer, {{"r1", 99}}, kNew));
  current.seq = seqs[0];
  EXPECT_EQ(waiting_server_changes(db_, "a"), std::vector<WaitingServerChange>{current});
}

TEST_F(WaitingChangeRewrites, ChangesAreNarrowedToTheMessagesStillWaiting) {
  const std::int64_t both = save(read_of({1, 2}));
  const std::int64_t other = save(read_of({3}));
  const std::int64_t only = save(read_of({2}));
  const std::int64_t seqs[] = {both, other, only};
  EXPECT_EQ(narrow_changes_to_rows(db_, seqs, {"r2"}), (std::vector<std::int64_t>{both, only}));
  WaitingServerChange narrowed = read_of({2}), untouched = read_of({3}), kept = read_of({2});
  narrowed.seq = both;
  untouched.seq = other;
  kept.seq = only;
  EXPECT_EQ(waiting_server_changes(db_, "a"), (std::vector<WaitingServerChange>{narrowed, untouched, kept}));
}

}  // namespace
}  // namespace zx::mail
