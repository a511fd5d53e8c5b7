// Moves of thousands of messages on their way to a real Dovecot, behind a relay: a move whose answer was
// lost, on a server slow to answer and over sessions shorter than its look-ups, is looked for in its
// target a group of messages at a time, each group's answer kept as it comes, while a star made meanwhile
// goes; moves made out of reach and replayed to a server without UIDPLUS are looked up by Message-ID only
// where a later change needs its message. Changes are made through the commands; the server is read with
// doveadm, the relay tells what the client asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/older_imap_server_relay.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::place;
using test::PlacesBySubject;

// The fewest Message-IDs of this test's length one look-up asks: a group's search line holds 4,000 bytes.
constexpr std::size_t kFewestIdsInALookUp = 40;
constexpr auto kLimit = 180s;
// The messages of the lost move: under the sanitizers every step is several times slower, and fewer still
// make many groups over several sessions.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kLostMoveMessages = 600;
#else
constexpr int kLostMoveMessages = 2000;
#endif

// Sessions of `session_limit`, and a withheld answer given up after 5 s rather than after two minutes.
// A session its limit ends is a try lost: on a busy machine a short one gets through a group or two of
// look-ups only, and the lot needs tens of them, paused briefly rather than doubling up to a minute.
MirrorJobOptions players(std::chrono::milliseconds session_limit) {
  MirrorJobOptions options;
  options.session_limit = session_limit;
  options.connect.limits.inactivity = 5s;
  options.pauses = {200ms, 2s, 100};
  return options;
}

// How many of `lines` hold `text`.
std::size_t holding(const std::vector<std::string>& lines, std::string_view text) {
  return static_cast<std::size_t>(std::ranges::count_if(
      lines, [&](const std::string& line) { return line.find(text) != std::string::npos; }));
}

// Places tell a store row without its server UID, and a copy the server keeps marked deleted.
class LongMoves : public test::ChangesDovecotFixture {
 protected:
  explicit LongMoves(std::chrono::milliseconds session_limit = kPlayerSessionLimit)
      : ChangesDovecotFixture({.limit = kLimit,
                               .through_relay = true,
                               .players = players(session_limit),
                               .marks_deleted = true,
                               .marks_missing_uid = true}) {
    for (const char* folder : {"Archive", "Projets"}) EXPECT_TRUE(server_.create_mailbox(folder));
  }
};

// Sessions of the player end after 2.5 s, while each look-up needs a few tenths of a second.
class LongMovesShortSessions : public LongMoves {
 protected:
  LongMovesShortSessions() : LongMoves(2500ms) {}
};

// 2,000 messages archived in one command; the server makes the move of the first UID set and its answer is
// cut. Then every UID command waits 0.1 s at the relay, and once the moved messages are looked for in the
// archive the user stars another inbox message. They are looked for a group at a time, over sessions that
// each end after a few groups: every group asked once but the one a session's end cut, what each group
// found placed as it came; the star goes between two groups. Every message ends archived, listed once.
TEST_F(LongMovesShortSessions, ALostMoveOfThousandsIsLookedForAGroupAtATimeAcrossSessions) {
  constexpr int kMessages = kLostMoveMessages;
  // The folders' first passes, which would take their newest messages only.
  synchronise();
  synchronise("Archive");
  ASSERT_TRUE(server_.deliver(mail("Etoile du jour")));
  const std::vector<std::string> subjects = deliver_numbered("Lent", kMessages);
  const std::size_t sign_ins_before = server_.sign_ins();
  relay().set_fault("UID MOVE", Fault::PassThenCut, 1);
  command_on_subjects("mail_archive_messages", subjects);
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().answers_kept() >= 1; }, kLimit))
      << "the move never reached the server\n"
      << server_.log();
  relay().set_slowness(100ms);
  relay().set_fault("UID ", Fault::Slow);
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().lines_holding("HEADER Message-ID") > 0; }, kLimit))
      << "the moved messages were never looked for";
  star("Etoile du jour");

  PlacesBySubject archived;
  for (const std::string& subject : subjects) archived[subject] = {"Archive"};
  archived["Etoile du jour"] = {place("INBOX", false, true)};
  EXPECT_EQ(astray_on_server(archived), PlacesBySubject{}) << "not archived and starred on the server\n"
                                                           << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  relay().set_fault("", Fault::None);
  const std::vector<std::string> asked = relay().lines_seen();
  std::size_t star_at = asked.size();
  std::size_t last_look_up = 0;
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (asked[i].contains("(\\Flagged)") && star_at == asked.size()) star_at = i;
    if (asked[i].contains("HEADER Message-ID")) last_look_up = i;
  }
  EXPECT_LT(star_at, last_look_up) << "the star waited for every look-up";
  const std::size_t sessions = server_.sign_ins() - sign_ins_before;
  EXPECT_GE(sessions, 3u) << "the look-ups should have needed several sessions";
  // Each group once, and the one each session's end cut once more.
  EXPECT_LE(static_cast<std::size_t>(relay().lines_holding("HEADER Message-ID")),
            kMessages / kFewestIdsInALookUp + sessions)
      << "the look-ups went a message at a time, or from the first group again at each session";
  synchronise();
  synchronise("Archive");
  EXPECT_EQ(astray_in_store(archived), PlacesBySubject{}) << "not listed once where the server holds them";
}

// 600 messages each moved into "Projets" by a command of its own while the server was out of reach, every
// tenth starred there after; the server back, without UIDPLUS (no COPYUID) and without MOVE. The moves go
// as copies without any look-up by Message-ID; only the starred ones are looked up, by the stars that name
// them, and starred where the moves put them.
TEST_F(LongMoves, MovesReplayedWithoutUidplusLookUpOnlyWhatALaterChangeNames) {
  constexpr int kMessages = 600;
  test::OlderImapServerRelay older(server_.implicit_tls_port(), certs_);
  test::ImapCommandProxy watching(older.port(), certs_);
  set_port(watching.port());
  synchronise();
  synchronise("Projets");
  const std::vector<std::string> subjects = deliver_numbered("Rejoue", kMessages);
  out_of_reach();
  PlacesBySubject expected;
  for (int n = 1; n <= kMessages; ++n) {
    move(subjects[n - 1], "Projets");
    expected[subjects[n - 1]] = {place("INBOX", false, false, true), place("Projets", false, n % 10 == 0)};
  }
  for (int n = 10; n <= kMessages; n += 10) star(subjects[n - 1]);
  set_port(watching.port());
  synchronise();

  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << "not where and as the user left them\n"
                                                           << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  EXPECT_GT(older.commands_unknown(), 0) << "the moves should have gone as copies";
  const std::vector<std::string> look_ups = watching.lines_seen();
  EXPECT_GT(watching.lines_holding("HEADER Message-ID"), 0)
      << "the starred messages should have been looked up";
  for (int n = 1; n <= kMessages; ++n) {
    if (n % 10 == 0) continue;
    EXPECT_EQ(holding(look_ups, test::message_id(subjects[n - 1])), 0u)
        << subjects[n - 1] << " was looked up, though no later change names it";
  }
  synchronise("INBOX");
  synchronise("Projets");
  PlacesBySubject listed;
  for (int n = 1; n <= kMessages; ++n) listed[subjects[n - 1]] = {place("Projets", false, n % 10 == 0)};
  EXPECT_EQ(astray_in_store(listed), PlacesBySubject{}) << "not listed once where the server holds them";
}

}  // namespace
}  // namespace zx::mail
