// Each waiting change keeps its own pace against a real Dovecot behind a relay that keeps refusing a
// folder: tried again for as long as it waits, well past ten tries, and made without a press once the
// folder opens; a change refused once for a passing reason goes again after its own first pause, not at
// the next try of a folder that has refused for long, and is never told with it; with thirty folders
// refusing on a server that answers everything late, the reads the user makes in the inbox meanwhile go
// between their tries, and the wait is told once the changes have waited through their round of pauses,
// not after several rounds of all thirty. Orders are read from the relay (what it had refused when a
// command reached the server), never from a clock.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mail/sync/replay_after_sign_in.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::place;
using test::PlacesBySubject;

// Long enough for rounds of tries on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 120s;

class ChangesAtTheirOwnPace : public test::ChangesDovecotFixture {
 protected:
  explicit ChangesAtTheirOwnPace(MirrorJobOptions players)
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = std::move(players)}) {}

  // `folder` holding a message "`folder` lu" besides what it held, listed by the client, which from now on
  // refuses to open it.
  void refusing(const std::string& folder) {
    (void)server_.create_mailbox(folder);  // it may be there already
    ASSERT_TRUE(server_.deliver(mail(folder + " lu"), folder));
    synchronise();
    synchronise(folder);
    relay().set_refusal(fmt::format("NO [UNAVAILABLE] {} indisponible", folder));
    relay().set_fault(fmt::format(R"(SELECT "{}")", folder), Fault::Refuse);
  }

  // Waits until the relay has met `count` faults; answers whether it did.
  bool faults_reach(int count) {
    return test::eventually(
        true, [&] { return relay().faults_met() >= count; }, limit_);
  }

  // The UID STORE that sets `flag` on the message with `subject`, as the relay sees it pass.
  std::string store_of(std::string_view subject, std::string_view flag) {
    const std::string message = test::message_with_subject(state_->db(), subject);
    auto uid = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT imap_uid FROM messages WHERE id = ?1",
          [](core::RowReader& row) { return row.integer(0); }, message);
    });
    return fmt::format("UID STORE {} +FLAGS.SILENT ({})", uid && *uid ? **uid : -1, flag);
  }
};

// Tries a tenth of a second apart at most: many tries pass within the test.
class AChangeInAFolderThatKeepsRefusing : public ChangesAtTheirOwnPace {
 protected:
  AChangeInAFolderThatKeepsRefusing() : ChangesAtTheirOwnPace(test::players_pausing(20ms, 100ms)) {}
};

// A read and a star in a folder that refuses to open, made while the server was out of reach, are tried
// three times as often as the player's count of tries, then the folder opens: both are made without a
// press, and nothing waits.
TEST_F(AChangeInAFolderThatKeepsRefusing, IsTriedForAsLongAsItWaitsAndMadeOnceItOpens) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  ASSERT_TRUE(server_.deliver(mail("Projets etoile"), "Projets"));
  refusing("Projets");
  out_of_reach();
  read("Projets lu");
  star("Projets etoile");
  ASSERT_EQ(eventually_waiting(2), 2);
  const int before = relay().faults_met();
  back();
  synchronise();
  EXPECT_TRUE(faults_reach(before + 3 * players_.pauses.tries))
      << "the changes were tried " << relay().faults_met() - before << " times, then no more";
  EXPECT_EQ(on_server()["Projets lu"], test::Places{place("Projets", false, false)});

  expect_made_once_the_relay_passes(
      {{"Projets lu", {place("Projets", true, false)}}, {"Projets etoile", {place("Projets", false, true)}}},
      "the changes were not made once the folder opened");
}

// The first pause of half a second, doubling without bound within the test: a folder refusing for long is
// tried again seconds apart, a change refused once half a second after.
class AChangeBesideAFolderRefusingForLong : public ChangesAtTheirOwnPace {
 protected:
  AChangeBesideAFolderRefusingForLong() : ChangesAtTheirOwnPace(test::players_pausing(500ms, 10min)) {}
};

// "Projets" has refused six tries of a read (its next try some 16 s away) when the user stars a message in
// the inbox, whose UID STORE the server answers NO [INUSE] once: the star goes again on its own first pause,
// before Projets' next try, and its refusal is never told.
TEST_F(AChangeBesideAFolderRefusingForLong, IsTriedAgainAtItsOwnPace) {
  ASSERT_TRUE(server_.deliver(mail("Etoile")));
  refusing("Projets");
  const int before = relay().faults_met();
  read("Projets lu");
  ASSERT_TRUE(faults_reach(before + 6))
      << "Projets was refused " << relay().faults_met() - before << " times";

  relay().refuse_first("UID STORE", "NO [INUSE] Mailbox is locked by another client", 1);
  const int at_star = relay().faults_met();
  star("Etoile");
  EXPECT_EQ(astray_on_server({{"Etoile", {place("INBOX", false, true)}}}), PlacesBySubject{})
      << server_.log();
  // The star's refusal, and no try of Projets, before the star reached the server.
  EXPECT_EQ(relay().faults_met_when_passed(store_of("Etoile", "\\Flagged")), std::optional(at_star + 1))
      << "the star waited for the next try of Projets";
  EXPECT_EQ(told_mentioning("INUSE"), std::vector<std::string>{}) << "the star's passing refusal was told";
  EXPECT_EQ(eventually_waiting(1), 1) << "only the read in Projets should wait";
}

// Thirty folders refuse to open, on a server that answers every command half a second late, so that one
// try of each takes a quarter of a minute; the pauses are the player's own (2 s, doubling).
class ManyFoldersRefusingOnASlowServer : public ChangesAtTheirOwnPace {
 protected:
  ManyFoldersRefusingOnASlowServer() : ChangesAtTheirOwnPace(test::players_pausing(2s, 60s)) {}

  static constexpr int kFolders = 30;
  static std::string folder(int n) { return fmt::format("Dossier {:02}", n); }
};

// A read waits in each of the thirty folders, made while the server was out of reach; once it is back, the
// user reads a message in the inbox during the first round of their tries, and another during the second:
// each goes within a few of the folders' tries, not after the round. The wait is told once the reads have
// waited through their pauses, before a third round.
TEST_F(ManyFoldersRefusingOnASlowServer, InboxReadsGoBetweenTheirTriesAndTheWaitIsToldAfterARound) {
  for (const char* subject : {"Boite 1", "Boite 2"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  for (int n = 1; n <= kFolders; ++n) {
    ASSERT_TRUE(server_.create_mailbox(folder(n)));
    ASSERT_TRUE(server_.deliver(mail(folder(n) + " lu"), folder(n)));
  }
  synchronise();
  for (int n = 1; n <= kFolders; ++n) synchronise(folder(n));
  out_of_reach();
  for (int n = 1; n <= kFolders; ++n) read(folder(n) + " lu");
  ASSERT_EQ(eventually_waiting(kFolders), kFolders);

  back();
  relay().set_lateness(500ms);
  relay().set_refusal("NO [UNAVAILABLE] Dossier indisponible");
  relay().set_fault(R"(SELECT "Dossier )", Fault::Refuse);
  const int before = relay().faults_met();
  replay_server_changes(app_, *state_, account_, players_);  // as the account's task once signed in

  // A few folders' tries: the reads the user makes are sent within as many more.
  constexpr int kFewTries = 4;
  const auto read_between_tries = [&](const std::string& subject, int round) {
    SCOPED_TRACE(subject);
    ASSERT_TRUE(faults_reach(before + round * kFolders + 2));
    const int at_read = relay().faults_met();
    read(subject);
    EXPECT_EQ(astray_on_server({{subject, {place("INBOX", true, false)}}}), PlacesBySubject{})
        << server_.log();
    const std::optional<int> at_pass = relay().faults_met_when_passed(store_of(subject, "\\Seen"));
    ASSERT_TRUE(at_pass.has_value());
    EXPECT_LE(*at_pass, at_read + kFewTries)
        << "the read waited for " << *at_pass - at_read << " tries of the refusing folders";
  };
  read_between_tries("Boite 1", 0);
  read_between_tries("Boite 2", 1);

  EXPECT_EQ(test::eventually(
                true, [&] { return told().find("Dossier") != std::string::npos; }, limit_),
            true)
      << "the wait was never told; the account tells " << told();
  EXPECT_LE(relay().faults_met() - before, 2 * kFolders + kFewTries)
      << "the wait was told only after " << relay().faults_met() - before << " tries";
  EXPECT_EQ(on_server()[folder(1) + " lu"], test::Places{place(folder(1), false, false)});
}

}  // namespace
}  // namespace zx::mail
