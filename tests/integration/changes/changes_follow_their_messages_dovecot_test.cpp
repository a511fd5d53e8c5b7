// The user's changes reach a real Dovecot each where and as the user left it, whatever the server
// went through meanwhile: a change made on a message whose move has not reached the server follows
// it; a folder another client made again (a new UIDVALIDITY) is told nothing by the UIDs of its
// former messages; a message another client moved, or whose move's target it deleted, is listed once,
// where the server holds it; a burst made as the server comes back loses nothing; hundreds of changes
// of one folder go on a few sign-ins; a change the server refuses for a reason of its own is undone
// and told, naming its folder and message, until the user synchronises; and the count of waiting
// changes counts only those held back. Changes are made through the commands; the server is read with
// doveadm, the client by its store rows and its events.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::astray;
using test::mail;
using test::message_id;
using test::place;
using test::PlacesBySubject;

// Long enough for a few exchanges on a busy machine, and for hundreds of changes; a fault shows as the
// state last seen.
constexpr auto kLimit = 60s;
constexpr auto kManyLimit = 180s;

std::string numbered(std::string_view name, int n) {
  return fmt::format("{} {:03}", name, n);
}

// Places tell a copy left \Deleted on the server and a row without its server UID.
class ChangesFollowTheirMessages : public test::ChangesDovecotFixture {
 protected:
  ChangesFollowTheirMessages()
      : ChangesDovecotFixture({.limit = kLimit,
                               .marks_deleted = true,
                               .marks_missing_uid = true,
                               .counts_waiting_at_statuses = true}) {}

  // The statuses told in "mail:sync-status", in order.
  std::vector<std::string> statuses_told() {
    std::vector<std::string> out;
    for (const auto& event : app_->events()) {
      if (event.name == "mail:sync-status")
        out.push_back(nlohmann::json::parse(event.payload_json).value("status", ""));
    }
    return out;
  }
};

// Another client deleted "Projets" and made it again while the user's changes to its former messages
// waited: the six messages it now holds under the same UIDs are left as they are, and the account says
// what could not be done.
TEST_F(ChangesFollowTheirMessages, AFolderMadeAgainOnTheServerIsToldNothingByItsFormerUids) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(server_.deliver(mail(numbered("Ancien", n)), "Projets"));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  synchronise("Projets");
  out_of_reach();
  command("mail_delete_messages", numbered("Ancien", 1), R"("permanent":true)");
  read(numbered("Ancien", 2), true);
  star(numbered("Ancien", 3), true);
  move(numbered("Ancien", 4), "INBOX");
  command("mail_delete_messages", numbered("Ancien", 5), R"("permanent":false)");
  read("Temoin", true);  // the witness, made last
  EXPECT_EQ(eventually_waiting(6), 6) << "one change held per command while the server is out of reach";

  const std::uint32_t former = server_.uid_validity("Projets");
  ASSERT_TRUE(server_.delete_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  PlacesBySubject untouched;
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(server_.deliver(mail(numbered("Nouveau", n)), "Projets"));
    untouched[numbered("Nouveau", n)] = {"Projets"};
  }
  ASSERT_NE(server_.uid_validity("Projets"), former);
  std::vector<std::string> uids;
  for (const auto& m : nlohmann::json::parse(server_.fetch_json("Projets", "uid"))) uids.push_back(m["uid"]);
  ASSERT_EQ(uids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));

  back_and_play_until_the_witness();
  const auto tells_projets = [&] {
    const AccountDto now = account();
    return now.sync_status == "error" && now.last_error_fr.value_or("").find("Projets") != std::string::npos;
  };
  EXPECT_TRUE(test::eventually(true, tells_projets, kLimit))
      << "the account should tell what could not be done in Projets; it tells " << told();
  EXPECT_EQ(astray(untouched, on_server()), PlacesBySubject{})
      << "messages of the folder made again were changed by the former messages' UIDs (their places now)";
  EXPECT_EQ(waiting(), 0);
}

// Another client made "Projets" again, holding the same messages under other UIDs, while the user's
// permanent deletion of one of them waited: the deletion is made on that message, found again by the
// Message-ID the journal kept when its row went; the others are left as they are.
TEST_F(ChangesFollowTheirMessages, ADeletionWaitingInAFolderMadeAgainIsMadeOnTheMessageTheUserDeleted) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Garde 1", "Efface", "Garde 2"})
    ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  synchronise("Projets");
  out_of_reach();
  command("mail_delete_messages", "Efface", R"("permanent":true)");
  read("Temoin", true);  // the witness, made last
  EXPECT_EQ(eventually_waiting(2), 2);

  const std::uint32_t former = server_.uid_validity("Projets");
  ASSERT_TRUE(server_.delete_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  // In another order: the deleted message's former UID now holds one the user kept.
  for (const char* subject : {"Garde 2", "Garde 1", "Efface"})
    ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  ASSERT_NE(server_.uid_validity("Projets"), former);

  back_and_play_until_the_witness();
  EXPECT_EQ(astray_on_server({{"Efface", {}}, {"Garde 1", {"Projets"}}, {"Garde 2", {"Projets"}}}),
            PlacesBySubject{})
      << "the deletion should remove the message the user deleted, and it alone (their places now)\n"
      << server_.log();
}

// A change made on a message whose move the server has not been told yet follows it; the message ends
// where and as the user left it, listed once with its server UID, whether the server was out of reach
// until "Synchroniser" or reachable all along with the changes made without a pause.
TEST_F(ChangesFollowTheirMessages, EachMessageEndsWhereAndAsTheUserLeftItListedOnce) {
  enum class Do { Move, Read, Star };
  struct Step {
    Do what;
    std::string_view folder = {};
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::string_view place;
  };
  const std::vector<Case> cases = {
      {"Deplace puis etoile", {{Do::Move, "Projets"}, {Do::Star}}, "Projets \\Flagged"},
      {"Deplace deux fois", {{Do::Move, "Projets"}, {Do::Move, "Dest"}}, "Dest"},
      {"Deplace lu ramene", {{Do::Move, "Projets"}, {Do::Read}, {Do::Move, "INBOX"}}, "INBOX \\Seen"},
  };
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Dest"));
  for (const bool away : {true, false}) {
    SCOPED_TRACE(away ? "out of reach until Synchroniser" : "reachable");
    const auto subject = [&](const Case& c) {
      return fmt::format("{} {}", c.name, away ? "absent" : "present");
    };
    PlacesBySubject left;
    for (const Case& c : cases) {
      ASSERT_TRUE(server_.deliver(mail(subject(c))));
      left[subject(c)] = {std::string(c.place)};
    }
    synchronise();
    if (away) out_of_reach();
    std::int64_t changes = 0;
    for (const Case& c : cases) {
      for (const Step& step : c.steps) {
        if (step.what == Do::Move) move(subject(c), step.folder);
        if (step.what == Do::Read) read(subject(c), true);
        if (step.what == Do::Star) star(subject(c), true);
        ++changes;
      }
    }
    if (away) {
      EXPECT_EQ(test::eventually(
                    changes, [&] { return waiting(); }, kLimit),
                changes)
          << "one change held per command while the server is out of reach";
      back();
      synchronise();
    }
    EXPECT_EQ(astray_on_server(left), PlacesBySubject{})
        << "not where and as the user left them on the server (their places there)\n"
        << server_.log();
    synchronise();
    synchronise("Projets");
    synchronise("Dest");
    EXPECT_EQ(astray_in_store(left), PlacesBySubject{})
        << "not listed once, with a server UID, where and as the user left them (their rows)";
    EXPECT_EQ(eventually_waiting(0), 0);
  }
}

// Another client moved the message elsewhere, or deleted the folder it was being moved to, while the
// user's move waited: the message is listed once, where the server holds it.
TEST_F(ChangesFollowTheirMessages,
       AMessageAnotherClientMovedOrLeftWithoutItsTargetIsListedOnceWhereTheServerHoldsIt) {
  struct Case {
    std::string subject;
    std::string_view target;
    std::function<bool()> other_client;
  };
  const std::vector<Case> cases = {
      {"Deplace ailleurs", "Projets",
       [&] { return server_.move_message(message_id("Deplace ailleurs"), "INBOX", "Dest"); }},
      {"Cible supprimee", "Perdu", [&] { return server_.delete_mailbox("Perdu"); }},
  };
  for (const char* folder : {"Projets", "Dest", "Perdu"}) ASSERT_TRUE(server_.create_mailbox(folder));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject)));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  out_of_reach();
  for (const Case& c : cases) move(c.subject, c.target);
  read("Temoin", true);  // the witness, made last
  EXPECT_EQ(eventually_waiting(3), 3) << "one change held per command while the server is out of reach";
  for (const Case& c : cases) ASSERT_TRUE(c.other_client()) << c.subject;

  back_and_play_until_the_witness();
  synchronise("Projets");
  synchronise("Dest");
  synchronise();
  PlacesBySubject held;
  for (const Case& c : cases) held[c.subject] = on_server()[c.subject];
  const PlacesBySubject expected = {{"Cible supprimee", {"INBOX"}}, {"Deplace ailleurs", {"Dest"}}};
  EXPECT_EQ(held, expected) << "the server should hold each message once, where the other client left it";
  EXPECT_EQ(astray_in_store(held), PlacesBySubject{})
      << "not listed once where the server holds them (their rows)";
}

// Each of 55 messages starred, read and moved while the server was out of reach, the server back as
// soon as the last command answered: every change reaches it, and none is lost in the store.
TEST_F(ChangesFollowTheirMessages, ABurstMadeAsTheServerComesBackLosesNothing) {
  constexpr int kMessages = 55;
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  PlacesBySubject expected;
  for (int n = 1; n <= kMessages; ++n) {
    server_.deliver_to_inbox_maildir(mail(numbered("Rafale", n)));
    expected[numbered("Rafale", n)] = {"Projets \\Seen \\Flagged"};
  }
  synchronise();
  ASSERT_EQ(stored().size(), static_cast<std::size_t>(kMessages));
  out_of_reach();
  for (int n = 1; n <= kMessages; ++n) {
    star(numbered("Rafale", n), true);
    read(numbered("Rafale", n), true);
    move(numbered("Rafale", n), "Projets");
  }
  back();
  synchronise();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "changes lost on the server (the messages' places there)";
  synchronise();
  synchronise("Projets");
  EXPECT_EQ(astray_in_store(expected, kManyLimit), PlacesBySubject{})
      << "changes lost in the store (their rows)";
  EXPECT_EQ(eventually_waiting(0, kManyLimit), 0);
}

// 600 changes of one folder made while the server was out of reach (reads, unreads, stars and unstars of
// 150 messages) leave each message as the user last left it, on a few sign-ins.
TEST_F(ChangesFollowTheirMessages, HundredsOfChangesOfOneFolderGoOnAFewSignIns) {
  constexpr int kMessages = 150;
  synchronise();  // the inbox's first pass, which would take its newest messages only
  PlacesBySubject expected;
  for (int n = 1; n <= kMessages; ++n) {
    server_.deliver_to_inbox_maildir(mail(numbered("Lot", n)));
    expected[numbered("Lot", n)] = {place("INBOX", n % 2 == 0, n % 3 == 0)};
  }
  synchronise();
  ASSERT_EQ(stored().size(), static_cast<std::size_t>(kMessages));
  out_of_reach();
  for (int n = 1; n <= kMessages; ++n) read(numbered("Lot", n), true);
  for (int n = 1; n <= kMessages; ++n) star(numbered("Lot", n), true);
  for (int n = 1; n <= kMessages; ++n) read(numbered("Lot", n), n % 2 == 0);
  for (int n = 1; n <= kMessages; ++n) star(numbered("Lot", n), n % 3 == 0);
  EXPECT_EQ(eventually_waiting(4 * kMessages, kManyLimit), 4 * kMessages)
      << "one change held per command while the server is out of reach";

  const std::size_t sign_ins_before = server_.sign_ins();
  back();
  synchronise();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "not as the user last left them on the server (their places there)";
  EXPECT_EQ(eventually_waiting(0, kManyLimit), 0);
  EXPECT_LE(server_.sign_ins() - sign_ins_before, 5u)
      << "sign-ins of the synchronisation and of the 600 changes it played";
}

// The server answers a read in "Lecture" NO [NOPERM]: the store shows what the server holds, and the
// account tells it, naming the folder and the message, until the user synchronises, whatever reaches
// the server meanwhile.
TEST_F(ChangesFollowTheirMessages, AChangeTheServerRefusesIsUndoneAndToldUntilTheUserSynchronises) {
  test::ImapCommandProxy proxy(server_.implicit_tls_port(), certs_);
  set_port(proxy.port());
  ASSERT_TRUE(server_.create_mailbox("Lecture"));
  ASSERT_TRUE(server_.deliver(mail("A lire"), "Lecture"));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  synchronise("Lecture");
  const PlacesBySubject unread = {{"A lire", {"Lecture"}}};
  ASSERT_EQ(astray(unread, stored()), PlacesBySubject{});
  proxy.refuse_in_mailbox("Lecture", "UID STORE");

  read("A lire", true);
  const auto tells_refusal = [&] {
    const AccountDto now = account();
    const std::string text = now.last_error_fr.value_or("");
    return now.sync_status == "error" && text.find("Lecture") != std::string::npos &&
           text.find("A lire") != std::string::npos;
  };
  EXPECT_TRUE(test::eventually(true, tells_refusal, kLimit))
      << "the account should tell the refusal naming Lecture and A lire; it tells " << told();
  EXPECT_GE(proxy.faults_met(), 1);
  EXPECT_EQ(astray_in_store(unread), PlacesBySubject{})
      << "the store should show the message as the server holds it";
  EXPECT_EQ(astray(unread, on_server()), PlacesBySubject{});

  star("Temoin", true);
  EXPECT_EQ(astray_on_server({{"Temoin", {"INBOX \\Flagged"}}}), PlacesBySubject{});
  const std::vector<std::string> before_synchronising = statuses_told();
  synchronise();
  const auto refused = std::ranges::find(before_synchronising, "error");
  ASSERT_NE(refused, before_synchronising.end()) << "the refusal was never told";
  EXPECT_EQ(std::find(refused, before_synchronising.end(), "connected"), before_synchronising.end())
      << "told as connected before the user synchronised: "
      << fmt::format("{}", fmt::join(before_synchronising, ", "));
  EXPECT_EQ(test::eventually(
                std::string("connected"), [&] { return account().sync_status; }, kLimit),
            "connected");
}

// With the server reachable, reads, stars and moves reach it, and the account never counts one of them
// as waiting: neither when the command has answered nor at any status told while they go.
TEST_F(ChangesFollowTheirMessages, ChangesOnTheirWayToAReachableServerAreNotCountedAsWaiting) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Lu", "Etoile", "Range"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  std::atomic<std::int64_t> most_after_answers = 0;
  const auto look = [&] { test::note_most_waiting(state_->db(), account_, most_after_answers); };
  read("Lu", true);
  look();
  star("Etoile", true);
  look();
  move("Range", "Projets");
  look();
  const PlacesBySubject expected = {
      {"Etoile", {"INBOX \\Flagged"}}, {"Lu", {"INBOX \\Seen"}}, {"Range", {"Projets"}}};
  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << server_.log();
  EXPECT_EQ(most_after_answers.load(), 0) << "changes counted as waiting once their commands answered";
  EXPECT_EQ(most_waiting_told_->load(), 0) << "changes counted as waiting at a status told while they went";
}

}  // namespace
}  // namespace zx::mail
