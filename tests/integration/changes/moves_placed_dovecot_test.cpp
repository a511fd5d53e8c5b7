// Moves of many messages, each message placed where the server put it before what the user did next on
// it is played, against a real Dovecot: a move the server takes part of (one UID set refused, or its
// answer lost) places the part it took and takes back or keeps waiting only the rest; behind a relay
// that shows Dovecot as a server without UIDPLUS and MOVE (no COPYUID), the moved messages are found
// in their folder by Message-ID, so the stars made on them meanwhile reach them, and one found there
// twice is touched nowhere and told. Changes are made through the commands; the server is read with
// doveadm, the client by its store rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "mail/imap/server_changes.hpp"
#include "mail/store/journal/journal_changes.hpp"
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
using test::numbered;
using test::place;
using test::PlacesBySubject;

constexpr auto kLimit = 120s;

MirrorJobOptions players() {
  MirrorJobOptions options;
  // A withheld answer is given up after this, rather than after two minutes.
  options.connect.limits.inactivity = 5s;
  return options;
}

// Places tell a store row without its server UID, and a copy the server keeps marked deleted.
class MovesPlaced : public test::ChangesDovecotFixture {
 protected:
  MovesPlaced()
      : ChangesDovecotFixture({.limit = kLimit,
                               .through_relay = true,
                               .players = players(),
                               .marks_deleted = true,
                               .marks_missing_uid = true}) {
    for (const char* folder : {"Archive", "Projets"}) EXPECT_TRUE(server_.create_mailbox(folder));
  }

  // Delivers `count` messages numbered after `prefix` to the inbox and lists them; answers their store
  // ids by subject.
  std::map<std::string, std::string> delivered(std::string_view prefix, int count) {
    std::map<std::string, std::string> ids;
    for (const std::string& subject : deliver_numbered(prefix, count))
      ids[subject] = test::message_with_subject(state_->db(), subject);
    return ids;
  }

  // One command on all the messages, as a selection of them all.
  void command_on_all(std::string_view name, const std::map<std::string, std::string>& ids,
                      std::string_view argument = {}) {
    std::vector<std::string> rows;
    for (const auto& [subject, id] : ids) rows.push_back(id);
    command_on_ids(name, rows, argument);
  }

  // The last change waiting: the one the test just made.
  WaitingServerChange last_waiting() {
    auto changes = waiting_server_changes(state_->db(), account_);
    EXPECT_TRUE(changes && !changes->empty());
    return changes && !changes->empty() ? changes->back() : WaitingServerChange{};
  }

  std::string subject_of_row(const std::string& row) {
    auto subject = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT subject FROM messages WHERE id = ?1", [](core::RowReader& r) { return r.text(0); }, row);
    });
    return subject && *subject ? **subject : "";
  }

  // The account's status until it holds `text`; answers it as last seen.
  std::string eventually_told(std::string_view text) {
    test::eventually(
        true, [&] { return told().find(text) != std::string::npos; }, kLimit);
    return told();
  }
};

// 2,000 messages archived in one command while the server was out of reach, one of the first part and
// one of the last starred after: the move goes in two UID sets, and the server takes the first. The
// last refused (UID MOVE and UID COPY answered OVERQUOTA): the first part is listed in the archive where
// the server put it, its star made there, the refused part and its star back in the inbox, the refusal
// told with the server's words. The last set's answer lost (cut once the server made it): it waits, is
// looked for where the move would have put it, and everything is archived, both stars made.
TEST_F(MovesPlaced, AMoveTheServerTakesPartOfPlacesThatPartWhereTheServerPutIt) {
  struct Case {
    std::string prefix;
    Fault fault;
    bool refused;
  };
  const Case cases[] = {{"Quota", Fault::Refuse, true}, {"Coupe", Fault::PassThenCut, false}};
  constexpr int kMessages = 2000;
  // The folders' first passes, which would take their newest messages only.
  synchronise();
  synchronise("Archive");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::map<std::string, std::string> ids = delivered(c.prefix, kMessages);
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(kMessages));
    out_of_reach();
    command_on_all("mail_archive_messages", ids);
    const WaitingServerChange archived = last_waiting();
    std::vector<std::uint32_t> uids;
    std::vector<std::string> rows;
    for (const JournalMessage& message : archived.messages) {
      uids.push_back(message.uid);
      rows.push_back(message.row_id);
    }
    ASSERT_EQ(uids.size(), static_cast<std::size_t>(kMessages));
    const std::vector<std::string> parts = uid_set_chunks(uids);
    ASSERT_EQ(parts.size(), 2u) << "the move should go in two UID sets";
    const std::string first = subject_of_row(rows.front());
    const std::string last = subject_of_row(rows.back());
    star(first);
    star(last);
    relay().set_refusal("NO [OVERQUOTA] Quota exceeded");
    relay().set_fault(fmt::format(",{} ", uids.back()), c.fault, 1);
    back();
    synchronise();

    PlacesBySubject expected;
    const std::size_t first_part = std::ranges::count(parts.front(), ',') + 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const std::string subject = subject_of_row(rows[i]);
      const bool taken = i < first_part || !c.refused;
      expected[subject] = {place(taken ? "Archive" : "INBOX", false, subject == first || subject == last)};
    }
    EXPECT_EQ(astray_on_server(expected), PlacesBySubject{})
        << "not where and as the user left them on the server\n"
        << server_.log();
    EXPECT_GE(relay().faults_met(), 1) << "the last UID set never met its fault";
    relay().set_fault("", Fault::None);
    if (c.refused) {
      EXPECT_NE(eventually_told("OVERQUOTA").find("Quota exceeded"), std::string::npos)
          << "the refusal should be told with the server's words";
    }
    EXPECT_EQ(eventually_waiting(0), 0);
    for (int pass = 0; pass < 2; ++pass) {
      synchronise();
      for (const char* folder : {"INBOX", "Archive"}) synchronise(folder);
    }
    EXPECT_EQ(astray_in_store(expected), PlacesBySubject{})
        << "not listed once, with a server UID, where the server holds them (their rows)";
  }
}

// Behind a server without UIDPLUS and MOVE, 300 messages moved into "Projets" in one command while the
// server was out of reach and every tenth starred there; one more, whose Message-ID another client also
// filed into "Projets", moved and starred the same way. Back: every star is made where the move put its
// message, and the window lists them as the server holds them; the one beside its twin is starred on the
// copy the move filed (the only one filed after the move went), the twin left as it was. Also when the
// connection is cut at the look-up of one moved message: the messages found before it are placed, and those
// after it, which the copy left marked deleted in the inbox, are looked for again rather than copied twice.
TEST_F(MovesPlaced, StarsOnMessagesMovedWithoutCopyUidReachThem) {
  constexpr int kMessages = 300;
  test::OlderImapServerRelay older(server_.implicit_tls_port(), certs_);
  test::ImapCommandProxy cutting(older.port(), certs_);
  struct Case {
    std::string prefix;
    std::uint16_t port;
    std::string cut;  // a command cut once, for each line that holds it
  };
  const Case cases[] = {{"Direct", older.port(), ""},
                        {"Coupe", cutting.port(), test::message_id(numbered("Coupe", 150))}};
  set_port(older.port());
  // The folders' first passes, which would take their newest messages only.
  synchronise();
  synchronise("Projets");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.prefix);
    const std::string twin = "Jumeau " + c.prefix;
    ASSERT_TRUE(server_.deliver(mail(twin + " classe ailleurs", test::message_id(twin)), "Projets"));
    std::map<std::string, std::string> ids = delivered(c.prefix, kMessages);
    ASSERT_TRUE(server_.deliver(mail(twin)));
    synchronise();
    ids[twin] = test::message_with_subject(state_->db(), twin);
    out_of_reach();
    command_on_all("mail_move_messages", ids,
                   fmt::format(R"("target_folder_id":"{}")", folder_id("Projets")));
    PlacesBySubject on_server_expected;
    PlacesBySubject in_store_expected;
    for (int n = 1; n <= kMessages; ++n) {
      const std::string subject = numbered(c.prefix, n);
      if (n % 10 == 0) star(subject);
      on_server_expected[subject] = {place("INBOX", false, false, true),
                                     place("Projets", false, n % 10 == 0)};
      in_store_expected[subject] = {place("Projets", false, n % 10 == 0)};
    }
    star(twin);
    on_server_expected[twin] = {place("INBOX", false, false, true), place("Projets", false, true)};
    on_server_expected[twin + " classe ailleurs"] = {place("Projets", false, false)};
    if (!c.cut.empty()) cutting.set_fault(c.cut, Fault::Cut, 1);
    set_port(c.port);
    synchronise();

    EXPECT_EQ(astray_on_server(on_server_expected), PlacesBySubject{})
        << "not where and as the user left them on the server\n"
        << server_.log();
    EXPECT_GT(older.commands_unknown(), 0) << "the move should have gone as a copy";
    if (!c.cut.empty()) {
      EXPECT_GE(cutting.faults_met(), 1) << "the look-up was never cut";
    }
    EXPECT_EQ(eventually_waiting(0), 0);
    EXPECT_EQ(told_mentioning(twin), std::vector<std::string>{}) << "the star was made: nothing to tell";
    synchronise();
    synchronise("Projets");
    in_store_expected[twin] = {place("Projets", false, true)};
    in_store_expected[twin + " classe ailleurs"] = {place("Projets", false, false)};
    EXPECT_EQ(astray_in_store(in_store_expected), PlacesBySubject{})
        << "not listed once, with a server UID, as the server holds them (their rows)";
  }
}

}  // namespace
}  // namespace zx::mail
