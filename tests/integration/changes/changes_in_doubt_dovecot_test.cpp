// A waiting change whose outcome is not known stays waiting and reaches a real Dovecot later; only the
// server's final word ends it. A look-up by Message-ID that goes unanswered (the connection cut, the
// program quitting) is no "not found"; a Message-ID that differs only in case names another message; a
// refusal that says try again is no refusal; a change in a folder another client deleted or renamed is
// taken back in the window and told, and leaves no message listed that the server does not hold. The
// account reaches the server through a relay that cuts, holds or refuses a chosen command; the server is
// read with doveadm, the client by its store rows and its events.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "mail/store/journal/journal_changes.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::astray;
using test::mail;
using test::place;
using test::Places;
using test::PlacesBySubject;

// Long enough for a few sign-ins on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 90s;

std::string numbered(std::string_view name, int n) {
  return fmt::format("{} {:02}", name, n);
}

// Places tell folder and flags only, as the window shows them.
class ChangesInDoubt : public test::ChangesDovecotFixture {
 protected:
  ChangesInDoubt() : ChangesDovecotFixture({.limit = kLimit, .through_relay = true}) {}

  // Signs in again until `expected` holds on the server: a change kept waiting goes at the next
  // sign-in (the first may find the player of the last one still ending). Answers what is astray.
  PlacesBySubject astray_after_signing_in_again(const PlacesBySubject& expected) {
    return test::eventually(
        PlacesBySubject{},
        [&] {
          synchronise();
          return astray(expected, on_server());
        },
        kLimit);
  }
};

// 30 reads wait on the messages of a folder another client made again (a new UIDVALIDITY, the same
// messages); at the way back the first look-up by Message-ID goes unanswered: the connection cut, or the
// program quitting while it waits. The reads stay waiting, and all 30 reach the server at the next
// sign-in; none is told as not found.
TEST_F(ChangesInDoubt, ReadsWhoseLookUpWentUnansweredReachTheServerAtTheNextSignIn) {
  constexpr int kMessages = 30;
  enum class Ending { Cut, Quit };
  for (const Ending ending : {Ending::Cut, Ending::Quit}) {
    SCOPED_TRACE(ending == Ending::Cut ? "connection cut" : "program quit");
    const std::string folder = ending == Ending::Cut ? "Projets" : "Dossiers";
    const auto subject = [&](int n) { return numbered(folder, n); };
    ASSERT_TRUE(server_.create_mailbox(folder));
    for (int n = 1; n <= kMessages; ++n) ASSERT_TRUE(server_.deliver(mail(subject(n)), folder));
    synchronise();
    synchronise(folder);
    out_of_reach();
    for (int n = 1; n <= kMessages; ++n) read(subject(n));
    ASSERT_EQ(eventually_waiting(kMessages), kMessages);

    const std::uint32_t former = server_.uid_validity(folder);
    ASSERT_TRUE(server_.delete_mailbox(folder));
    ASSERT_TRUE(server_.create_mailbox(folder));
    PlacesBySubject all_read;
    for (int n = 1; n <= kMessages; ++n) {
      ASSERT_TRUE(server_.deliver(mail(subject(n)), folder));
      all_read[subject(n)] = {place(folder, true, false)};
    }
    ASSERT_NE(server_.uid_validity(folder), former);

    const int faults_before = relay().faults_met();
    relay().set_fault("HEADER Message-ID", ending == Ending::Cut ? Fault::Cut : Fault::HoldUntilReleased);
    back();
    synchronise();
    ASSERT_TRUE(test::eventually(
        true, [&] { return relay().faults_met() > faults_before; }, kLimit))
        << "no look-up by Message-ID reached the relay\n"
        << server_.log();
    if (ending == Ending::Quit) open_state();
    relay().set_fault("", Fault::None);

    EXPECT_EQ(astray_after_signing_in_again(all_read), PlacesBySubject{})
        << "reads lost on the server (the messages' places there)\n"
        << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0);
    EXPECT_EQ(told_mentioning("introuvable"), std::vector<std::string>{})
        << "a look-up that went unanswered was told as not found";
  }
}

// A star waited on a message whose folder another client made again, holding now a message whose
// Message-ID differs from it only in case, or two copies of a message with its very Message-ID: no
// message is starred, on the server or in the window, and the account tells the star not made.
TEST_F(ChangesInDoubt, AStarIsMadeOnlyOnTheOneMessageWithItsMessageId) {
  struct Case {
    std::string folder;
    std::string subject;
    std::string id;
    std::vector<std::pair<std::string, std::string>> held_now;  // subject, Message-ID
    std::string told;
  };
  const std::vector<Case> cases = {
      {"Casse", "Original", "<CaseX-77@exemple.ch>", {{"Autre", "<casex-77@exemple.ch>"}}, "introuvable"},
      {"Double",
       "Copie",
       "<copie-5@exemple.ch>",
       {{"Copie A", "<copie-5@exemple.ch>"}, {"Copie B", "<copie-5@exemple.ch>"}},
       "plusieurs"},
  };
  for (const Case& c : cases) ASSERT_TRUE(server_.create_mailbox(c.folder));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject, c.id), c.folder));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  for (const Case& c : cases) synchronise(c.folder);
  out_of_reach();
  for (const Case& c : cases) star(c.subject);
  read("Temoin");  // the witness, made last
  ASSERT_EQ(eventually_waiting(3), 3);
  PlacesBySubject untouched;
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.delete_mailbox(c.folder));
    ASSERT_TRUE(server_.create_mailbox(c.folder));
    for (const auto& [subject, id] : c.held_now) {
      ASSERT_TRUE(server_.deliver(mail(subject, id), c.folder));
      untouched[subject].push_back(c.folder);
    }
  }

  back_and_play_until_the_witness();
  // Read before signing in again, which forgets what was told.
  EXPECT_EQ(astray(untouched, on_server()), PlacesBySubject{})
      << "another message was starred on the server (the messages' places there)";
  const std::vector<std::string> told = not_made_told();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_TRUE(std::ranges::any_of(told,
                                    [&](const std::string& text) {
                                      return text.find(c.folder) != std::string::npos &&
                                             text.find(c.told) != std::string::npos;
                                    }))
        << "the star not made was not told; the account tells: " << fmt::format("{}", fmt::join(told, " | "));
  }
  for (const Case& c : cases) synchronise(c.folder);
  EXPECT_EQ(astray(untouched, stored()), PlacesBySubject{}) << "another message is shown starred (its rows)";
}

// The server refuses the change once for a passing reason: the change waits, nothing is told, and it
// reaches the server once the server takes it.
TEST_F(ChangesInDoubt, ARefusalThatSaysTryAgainLeavesTheChangeWaitingUntilTheServerTakesIt) {
  struct Case {
    std::string subject;
    std::string command;  // the relay refuses the first command holding this
    std::string answer;
    bool moved = false;  // moved to the inbox, else read
  };
  const std::vector<Case> cases = {
      {"Select indisponible", R"(SELECT "Lecture")", "NO [UNAVAILABLE] Try later"},
      {"Select refuse", R"(SELECT "Lecture")", "NO Mailbox is busy"},
      {"Select mauvais", R"(SELECT "Lecture")", "BAD Internal error"},
      {"Store occupe", "UID STORE", "NO [INUSE] Mailbox in use"},
      {"Store limite", "UID STORE", "NO [LIMIT] Too many commands"},
      {"Store bogue", "UID STORE", "NO [SERVERBUG] Internal error"},
      {"Deplacement occupe", "UID MOVE", "NO [INUSE] Mailbox in use", true},
  };
  ASSERT_TRUE(server_.create_mailbox("Lecture"));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject), "Lecture"));
  synchronise();
  synchronise("Lecture");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + ": " + c.answer);
    const int faults_before = relay().faults_met();
    relay().set_refusal(c.answer);
    relay().set_fault(c.command, Fault::Refuse, 1);
    if (c.moved)
      move(c.subject, "INBOX");
    else
      read(c.subject);
    EXPECT_TRUE(test::eventually(
        true, [&] { return relay().faults_met() > faults_before; }, kLimit))
        << "the change never met the refusal";
    EXPECT_EQ(eventually_waiting(1), 1) << "the change should wait after a refusal that says try again";

    const PlacesBySubject read_there = {{c.subject, {c.moved ? "INBOX" : "Lecture \\Seen"}}};
    EXPECT_EQ(astray_after_signing_in_again(read_there), PlacesBySubject{}) << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0);
    EXPECT_EQ(astray(read_there, stored()), PlacesBySubject{}) << "the window should show it read";
    EXPECT_EQ(told_mentioning(c.subject), std::vector<std::string>{}) << "told as refused";
  }
}

// Another client deleted, renamed, or deleted and made again the folder of a waiting change: a read is
// taken back in the window, a move leaves no placeholder the server does not hold, and the account
// tells each change not made with its folder (and its message, where the server refused the folder).
TEST_F(ChangesInDoubt, AChangeInAFolderGoneFromTheServerIsTakenBackAndTold) {
  struct Case {
    std::string subject;
    std::string folder;
    bool moved = false;        // moved to the inbox, else read
    bool made_again = false;   // its folder made again: told by the folder only
    Places listed_after = {};  // the places of its rows after the way back, as the server holds it
  };
  const std::vector<Case> cases = {
      {"Lu efface", "Efface", false, false, {"Efface"}},
      {"Deplace efface", "Efface", true},
      {"Deplace renomme", "Avant", true, false, {"Apres"}},
      {"Deplace recree", "Recree", true, true},
  };
  for (const char* folder : {"Efface", "Avant", "Recree"}) ASSERT_TRUE(server_.create_mailbox(folder));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject), c.folder));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  for (const char* folder : {"Efface", "Avant", "Recree"}) synchronise(folder);
  out_of_reach();
  for (const Case& c : cases) {
    if (c.moved)
      move(c.subject, "INBOX");
    else
      read(c.subject);
  }
  read("Temoin");  // the witness, made last
  ASSERT_EQ(eventually_waiting(5), 5);
  ASSERT_TRUE(server_.delete_mailbox("Efface"));
  ASSERT_TRUE(server_.rename_mailbox("Avant", "Apres"));
  ASSERT_TRUE(server_.delete_mailbox("Recree"));
  ASSERT_TRUE(server_.create_mailbox("Recree"));

  back_and_play_until_the_witness();
  // Read before signing in again, which forgets what was told.
  const std::vector<std::string> told = not_made_told();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const bool names_it = std::ranges::any_of(told, [&](const std::string& text) {
      return text.find(c.folder) != std::string::npos &&
             (c.made_again || text.find(c.subject) != std::string::npos);
    });
    EXPECT_TRUE(names_it) << "not told; the account tells: " << fmt::format("{}", fmt::join(told, " | "));
  }

  synchronise();
  synchronise("Apres");
  PlacesBySubject expected;
  for (const Case& c : cases) expected[c.subject] = c.listed_after;
  EXPECT_EQ(astray(expected, stored()), PlacesBySubject{})
      << "listed where the server does not hold them, or shown read (their rows)";
}

// A waiting change of a kind this program does not know (written by another version of it, say) is
// told and forgotten, never played as a move: the message stays where the server holds it.
TEST_F(ChangesInDoubt, AChangeOfAKindThePlayerDoesNotKnowIsToldAndNeverPlayed) {
  ASSERT_TRUE(server_.create_mailbox("Dest"));
  ASSERT_TRUE(server_.deliver(mail("Inconnu")));
  synchronise();
  const std::string row_id = test::message_with_subject(state_->db(), "Inconnu");
  auto position = with_mail_db(state_->db(), [&](core::Connection& c) {
    return query_row(
        c, "SELECT imap_uid, uid_validity FROM messages WHERE id = ?1",
        [](core::RowReader& row) {
          return std::pair{static_cast<std::uint32_t>(row.integer(0)),
                           static_cast<std::uint32_t>(row.integer(1))};
        },
        row_id);
  });
  ASSERT_TRUE(position && *position);
  WaitingServerChange change;
  change.account_id = account_;
  change.folder_id = folder_id("INBOX");
  change.kind = "copier";
  change.target = "Dest";
  change.messages = {{row_id, (*position)->first, (*position)->second}};
  auto seq = save_waiting_server_change(state_->db(), change);
  ASSERT_TRUE(seq);

  synchronise();
  EXPECT_EQ(test::eventually(
                false, [&] { return server_change_waits(state_->db(), *seq).value_or(true); }, kLimit),
            false);
  EXPECT_EQ(test::eventually(
                true,
                [&] {
                  return std::ranges::any_of(not_made_told(), [](const std::string& text) {
                    return text.find("copier") != std::string::npos;
                  });
                },
                kLimit),
            true)
      << "the change of an unknown kind was not told";
  EXPECT_EQ(astray({{"Inconnu", {"INBOX"}}}, on_server()), PlacesBySubject{})
      << "the change of an unknown kind was played (the message's places on the server)";
}

}  // namespace
}  // namespace zx::mail
