// Moves whose outcome the player could not take at face value, against a real Dovecot behind a relay:
// a message archived, brought back and archived again, then starred, is listed once and starred where
// the server holds it (each move's answer names the place that move made, not an earlier one); a move
// the server made but whose answer never came (the connection cut, or the program ended while it was
// withheld) is looked for on the server before what the user did on the message next is played; and
// what the user did on a message whose move the server refused is played where the message stayed.
// Changes are made through the commands; the server is read with doveadm, the client by its store rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::PlacesBySubject;

constexpr auto kLimit = 60s;

MirrorJobOptions players() {
  MirrorJobOptions options;
  // A withheld answer is given up after this, rather than after two minutes.
  options.connect.limits.inactivity = 5s;
  return options;
}

// Places tell a store row without its server UID.
class MovesInDoubt : public test::ChangesDovecotFixture {
 protected:
  MovesInDoubt()
      : ChangesDovecotFixture(
            {.limit = kLimit, .through_relay = true, .players = players(), .marks_missing_uid = true}) {
    for (const char* folder : {"Archive", "Dest", "Plein"}) EXPECT_TRUE(server_.create_mailbox(folder));
  }

  void archive(std::string_view subject) { command("mail_archive_messages", subject); }

  // On the server as expected, then listed once with its server UID and as expected after each folder's
  // pass, nothing left waiting.
  void expect_everywhere(const PlacesBySubject& expected) {
    EXPECT_EQ(astray_on_server(expected), PlacesBySubject{})
        << "not where and as the user left them on the server (their places there)\n"
        << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0);
    synchronise();
    for (const char* folder : {"INBOX", "Archive", "Dest"}) synchronise(folder);
    EXPECT_EQ(astray_in_store(expected), PlacesBySubject{})
        << "not listed once, with a server UID, where and as the user left them (their rows)";
  }
};

// Archived, brought back to the inbox and archived again, then starred: each move's answer names the
// place that move made, so the star reaches the message where the server holds it, and the archive
// lists it once; whether the server was out of reach until "Synchroniser" or reachable all along.
TEST_F(MovesInDoubt, ArchivedBroughtBackArchivedAgainThenStarredIsListedOnceStarred) {
  for (const bool away : {true, false}) {
    const std::string subject = away ? "Aller retour absent" : "Aller retour present";
    SCOPED_TRACE(subject);
    ASSERT_TRUE(server_.deliver(mail(subject)));
    synchronise();
    if (away) out_of_reach();
    archive(subject);
    move(subject, "INBOX");
    archive(subject);
    star(subject);
    if (away) {
      EXPECT_EQ(eventually_waiting(4), 4);
      back();
      synchronise();
    }
    expect_everywhere({{subject, {"Archive \\Flagged"}}});
  }
}

// The server made the move, but its answer never came: the connection cut as it came, or withheld until
// the program ended. What the user did next on the message (a star, a move on) reaches it where the
// move put it, and the message is listed once there.
TEST_F(MovesInDoubt, AMoveWhoseAnswerWasLostIsLookedForBeforeWhatFollowsIt) {
  struct Case {
    std::string subject;
    Fault fault;
    bool program_ends;
    bool moved_on;  // else starred
    std::string_view place;
  };
  const Case cases[] = {
      {"Coupe puis etoile", Fault::PassThenCut, false, false, "Archive \\Flagged"},
      {"Coupe puis deplace", Fault::PassThenCut, false, true, "Dest"},
      {"Fin puis etoile", Fault::PassThenHold, true, false, "Archive \\Flagged"},
  };
  synchronise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_TRUE(server_.deliver(mail(c.subject)));
    synchronise();
    const int kept_before = relay().answers_kept();
    relay().set_fault("UID MOVE", c.fault, 1);
    move(c.subject, "Archive");
    ASSERT_TRUE(test::eventually(
        true, [&] { return relay().answers_kept() > kept_before; }, kLimit))
        << "the move never reached the server\n"
        << server_.log();
    relay().set_fault("", Fault::None);
    // Cut: the player has given the move up (held) before the user goes on, as a later click would.
    if (!c.program_ends) {
      ASSERT_TRUE(test::eventually(
          true, [&] { return waiting() >= 1; }, kLimit));
    }
    if (c.moved_on)
      move(c.subject, "Dest");
    else
      star(c.subject);
    if (c.program_ends) {
      open_state();
      synchronise();
    }
    expect_everywhere({{c.subject, {std::string(c.place)}}});
  }
}

// Out of reach, one message moved to a full folder and starred there, another moved to the full folder
// then on to one that takes it, and read there: the server refuses both moves to the full folder (UID
// MOVE and UID COPY answered OVERQUOTA). The star reaches the first where the server kept it, the inbox;
// the second move and its read are made; the refusal is told.
TEST_F(MovesInDoubt, WhatFollowsARefusedMoveIsPlayedWhereTheMessageStayed) {
  for (const char* subject : {"Plein puis etoile", "Plein puis ailleurs"})
    ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  synchronise("Plein");
  out_of_reach();
  move("Plein puis etoile", "Plein");
  star("Plein puis etoile");
  move("Plein puis ailleurs", "Plein");
  move("Plein puis ailleurs", "Dest");
  read("Plein puis ailleurs");
  EXPECT_EQ(eventually_waiting(5), 5);
  relay().set_refusal("NO [OVERQUOTA] Quota exceeded");
  relay().set_fault("Plein", Fault::Refuse);
  back();
  synchronise();
  // Told until the user synchronises again.
  const auto told = [&] { return account().last_error_fr.value_or(""); };
  EXPECT_TRUE(test::eventually(
      true, [&] { return told().find("Plein") != std::string::npos; }, kLimit))
      << "the refused move should be told; the account tells " << told();
  // The server offers MOVE: its refusal is its word on the move, and no copy is sent.
  EXPECT_GE(relay().faults_met(), 1);
  expect_everywhere({{"Plein puis etoile", {"INBOX \\Flagged"}}, {"Plein puis ailleurs", {"Dest \\Seen"}}});
}

}  // namespace
}  // namespace zx::mail
