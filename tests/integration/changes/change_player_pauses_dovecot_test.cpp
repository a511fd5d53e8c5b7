// The player of an account's waiting changes on a real Dovecot behind a relay, when a try of it fails: a
// command the server took and never answered is given up at the answer limit and the changes behind it
// reach the server on a new session of their own, without a press; a store that cannot forget what the
// server took (a full disk) makes the player pause, not send the same changes again and again, and once
// it has room every change is on the server and nothing waits. The limits and pauses are the tests'
// (seconds, not minutes); the server is read with doveadm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>

#include "mail/changes/mirror_jobs.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/sync/replay_after_sign_in.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/full_disk.hpp"
#include "support/imap_command_proxy.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;

// Long enough for a few exchanges and pauses on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 60s;

std::string mail(std::string_view subject) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: {0}\r\nMessage-ID: <{0}@zerbanix.test>\r\n\r\nTexte.\r\n", subject);
}

// Subject -> "mailbox flags" of its one copy on the server, the flags the tests change in a fixed order.
using Places = std::map<std::string, std::string>;

MirrorJobOptions players() {
  MirrorJobOptions options;
  options.answer_limit = 2s;
  // A pause of a tenth of a second doubling to under half a second: a try every 0.4 s at most, and
  // enough of them that the player is still trying when the test gives the store room again.
  options.pauses = {100ms, 400ms, 200};
  return options;
}

class ChangePlayerPauses : public test::ChangesDovecotFixture {
 protected:
  static void SetUpTestSuite() { test::FullDisk::install(); }  // before the fixture's database opens

  ChangePlayerPauses()
      : ChangesDovecotFixture({.limit = kLimit,
                               .through_relay = true,
                               .players = players(),
                               .counts_waiting_at_statuses = true}) {}
  ~ChangePlayerPauses() override { test::FullDisk::free_space(); }

  // The account's changes still in the journal, held or not.
  std::size_t in_journal() {
    auto waiting = waiting_server_changes(state_->db(), account_);
    return waiting ? waiting->size() : 9999;
  }

  Places on_server() {
    Places out;
    for (auto& [subject, place] : server_copies()) out[subject] = place;
    return out;
  }
  // Waits until each message of `expected` is as it says on the server; answers those that are not.
  Places astray_on_server(const Places& expected) {
    return test::eventually(
        Places{},
        [&] {
          Places seen = on_server();
          Places astray;
          for (const auto& [subject, place] : expected)
            if (seen[subject] != place) astray[subject] = seen[subject];
          return astray;
        },
        kLimit);
  }
};

// The server takes a read and never answers it, the connection left open; a read, a move and a star are
// made behind it. The unanswered exchange is given up at the answer limit, the account counts what waits,
// and everything reaches the server on a new session without a press.
TEST_F(ChangePlayerPauses, AnUnansweredCommandHoldsTheLaterChangesBackOnlyUntilItsLimit) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Bloque", "Lu", "Range", "Etoile"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  relay().set_fault("UID STORE", Fault::PassThenHold);
  read("Bloque");
  ASSERT_EQ(test::eventually(
                1, [&] { return relay().answers_kept(); }, kLimit),
            1)
      << server_.log();
  relay().set_fault("", Fault::None);
  read("Lu");
  move("Range", "Projets");
  star("Etoile");
  const Places expected = {{"Bloque", "INBOX \\Seen"},
                           {"Lu", "INBOX \\Seen"},
                           {"Range", "Projets"},
                           {"Etoile", "INBOX \\Flagged"}};
  EXPECT_EQ(astray_on_server(expected), Places{}) << server_.log();
  EXPECT_EQ(test::eventually(
                std::size_t{0}, [&] { return in_journal(); }, kLimit),
            0u);
  EXPECT_EQ(eventually_waiting(0), 0);
  EXPECT_GT(most_waiting_told_->load(), 0) << "the changes held back were never counted on the account";
}

// Six changes in two folders wait while the server is out of reach; the disk fills, the server comes back
// and the account signs in. The first change reaches the server and the journal cannot forget it: the
// player pauses instead of sending the changes again, and once the disk has room every change is on the
// server and nothing waits, without a press.
TEST_F(ChangePlayerPauses, AStoreThatCannotForgetPausesThePlayerInsteadOfSendingAgain) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Boite 1", "Boite 2", "Boite 3"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  for (const char* subject : {"Projet 1", "Projet 2", "Projet 3"})
    ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  synchronise();
  synchronise("Projets");
  relay().set_down(true);
  read("Boite 1");
  read("Projet 1");
  star("Boite 2");
  star("Projet 2");
  read("Boite 3");
  star("Projet 3");
  ASSERT_EQ(eventually_waiting(6), 6);

  test::FullDisk::fill();
  relay().set_down(false);
  const int lines_before = relay().lines_passed();
  replay_server_changes(app_, *state_, account_, players_);  // as the account's task once signed in
  ASSERT_EQ(astray_on_server({{"Boite 1", "INBOX \\Seen"}}), Places{}) << server_.log();
  // How often the player sends is seen over a span: ten of its longest pauses.
  std::this_thread::sleep_for(10 * players_.pauses.longest);
  EXPECT_LE(relay().lines_passed() - lines_before, 24) << "commands sent while the store could not forget";

  test::FullDisk::free_space();
  const Places expected = {{"Boite 1", "INBOX \\Seen"},       {"Boite 2", "INBOX \\Flagged"},
                           {"Boite 3", "INBOX \\Seen"},       {"Projet 1", "Projets \\Seen"},
                           {"Projet 2", "Projets \\Flagged"}, {"Projet 3", "Projets \\Flagged"}};
  EXPECT_EQ(astray_on_server(expected), Places{}) << server_.log();
  EXPECT_EQ(test::eventually(
                std::size_t{0}, [&] { return in_journal(); }, kLimit),
            0u);
  EXPECT_EQ(eventually_waiting(0), 0);
}

}  // namespace
}  // namespace zx::mail
