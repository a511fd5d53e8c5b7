// Changes never wait on each other for good, against a real Dovecot behind a relay: a change waits only on
// an older change that names one of its messages, or on its folder's wai While a folder refuses to open,
// changes of several kinds on several of its messages pile up behind its first; once it opens, every one is
// made by the player's own tries, with no press and no restar While one message's change is refused "for
// a moment", a change of another message made after it goes at once, and a later change of the refused
// message goes only after i
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::place;
using test::PlacesBySubject;

constexpr auto kLimit = 60s;

class ChangesNeverWaitOnEachOther : public test::ChangesDovecotFixture {
 protected:
  explicit ChangesNeverWaitOnEachOther(MirrorJobOptions players)
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = std::move(players)}) {}

  // `subjects` in `folder`, listed by the clien
  void delivered(const std::string& folder, const std::vector<std::string>& subjects) {
    ASSERT_TRUE(server_.create_mailbox(folder));
    for (const std::string& subject : subjects) ASSERT_TRUE(server_.deliver(mail(subject), folder));
    synchronise();
    synchronise(folder);
  }

  // Whether the relay met a fault since `before`, up to the limi
  bool fault_met_since(int before) {
    return test::eventually(
        true, [&] { return relay().faults_met() > before; }, kLimit);
  }
};

// Tried again a tenth of a second apart: what is made once the folder opens is made by the player's tries.
class WhileAFolderRefuses : public ChangesNeverWaitOnEachOther {
 protected:
  WhileAFolderRefuses() : ChangesNeverWaitOnEachOther(test::players_pausing(50ms, 100ms, 1000)) {}
};

// Each case's changes are made while its folder's SELECT is answered NO [UNAVAILABLE]; then it opens. Every
// change is made on the server without a press, and nothing is left waiting or told.
TEST_F(WhileAFolderRefuses, EveryChangeIsMadeOnceItOpens) {
  struct Case {
    std::string folder;
    std::vector<std::string> subjects;
    std::function<void()> changes;
    PlacesBySubject expected;
  };
  const std::vector<Case> cases = {
      // A read, then a star and an archive of one message, then a read of another: the read between two
      // of a batch and the archive after the star.
      {"Projets",
       {"Projets A", "Projets X", "Projets Y"},
       [this] {
         read("Projets A");
         star("Projets X");
         command("mail_archive_messages", "Projets X");
         read("Projets Y");
       },
       {{"Projets A", {place("Projets", true, false)}},
        {"Projets X", {place("Archive", false, true)}},
        {"Projets Y", {place("Projets", true, false)}}}},
      // Four flag changes: one message starred, unstarred and read, another starred.
      {"Dossiers",
       {"Dossiers P1", "Dossiers P2"},
       [this] {
         star("Dossiers P1");
         star("Dossiers P1", false);
         read("Dossiers P1");
         star("Dossiers P2");
       },
       {{"Dossiers P1", {place("Dossiers", true, false)}},
        {"Dossiers P2", {place("Dossiers", false, true)}}}},
      // A move out of the folder between changes of other messages, then a change of the moved message.
      {"Clients",
       {"Clients M", "Clients N", "Clients O"},
       [this] {
         star("Clients N");
         move("Clients M", "INBOX");
         read("Clients O");
         star("Clients M");
         read("Clients N");
       },
       {{"Clients M", {place("INBOX", false, true)}},
        {"Clients N", {place("Clients", true, true)}},
        {"Clients O", {place("Clients", true, false)}}}},
  };
  relay().set_refusal("NO [UNAVAILABLE] Dossier indisponible");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    delivered(c.folder, c.subjects);
    const int before = relay().faults_met();
    const int rule = relay().add_fault(
        {fmt::format(R"(SELECT "{}")", c.folder), Fault::Refuse, "NO [UNAVAILABLE] Dossier indisponible"});
    c.changes();
    ASSERT_TRUE(fault_met_since(before));
    // A few tries refused, so that what follows the first change has been weighed while it waited.
    ASSERT_TRUE(test::eventually(
        true, [&] { return relay().met(rule) >= 3; }, kLimit));
    relay().take_off(rule);
    EXPECT_EQ(astray_on_server(c.expected), PlacesBySubject{}) << "not made once the folder opened\n"
                                                               << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0) << told();
    EXPECT_EQ(astray_in_store(c.expected), PlacesBySubject{});
  }
}

// The refused star's next try is ten minutes away: what reaches the server within the test went beside i
class WhileAStarIsRefusedForAMoment : public ChangesNeverWaitOnEachOther {
 protected:
  WhileAStarIsRefusedForAMoment() : ChangesNeverWaitOnEachOther(test::players_pausing(10min, 10min)) {}
};

// A1's star is answered NO [UNAVAILABLE]; then, while the server holds A2's star unanswered, A3 and A1 are
// read, so that the player reads both reads at once. A3's read reaches the server at once; A1's read waits
// for its star. Once the server takes the star (a start makes it due at once), both are made, the star
// first.
TEST_F(WhileAStarIsRefusedForAMoment, AReadOfAnotherMessageGoesAtOnceAndOneOfItsOwnAfterIt) {
  delivered("Projets", {"A1", "A2", "A3"});
  const std::string a1_star = "UID STORE 1 +FLAGS.SILENT (\\Flagged)";
  const std::string a2_star = "UID STORE 2 +FLAGS.SILENT (\\Flagged)";
  const int refused = relay().add_fault({a1_star, Fault::Refuse, "NO [UNAVAILABLE] Try later"});
  (void)relay().add_fault({a2_star, Fault::HoldUntilReleased});
  star("A1");
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().met(refused) > 0; }, kLimit));
  star("A2");
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().lines_holding(a2_star) > 0; }, kLimit));
  read("A3");
  read("A1");
  relay().release_held();
  EXPECT_EQ(
      astray_on_server({{"A2", {place("Projets", false, true)}}, {"A3", {place("Projets", true, false)}}}),
      PlacesBySubject{})
      << "a read of another message waited for the refused star\n"
      << server_.log();
  EXPECT_EQ(on_server()["A1"], test::Places{place("Projets", false, false)})
      << "A1's read went before its star";
  relay().take_off_added();
  open_state();
  synchronise("Projets");
  EXPECT_EQ(astray_on_server({{"A1", {place("Projets", true, true)}}}), PlacesBySubject{}) << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0) << told();
  const auto star_passed = relay().when_passed(a1_star);
  const auto read_passed = relay().when_passed("UID STORE 1 +FLAGS.SILENT (\\Seen)");
  ASSERT_TRUE(star_passed && read_passed);
  EXPECT_LE(*star_passed, *read_passed) << "A1's read reached the server before its star";
}

}  // namespace
}  // namespace zx::mail
