// A data folder left by a build before this one, with changes waiting for the server in its journal of
// one table, opened by this build against a real Dovecot: a move the server made whose answer never came
// (noted sent), and the star made after it; a move and a read made out of reach; a star in the inbox; and
// in a folder another client made anew meanwhile, reads, a star and a move whose messages must be looked
// up by Message-ID. At the opening every change is carried over into the journal by message as it was
// (its messages, their UIDs, UIDVALIDITY, Message-IDs, and whether a move went), and played: nothing
// lost, each message once, where and as the user left it, on the server and in the window.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/mail_db.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/journal_built_before.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Build = test::JournalBuiltBefore;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::place;
using test::PlacesBySubject;

constexpr auto kLimit = 60s;

MirrorJobOptions players() {
  MirrorJobOptions options;
  // The answer withheld is given up after this, rather than after two minutes.
  options.connect.limits.inactivity = 4s;
  options.pauses = {200ms, 1s, 100};
  return options;
}

// What a build before could keep of a change: its folder, kind and target, and of each message its row,
// UID, UIDVALIDITY, Message-ID and whether its move went.
using KeptMessage = std::tuple<std::string, std::uint32_t, std::uint32_t, std::string, MessageKnown>;
using KeptChange = std::tuple<std::optional<std::string>, std::string, std::string, std::vector<KeptMessage>>;

std::vector<KeptChange> kept_of(const std::vector<WaitingServerChange>& changes) {
  std::vector<KeptChange> out;
  for (const WaitingServerChange& change : changes) {
    std::vector<KeptMessage> messages;
    for (const JournalMessage& m : change.messages)
      messages.emplace_back(m.row_id, m.uid, m.uid_validity, m.message_id_hdr, m.known);
    out.emplace_back(change.folder_id, change.kind, change.target, std::move(messages));
  }
  return out;
}

std::string build_name(const ::testing::TestParamInfo<Build>& param) {
  return param.param == Build::BeforeWaitsTold ? "MovesNotedWaitsNotTold" : "OneTableEveryColumn";
}

// Places tell a store row without its server UID.
class JournalUpgraded : public test::ChangesDovecotFixture, public ::testing::WithParamInterface<Build> {
 protected:
  JournalUpgraded()
      : ChangesDovecotFixture(
            {.limit = kLimit, .through_relay = true, .players = players(), .marks_missing_uid = true}) {
    for (const char* folder : {"Projets", "Dest"}) EXPECT_TRUE(server_.create_mailbox(folder));
  }

  std::vector<KeptChange> journal() {
    auto changes = waiting_server_changes(state_->db(), account_);
    EXPECT_TRUE(changes) << "the journal does not read";
    return changes ? kept_of(*changes) : std::vector<KeptChange>{};
  }

  // The program ends; the data folder is left as the build before would have left it.
  void quit_as_built_before(Build build) {
    dispatcher_.reset();
    state_.reset();
    auto db = open_mail_database(dir_.path() / "data" / "mail.sqlite3");
    ASSERT_TRUE(db);
    test::write_journal_as_built_before(*db, build);
  }
};

TEST_P(JournalUpgraded, EveryChangeIsCarriedOverAndPlayedOnce) {
  const std::vector<std::string> inbox = {"Envoye", "Hors ligne", "Drapeau"};
  const std::vector<std::string> projets = {"Lu un", "Lu deux", "Etoile", "Parti"};
  for (const std::string& subject : inbox) ASSERT_TRUE(server_.deliver(mail(subject)));
  for (const std::string& subject : projets) ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  synchronise();
  synchronise("Projets");
  synchronise("Dest");

  // The server makes the move, and its answer is withheld: noted sent, the star after it waits.
  relay().set_fault("UID MOVE", Fault::PassThenHold, 1);
  move("Envoye", "Dest");
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().answers_kept() > 0; }, kLimit))
      << "the move never reached the server\n"
      << server_.log();
  star("Envoye");
  out_of_reach();
  move("Hors ligne", "Dest");
  read("Hors ligne");
  star("Drapeau");
  read("Lu un");
  read("Lu deux");
  star("Etoile");
  move("Parti", "Dest");
  star("Parti");
  ASSERT_EQ(eventually_waiting(10), 10);
  // Made anew by another client: the same messages under UIDs of a new UIDVALIDITY.
  ASSERT_TRUE(server_.delete_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const std::string& subject : projets) ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));

  const std::vector<KeptChange> before = journal();
  ASSERT_EQ(before.size(), 10u);
  EXPECT_EQ(std::get<4>(std::get<3>(before.front()).front()), MessageKnown::SentNotKnown)
      << "the move whose answer was withheld should be noted sent";
  quit_as_built_before(GetParam());
  relay().set_fault("", Fault::None);
  open_state();
  EXPECT_EQ(journal(), before) << "carried over otherwise than the build before kept it";

  back();
  synchronise();
  const PlacesBySubject expected = {
      {"Envoye", {place("Dest", false, true)}},     {"Hors ligne", {place("Dest", true, false)}},
      {"Drapeau", {place("INBOX", false, true)}},   {"Lu un", {place("Projets", true, false)}},
      {"Lu deux", {place("Projets", true, false)}}, {"Etoile", {place("Projets", false, true)}},
      {"Parti", {place("Dest", false, true)}},
  };
  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{})
      << "not where and as the user left them on the server (their places there)\n"
      << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  for (const char* word : {"introuvable", "plusieurs", "inconnue"})
    EXPECT_EQ(told_mentioning(word), std::vector<std::string>{}) << "told " << word;
  synchronise();
  for (const char* folder : {"INBOX", "Projets", "Dest"}) synchronise(folder);
  EXPECT_EQ(astray_in_store(expected), PlacesBySubject{})
      << "not listed once, with a server UID, where and as the user left them (their rows)";
}

INSTANTIATE_TEST_SUITE_P(BuildsBefore, JournalUpgraded,
                         ::testing::Values(Build::BeforeWaitsTold, Build::BeforeJournalByMessage),
                         build_name);

}  // namespace
}  // namespace zx::mail
