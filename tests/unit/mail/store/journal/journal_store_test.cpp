// The journal of changes the server has not been told, kept by message: each change in the order made with
// its messages as they were made on (their Message-ID headers byte for byte), an outcome written per
// message, a look-up's answer written to every waiting row of its message, each change with its own pace;
// counted on the account once held, told once it has waited through a round of tries, gone with the
// account.
#include <gtest/gtest.h>

#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/journal/journal_due.hpp"
#include "mail/store/journal/journal_outcomes.hpp"
#include "mail/store/journal/journal_pace.hpp"
#include "mail/store/journal/journal_schema.hpp"
#include "mail/store/server_changes_not_made.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using Seqs = std::vector<std::int64_t>;
using Texts = std::vector<std::string>;

constexpr std::string_view kRead = "+FLAGS.SILENT (\\Seen)";

class JournalStore : public test::MailDbFixture {
 protected:
  JournalStore() {
    add_account("a", "a@zerbanix.test");
    inbox_ = folder_id("a", "inbox");
  }

  WaitingServerChange read(std::vector<JournalMessage> messages, std::string folder = {}) {
    return {0,
            "a",
            folder.empty() ? inbox_ : folder,
            std::string(kWaitingFlags),
            std::string(kRead),
            std::move(messages)};
  }
  std::int64_t save(const WaitingServerChange& change) {
    auto seq = save_waiting_server_change(db_, change);
    EXPECT_TRUE(seq) << seq.error();
    return seq.value_or(0);
  }
  static Seqs seqs_of(const StoreResult<std::vector<WaitingServerChange>>& changes) {
    Seqs out;
    for (const WaitingServerChange& change : changes.value()) out.push_back(change.seq);
    return out;
  }
  std::vector<JournalMessage> messages_of(std::int64_t seq) {
    auto change = waiting_server_change(db_, seq);
    return change && *change ? (*change)->messages : std::vector<JournalMessage>{};
  }

  std::string inbox_;
};

TEST_F(JournalStore, KeepsChangesInTheOrderMadeWithTheirMessagesCountsThemAndForgetsThem) {
  add_account("b", "b@zerbanix.test");
  // A placeholder's UID is 0 until its own move is played. A Message-ID may hold a comma, a '%', bytes
  // that are not UTF-8; one may be unknown.
  const WaitingServerChange move{
      0,         "a",
      inbox_,    std::string(kWaitingMove),
      "Archive", {{"m7", 7, 42, "<\"a,b\"@x>"}, {"p", 0, 0, ""}, {"m9", 9, 42, "<100%2C@[\xe9]>"}}};
  const WaitingServerChange copy{0, "a", std::nullopt, std::string(kWaitingSentCopy), "item-1"};
  const std::int64_t first = save(move), second = save(copy);
  EXPECT_LT(first, second);

  auto kept = waiting_server_changes(db_, "a");
  ASSERT_TRUE(kept);
  WaitingServerChange expected_move = move, expected_copy = copy;
  expected_move.seq = first;
  expected_move.positions = {0, 1, 2};
  expected_copy.seq = second;
  EXPECT_EQ(*kept, (std::vector<WaitingServerChange>{expected_move, expected_copy}));
  // On their way they are not yet waiting for the server to come back. The player holds the changes of
  // folders only: a Sent copy is held by its own filing, once its item says why it is not filed.
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 0);
  EXPECT_EQ(hold_waiting_server_changes(db_, "a"), 1);
  EXPECT_EQ(hold_waiting_server_changes(db_, "a"), 0);
  ASSERT_TRUE(hold_waiting_server_change(db_, second));
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 2);
  EXPECT_EQ((*get_account(db_, "b"))->changes_waiting, 0);

  // An outcome per message: the others keep their places, and the change goes with its last message.
  ASSERT_TRUE(forget_journal_messages(db_, std::vector<JournalSpot>{{first, 1}}));
  EXPECT_EQ(messages_of(first), (std::vector<JournalMessage>{move.messages[0], move.messages[2]}));
  const auto forgotten = forget_journal_messages(db_, std::vector<JournalSpot>{{first, 0}, {first, 2}});
  ASSERT_TRUE(forgotten);
  EXPECT_EQ(*forgotten, (ForgottenServerChanges{1, 0}));
  EXPECT_EQ(server_change_waits(db_, first), false);
  EXPECT_EQ(server_change_waits(db_, second), true) << "a Sent copy has no message to forget";
  ASSERT_TRUE(delete_account(db_, "a"));
  EXPECT_EQ(server_change_waits(db_, second), false);
}

// While the account's sign-in stands refused, nothing is sent before the user signs in again: a change is
// written held, counted at once.
TEST_F(JournalStore, AChangeOfAnAccountWhoseSignInStandsRefusedIsWrittenHeld) {
  exec("UPDATE accounts SET sync_status = 'reauth_required' WHERE id = 'a'");
  save(read({{"m7", 7, 42}}));
  EXPECT_EQ((*get_account(db_, "a"))->changes_waiting, 1);
}

// A move sent whose answer never came is read back so, each message with the target's UIDNEXT heard before
// its own command went: a message sent again on a later try is marked anew, the other keeps its mark.
TEST_F(JournalStore, AMoveSentIsNotedPerMessageWithItsTargetsUidNext) {
  const std::int64_t seq =
      save({0, "a", inbox_, std::string(kWaitingMove), "Projets", {{"m1", 1, 42}, {"m2", 2, 42}}});
  ASSERT_TRUE(note_moves_sent(db_, std::vector<JournalSpot>{{seq, 0}, {seq, 1}}));
  ASSERT_TRUE(note_moves_marked(db_, std::vector<JournalSpot>{{seq, 0}, {seq, 1}}, 77));
  ASSERT_TRUE(note_moves_sent(db_, std::vector<JournalSpot>{{seq, 1}}));
  EXPECT_EQ(messages_of(seq)[1].target_uid_next, 0u) << "sent again, its mark not heard yet";
  ASSERT_TRUE(note_moves_marked(db_, std::vector<JournalSpot>{{seq, 1}}, 90));
  const WaitingServerChange change = **waiting_server_change(db_, seq);
  EXPECT_EQ(change.messages[0].target_uid_next, 77u);
  EXPECT_EQ(change.messages[1].target_uid_next, 90u);
  EXPECT_EQ(change.messages[0].known, MessageKnown::SentNotKnown);
  EXPECT_EQ(change.messages[1].known, MessageKnown::SentNotKnown);
  ASSERT_TRUE(note_messages_known(db_, std::vector<JournalSpot>{{seq, 1}}, MessageKnown::Copied, 80));
  EXPECT_EQ(messages_of(seq)[1].placed_uid, 80u);
}

// What a look-up learnt of a message is written to every waiting row of it in its folder, whichever change
// names it, and to no other folder's; a message sent with its outcome not known and gone from its folder
// stays to be looked for in its target.
TEST_F(JournalStore, ALookUpsAnswerReachesEveryWaitingRowOfItsMessage) {
  const std::string projets = folder_id("a", "archive");
  const std::int64_t read1 = save(read({{"m1", 1, 42, "<1@x>"}, {"m2", 2, 42, "<2@x>"}}, projets));
  const std::int64_t star = save({0,
                                  "a",
                                  projets,
                                  std::string(kWaitingFlags),
                                  "+FLAGS.SILENT (\\Flagged)",
                                  {{"m2", 2, 42, "<2@x>"}, {"m3", 3, 42, "<3@x>"}}});
  const std::int64_t move =
      save({0, "a", projets, std::string(kWaitingMove), "Projets", {{"m3", 3, 42, "<3@x>"}}});
  ASSERT_TRUE(note_moves_sent(db_, std::vector<JournalSpot>{{move, 0}}));
  const std::int64_t elsewhere = save(read({{"m1", 1, 42, "<1@x>"}}));
  ASSERT_TRUE(learn_found_again(db_, "a", projets, 50,
                                {{"m1", {FoundAgain::Is::There, 11}},
                                 {"m2", {FoundAgain::Is::Several}},
                                 {"m3", {FoundAgain::Is::Gone}}}));
  using K = MessageKnown;
  EXPECT_EQ(messages_of(read1), (std::vector<JournalMessage>{{"m1", 11, 50, "<1@x>", K::LookedUp},
                                                             {"m2", 2, 42, "<2@x>", K::Several}}));
  EXPECT_EQ(messages_of(star), (std::vector<JournalMessage>{{"m2", 2, 42, "<2@x>", K::Several},
                                                            {"m3", 3, 42, "<3@x>", K::NotFound}}));
  EXPECT_EQ(messages_of(move), (std::vector<JournalMessage>{{"m3", 3, 42, "<3@x>", K::SentNotKnown}}));
  EXPECT_EQ(messages_of(elsewhere), (std::vector<JournalMessage>{{"m1", 1, 42, "<1@x>"}}));
  const auto sought = messages_to_find_again(db_, "a", projets, 50, 10, {});
  ASSERT_TRUE(sought);
  EXPECT_EQ(*sought, (std::vector<MessageToFindAgain>{{"m3", "<3@x>"}}));
}

// Each change waits on its own pace, doubling from its own first try up to the longest and staying there;
// it is told once it has waited through a round of tries (the oldest, then how many others), until made.
TEST_F(JournalStore, EachChangeWaitsOnItsOwnPaceAndIsToldAfterARoundOfTries) {
  add_account("b", "b@zerbanix.test");
  const Seqs seqs = {save(read({{"m1", 1, 42}})), save(read({{"m2", 2, 42}})), save(read({{"m3", 3, 42}}))};
  const ChangePauses pauses{std::chrono::milliseconds(2000), std::chrono::milliseconds(60000)};
  const auto wait = [&](std::int64_t seq, std::int64_t now, const char* told) {
    return note_changes_wait(db_, std::vector<ChangeWait>{{seq, "NO [UNAVAILABLE]", told, false}}, pauses, 3,
                             now);
  };
  const auto next_of = [&](std::int64_t seq) { return (*waiting_server_change(db_, seq))->next_try_at; };
  const auto problems = [&] { return *server_changes_waiting_problems(db_, "a"); };

  EXPECT_EQ(wait(seqs[0], 1000, "Projets ferme")->newly_held, 1);
  EXPECT_EQ(next_of(seqs[0]), 3000);
  ASSERT_TRUE(wait(seqs[0], 3000, "Projets ferme"));
  EXPECT_EQ(next_of(seqs[0]), 7000);
  EXPECT_EQ(problems(), Texts{}) << "nothing told before its round of tries";
  const auto third = wait(seqs[0], 7000, "Projets ferme");
  EXPECT_TRUE(third->told);
  EXPECT_EQ(next_of(seqs[0]), 15000);
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(wait(seqs[0], 100000, "Projets ferme"));
  EXPECT_EQ(next_of(seqs[0]), 160000) << "the longest pause, for as long as it waits";
  EXPECT_EQ(wait(seqs[1], 1000, "Classeur refuse")->newly_held, 1);
  EXPECT_EQ(next_of(seqs[1]), 3000) << "its own pace, from its own first try";

  // What is due: what was made since first, what is due again after its pause apart.
  EXPECT_EQ(seqs_of(due_folder_changes(db_, "a", DueChanges::Fresh, 5000, 10)), Seqs{seqs[2]});
  EXPECT_EQ(seqs_of(due_folder_changes(db_, "a", DueChanges::Paced, 5000, 10)), Seqs{seqs[1]});
  EXPECT_EQ(next_folder_change_due(db_, "a").value(), std::optional<std::int64_t>(0));
  ASSERT_TRUE(forget_journal_messages(db_, std::vector<JournalSpot>{{seqs[2], 0}}));
  EXPECT_EQ(next_folder_change_due(db_, "a").value(), std::optional<std::int64_t>(3000));
  EXPECT_EQ(next_folder_change_due(db_, "b").value(), std::optional<std::int64_t>{});

  EXPECT_EQ(problems(), Texts{"Projets ferme"});
  const auto forgotten = forget_journal_messages(db_, std::vector<JournalSpot>{{seqs[0], 0}});
  EXPECT_EQ(*forgotten, (ForgottenServerChanges{1, 1}));
  EXPECT_EQ(problems(), Texts{});
}

// A change waits on an earlier one that names one of its messages, or whose folder would not open when it
// needs that folder; never on one going with it, nor on a later one; the one due last holds it. Each change
// of a batch is weighed on its own: a change that waits between two of a batch holds only the later one
// when it names its message.
TEST_F(JournalStore, AChangeIsHeldOnlyByAnEarlierOneOfItsMessagesOrOfAFolderThatWouldNotOpen) {
  const std::string projets = folder_id("a", "archive");
  const std::int64_t a1 = save(read({{"m1", 1, 42}}));
  const std::int64_t projets_read = save(read({{"p1", 1, 42}}, projets));
  const std::int64_t a1_again = save(read({{"m1", 1, 42}}));
  const std::int64_t a2 = save(read({{"m2", 2, 42}}));
  const std::int64_t later = save(read({{"m2", 2, 42}}));
  ASSERT_TRUE(note_changes_wait(db_, std::vector<ChangeWait>{{a1, "NO [INUSE]", "", false}}, {}, 4, 1000));
  ASSERT_TRUE(
      note_changes_wait(db_, std::vector<ChangeWait>{{projets_read, "SELECT", "", true}}, {}, 4, 5000));
  const auto holding = [&](std::set<std::string> rows, std::vector<std::string> folders, std::int64_t seq,
                           Seqs going) {
    auto found = change_holding(db_, "a", rows, folders, seq, going);
    return found && *found ? (*found)->seq : 0;
  };
  EXPECT_EQ(holding({"m1"}, {inbox_}, a1_again, {}), a1);
  EXPECT_EQ(holding({"m1"}, {inbox_, projets}, a1_again, {}), projets_read) << "the one due last";
  EXPECT_EQ(holding({"m2"}, {inbox_}, a2, {}), 0) << "its folder opens, its message waits on nothing";
  EXPECT_EQ(holding({"m2"}, {inbox_}, later, {a2}), 0) << "one going before it holds nothing back";
  EXPECT_EQ(holding({"m2"}, {inbox_}, later, {}), a2) << "one not going does";
  EXPECT_EQ(holding({"m1"}, {inbox_}, a1, {}), 0) << "nothing made after it";
  EXPECT_EQ(holding({"m9"}, {projets}, a2, {}), projets_read);
}

// A change that follows another is never due by itself, however often that one is tried: it is due once
// that one is made (or goes with its folder), names fewer messages, or opens its folder.
TEST_F(JournalStore, AFollowerIsDueOnceWhatItFollowsMovesOnAndNotAtItsTries) {
  const std::string projets = folder_id("a", "archive");
  const std::int64_t holder = save(read({{"p1", 1, 42}, {"p2", 2, 42}}, projets));
  const Seqs followers = {save(read({{"p1", 1, 42}}, projets)), save(read({{"p3", 3, 42}}, projets))};
  const auto try_holder = [&](bool folder_waits, std::int64_t now) {
    ASSERT_TRUE(
        note_changes_wait(db_, std::vector<ChangeWait>{{holder, "SELECT", "", folder_waits}}, {}, 4, now));
  };
  const auto due = [&](std::int64_t now) {
    Seqs out = seqs_of(due_folder_changes(db_, "a", DueChanges::Fresh, now, 100));
    for (const std::int64_t seq : seqs_of(due_folder_changes(db_, "a", DueChanges::Paced, now, 100)))
      out.push_back(seq);
    return out;
  };
  try_holder(true, 1000);
  ASSERT_TRUE(note_changes_follow(db_, followers, {holder, 3000, "SELECT"}));
  const auto next_due = [&] { return next_folder_change_due(db_, "a").value().value_or(-1); };
  for (int tries = 0; tries < 8; ++tries) {
    const std::int64_t now = next_due();
    EXPECT_EQ(due(now), Seqs{holder});
    try_holder(true, now);
  }
  EXPECT_EQ(due(next_due()), Seqs{holder}) << "only the one followed, however often it is tried";
  try_holder(false, 200000);
  EXPECT_EQ(due(200000), followers) << "its folder opens: they are weighed again";
  ASSERT_TRUE(note_changes_follow(db_, followers, {holder, 0, "SELECT"}));
  ASSERT_TRUE(forget_journal_messages(db_, std::vector<JournalSpot>{{holder, 1}}));
  EXPECT_EQ(due(200000), followers) << "it names fewer messages";
  ASSERT_TRUE(note_changes_follow(db_, followers, {holder, 0, "SELECT"}));
  ASSERT_TRUE(forget_journal_messages(db_, std::vector<JournalSpot>{{holder, 0}}));
  EXPECT_EQ(due(0), followers) << "it is made";
  const std::int64_t in_inbox = save(read({{"m1", 1, 42}}));
  ASSERT_TRUE(note_changes_follow(db_, Seqs{in_inbox}, {followers[0], 0, ""}));
  exec("DELETE FROM folders WHERE id = '" + projets + "'");
  EXPECT_EQ(due(0), Seqs{in_inbox}) << "it went with its folder";
}

// Rows an older journal wrote oddly, that no build can play (a folder change without its folder, one without
// any message), in the one table of the builds before or already carried over: dropped at the opening, each
// told once on its account; a Sent copy, which has neither, and a change beside them stay.
TEST_F(JournalStore, ChangesNoBuildCanPlayAreDroppedAtTheOpeningAndToldOnce) {
  const std::int64_t kept = save(read({{"m1", 1, 42}}));
  exec(
      "INSERT INTO journal_changes (account_id, folder_id, kind, target, made_at) VALUES ('a', NULL, 'flags',"
      " '+FLAGS.SILENT (\\Seen)', 1)");
  exec("INSERT INTO journal_changes (account_id, folder_id, kind, target, made_at) VALUES ('a', '" + inbox_ +
       "', 'move', 'Projets', 1)");
  exec(
      "INSERT INTO journal_changes (account_id, folder_id, kind, target, made_at) VALUES ('a', NULL,"
      " 'sent_copy', 'item-1', 1)");
  exec(
      "INSERT INTO server_changes_waiting (account_id, folder_id, kind, target, uids, message_ids, made_at)"
      " VALUES ('a', '" +
      inbox_ + "', 'delete', '', '', '', 1)");
  const auto open = [&] {
    return with_mail_db(db_, [](core::Connection& c) -> StoreResult<void> {
      if (auto opened = open_journal(c); !opened) return store_failure(opened.error());
      return {};
    });
  };
  ASSERT_TRUE(open());
  ASSERT_TRUE(open()) << "opened again, nothing more is told";
  const auto kinds = with_mail_db(db_, [](core::Connection& c) {
    return query_rows(c, "SELECT kind FROM journal_changes ORDER BY seq",
                      [](core::RowReader& row) { return row.text(0); });
  });
  EXPECT_EQ(kinds.value(), (Texts{"flags", "sent_copy"}));
  EXPECT_TRUE(waiting_server_change(db_, kept).value().has_value());
  const auto told = with_mail_db(db_, [](core::Connection& c) {
    return query_rows(c, "SELECT text_fr FROM server_changes_not_made ORDER BY seq",
                      [](core::RowReader& row) { return row.text(0); });
  });
  EXPECT_EQ(told.value(),
            (Texts{"Modification non appliquee sur le serveur : modification « flags » enregistree par une "
                   "version precedente sans son dossier, abandonnee",
                   "Modification non appliquee sur le serveur : modification « move » enregistree par une "
                   "version precedente sans aucun message, abandonnee",
                   "Modification non appliquee sur le serveur : modification « delete » enregistree par une "
                   "version precedente sans aucun message, abandonnee"}));
}

}  // namespace
}  // namespace zx::mail
