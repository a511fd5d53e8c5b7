// A folder that will not open holds back only the changes that wait on it, against a real Dovecot behind
// a relay that keeps refusing it: its SELECT answered NO [UNAVAILABLE], or a plain NO while LIST still
// names it, or a move into it refused. The inbox changes made beside it reach the server while it still
// refuses, one made during the pause before its next try at once; the folder's own change is made once it
// opens; the wait is told on the account with the folder's name and the server's words, and no longer
// once the change is made; a later change of a message whose move into it waits, waits with it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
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
using test::Places;
using test::PlacesBySubject;

constexpr auto kLimit = 60s;

// How the folder refuses to open, each case on a folder of its own.
struct Refusal {
  std::string folder;
  std::string answer;  // after the tag
  std::string words;   // what of it the account must tell
};
const std::vector<Refusal> kRefusals = {
    {"Projets", "NO [UNAVAILABLE] Projets indisponible", "[UNAVAILABLE] Projets indisponible"},
    {"Dossiers", "NO Dossiers occupe", "Dossiers occupe"},  // a plain NO: LIST still names it
};

class BesideARefusingFolder : public test::ChangesDovecotFixture {
 protected:
  explicit BesideARefusingFolder(MirrorJobOptions players)
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = std::move(players)}) {}

  // The folder with one message, the inbox with `inbox` messages, each listed by the client; from now on
  // the folder refuses to open.
  void refusing(const Refusal& refusal, const std::vector<std::string>& inbox) {
    ASSERT_TRUE(server_.create_mailbox(refusal.folder));
    ASSERT_TRUE(server_.deliver(mail(refusal.folder + " lu"), refusal.folder));
    for (const std::string& subject : inbox) ASSERT_TRUE(server_.deliver(mail(subject)));
    synchronise();
    synchronise(refusal.folder);
    faults_before_ = relay().faults_met();
    relay().set_refusal(refusal.answer);
    relay().set_fault(fmt::format(R"(SELECT "{}")", refusal.folder), Fault::Refuse);
  }

  // Whether the folder was refused since `refusing`.
  bool refused() {
    return test::eventually(
        true, [&] { return relay().faults_met() > faults_before_; }, kLimit);
  }

  // Whether the account's last word comes to mention `text` (or, when not `mentioned`, no longer does),
  // up to the limit.
  bool told_eventually(std::string_view text, bool mentioned = true) {
    return test::eventually(
               mentioned, [&] { return told().find(text) != std::string::npos; }, kLimit) == mentioned;
  }

  int faults_before_ = 0;
};

// The pause before the folder's next try is longer than any test: what reaches the server went beside it.
class BesideARefusingFolderLongPause : public BesideARefusingFolder {
 protected:
  BesideARefusingFolderLongPause() : BesideARefusingFolder(test::players_pausing(10min, 10min, 1000)) {}
};

// Tries a tenth of a second apart: the folder is tried again soon after it opens, and a wait that lasts
// through a round of tries is told within the test.
class BesideARefusingFolderShortPause : public BesideARefusingFolder {
 protected:
  BesideARefusingFolderShortPause() : BesideARefusingFolder(test::players_pausing(50ms, 100ms, 1000)) {}
};

// The user reads a message in the refusing folder, then reads and stars messages in the inbox: the inbox
// changes reach the server while the folder still refuses, and a second star made during the pause
// before the folder's next try goes at once.
TEST_F(BesideARefusingFolderLongPause, InboxChangesReachTheServerWhileAFolderKeepsRefusing) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.answer);
    const auto subject = [&](std::string_view what) { return fmt::format("{} {}", r.folder, what); };
    refusing(r, {subject("boite"), subject("etoile"), subject("seconde")});
    read(subject("lu"));
    read(subject("boite"));
    star(subject("etoile"));
    EXPECT_TRUE(refused());
    EXPECT_EQ(
        astray_on_server({{subject("boite"), {"INBOX \\Seen"}}, {subject("etoile"), {"INBOX \\Flagged"}}}),
        PlacesBySubject{})
        << "the inbox changes were held back by the refusing folder\n"
        << server_.log();

    star(subject("seconde"));
    EXPECT_EQ(astray_on_server({{subject("seconde"), {"INBOX \\Flagged"}}}), PlacesBySubject{})
        << "a change made during the folder's pause waited for it\n"
        << server_.log();
    EXPECT_EQ(on_server()[subject("lu")], Places{r.folder}) << "read on a server that refused the folder";
  }
}

// More changes than the player reads at once wait in the refusing folder, made while the server was out
// of reach, and a star in the inbox after them: the star reaches the server once it is back.
TEST_F(BesideARefusingFolderLongPause, AChangeBehindMoreWaitingChangesThanOneReadingReachesTheServer) {
  const Refusal& r = kRefusals.front();
  refusing(r, {"Apres"});
  out_of_reach();
  for (int n = 0; n < 600; ++n) read(r.folder + " lu", n % 2 == 0);
  star("Apres");
  back();
  synchronise();
  EXPECT_EQ(astray_on_server({{"Apres", {"INBOX \\Flagged"}}}), PlacesBySubject{})
      << "a change held back by the refusing folder's, read before it\n"
      << server_.log();
  EXPECT_TRUE(refused());
}

// The refused read waits, told with the folder's name and the server's words, while the inbox star goes;
// once the folder opens the read is made, nothing waits and nothing of the wait is told.
TEST_F(BesideARefusingFolderShortPause, TheWaitIsToldUntilTheFolderOpens) {
  for (const Refusal& r : kRefusals) {
    SCOPED_TRACE(r.answer);
    const std::string starred = r.folder + " etoile";
    refusing(r, {starred});
    read(r.folder + " lu");
    star(starred);
    EXPECT_EQ(astray_on_server({{starred, {"INBOX \\Flagged"}}}), PlacesBySubject{}) << server_.log();
    EXPECT_TRUE(told_eventually(r.folder)) << "the wait was not told; the account tells " << told();
    EXPECT_NE(told().find(r.words), std::string::npos) << "without the server's words: " << told();
    EXPECT_EQ(on_server()[r.folder + " lu"], Places{r.folder}) << "read on a server that refused the folder";

    relay().set_fault("", Fault::None);
    EXPECT_EQ(astray_on_server({{r.folder + " lu", {r.folder + " \\Seen"}}}), PlacesBySubject{})
        << "the read was not made once the folder opened\n"
        << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0);
    EXPECT_TRUE(told_eventually(r.folder, false)) << "the wait is still told: " << told();
  }
}

// A message moved into the refusing folder, then starred, beside a star on another message: that star
// goes; the moved message's star waits with its move, and both are made once the folder opens.
TEST_F(BesideARefusingFolderShortPause, AMoveIntoTheRefusingFolderHoldsBackOnlyItsMessage) {
  ASSERT_TRUE(server_.create_mailbox("Classeur"));
  for (const char* subject : {"Range", "Autre"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  synchronise("Classeur");
  const int faults_before = relay().faults_met();
  relay().set_refusal("NO [UNAVAILABLE] Classeur indisponible");
  relay().set_fault(R"("Classeur")", Fault::Refuse);  // its SELECT and a move into it
  move("Range", "Classeur");
  star("Range");
  star("Autre");
  EXPECT_EQ(astray_on_server({{"Autre", {"INBOX \\Flagged"}}}), PlacesBySubject{})
      << "a star held back by a move of another message\n"
      << server_.log();
  EXPECT_GT(relay().faults_met(), faults_before);
  EXPECT_EQ(on_server()["Range"], Places{"INBOX"}) << "starred before its move was made";

  relay().set_fault("", Fault::None);
  EXPECT_EQ(astray_on_server({{"Range", {"Classeur \\Flagged"}}, {"Autre", {"INBOX \\Flagged"}}}),
            PlacesBySubject{})
      << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
}

}  // namespace
}  // namespace zx::mail
