// Flag changes, the archive folder, moves and the target's UIDNEXT on a real Dovecot: the server's state
// afterwards, some answers met through a relay that refuses or cuts them.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "support/dovecot_server.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_db_fixture.hpp"
#include "support/test_imap_session.hpp"

namespace zx::mail {
namespace {

using core::ConnectionSecurity;

// The number goes into both the subject and the Message-ID, so messages made with different
// numbers stay distinct on a server that the tests share. The empty line after the headers is what
// separates them from the body.
std::string message(int n) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: Message {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\nTexte.\r\n", n,
      n);
}

// One Dovecot serves the whole suite, so what a test creates stays there for the tests after it.
// That is why each test works in mailboxes with names of its own: in a newly created mailbox the
// first delivery gets UID 1, and the tests count on it when they name UIDs outright.
class ServerChangesDovecotTest : public test::MailDbFixture {
 protected:
  // The order matters: the certificates are written under the temporary folder, and the server is
  // started with them.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    certs_ =
        new test::TestCertificates(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_->path()));
    server_ = new test::DovecotServer(*certs_, "alice", "pw");
  }
  // Torn down in the reverse order, so the server is gone before the certificates and the folder
  // it was set up from.
  static void TearDownTestSuite() {
    delete server_;
    delete certs_;
    delete dir_;
  }

  static ImapConnectOptions options() {
    ImapConnectOptions o;
    o.ca_file = certs_->ca_file.string();
    return o;
  }

  static ImapSession connect() {
    auto session = imap_connect("localhost", server_->implicit_tls_port(), ConnectionSecurity::ImplicitTls,
                                credential(), options());
    EXPECT_TRUE(session) << session.error().message;
    return std::move(*session);
  }
  // A session through `proxy`, in front of the same server.
  static ImapSession connect_through(const test::ImapCommandProxy& proxy) {
    return test::signed_in_session(proxy.port(), *certs_, "alice", "pw");
  }

  static LoginCredential credential() { return PasswordLogin{"alice", core::SecretString("pw")}; }

  // UID -> flags of every message of `mailbox`.
  static std::vector<std::pair<std::uint32_t, std::vector<std::string>>> flags_in(
      const std::string& mailbox) {
    // Reads over a connection of its own, straight to the server even when the test goes through a
    // relay, so the answer is what the server holds and not what the session under test believes.
    ImapSession session = connect();
    EXPECT_TRUE(session.select(mailbox, kImapCommandLimit));
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
    // A fetch that cannot be issued or read gives an empty list, the same as a mailbox without
    // messages.
    auto pending = session.issue_uid_fetch("1:*", "(UID FLAGS)", kImapCommandLimit);
    if (!pending) return out;
    auto fetches = session.read_fetches(std::move(*pending));
    if (!fetches) return out;
    for (const ImapFetch& f : *fetches)
      out.emplace_back(f.uid.value_or(0), f.flags.value_or(std::vector<std::string>{}));
    // Orders the messages by UID; the flags within each message stay in the order the server gave
    // them.
    std::sort(out.begin(), out.end());
    return out;
  }

  static test::TempDir* dir_;
  static test::TestCertificates* certs_;
  static test::DovecotServer* server_;
};

test::TempDir* ServerChangesDovecotTest::dir_ = nullptr;
test::TestCertificates* ServerChangesDovecotTest::certs_ = nullptr;
test::DovecotServer* ServerChangesDovecotTest::server_ = nullptr;

TEST_F(ServerChangesDovecotTest, FlagsArchiveAndMoveReachTheServer) {
  {
    ImapSession setup = connect();
    ASSERT_TRUE(setup.create("Travail", kImapCommandLimit));
  }
  // Delivered one by one into a new mailbox, the three messages get UIDs 1, 2 and 3.
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(server_->deliver(message(n), "Travail")) << server_->log();
  const AccountDto account = add_account("acc", "alice@zerbanix.test");

  ImapSession session = connect();
  ASSERT_TRUE(session.select("Travail", kImapCommandLimit));
  const std::vector<std::uint32_t> first_two = {1, 2};
  // Two stores on overlapping sets show that a flag is added to those already there: UID 2 is
  // marked seen first, then starred, and must end with both, while UID 3 is left without flags.
  ASSERT_TRUE(store_flags(session, first_two, kFlagSeen));
  ASSERT_TRUE(store_flags(session, std::vector<std::uint32_t>{2}, kFlagStarred));

  // The store has no archive folder yet (the fixture's default folders have none): it is created.
  exec("DELETE FROM folders WHERE special_use = 'archive'");
  const auto archive = ensure_special_folder(session, db_, account.id, "archive");
  ASSERT_TRUE(archive) << archive.error();
  // The name on the server and the one shown to the user differ: "Archive" there, "Archives" here.
  EXPECT_EQ(archive->remote_name, "Archive");
  EXPECT_EQ(archive->display_name, "Archives");
  imap_logout(std::move(session));

  using Flags = std::vector<std::string>;
  const std::vector<std::pair<std::uint32_t, Flags>> flagged = {
      {1, {"\\Seen"}}, {2, {"\\Seen", "\\Flagged"}}, {3, {}}};
  auto sorted = flags_in("Travail");
  // Descending order puts "\Seen" before "\Flagged", which is how the expected list writes them,
  // so the server's own order does not matter.
  for (auto& [uid, f] : sorted) std::sort(f.begin(), f.end(), std::greater<>());
  EXPECT_EQ(sorted, flagged);

  // A copy of the account is pointed at the test server, since the move below is given an account
  // and a credential rather than an open session.
  AccountDto server_account = account;
  server_account.imap_host = "localhost";
  server_account.imap_port = server_->implicit_tls_port();
  server_account.imap_security = "implicit_tls";
  ASSERT_TRUE(select_and_move(server_account, credential(), "Travail", archive->remote_name,
                              std::vector<std::uint32_t>{1, 3}, options()));
  // UIDs 1 and 3 left and UID 2 stayed: one message here, two in the archive.
  EXPECT_EQ(flags_in("Travail").size(), 1u);
  EXPECT_EQ(flags_in("Archive").size(), 2u);
}

// STATUS tells the UID the next message filed in a mailbox will have, while another stays selected.
TEST_F(ServerChangesDovecotTest, StatusTellsTheTargetsUidNextWithTheSourceSelected) {
  ImapSession session = connect();
  ASSERT_TRUE(session.create("Statut", kImapCommandLimit));
  ASSERT_TRUE(server_->deliver(message(10), "Statut")) << server_->log();
  const auto inbox = session.select("INBOX", kImapCommandLimit);
  ASSERT_TRUE(inbox);
  const auto before = status_uid_next(session, "Statut", kImapCommandLimit);
  ASSERT_TRUE(before) << before.error().text;
  // The mailbox is new and holds one message, UID 1, so the next is 2; the delivery below takes 2
  // and makes it 3.
  EXPECT_EQ(*before, 2u);
  ASSERT_TRUE(server_->deliver(message(11), "Statut")) << server_->log();
  const auto after = status_uid_next(session, "Statut", kImapCommandLimit);
  ASSERT_TRUE(after) << after.error().text;
  EXPECT_EQ(*after, 3u);
  // Still the inbox's messages that the session reads.
  const auto selected_uids = session.uid_search("ALL", kImapCommandLimit);
  ASSERT_TRUE(selected_uids) << selected_uids.error().text;
  // Nothing in this suite is delivered to the inbox, while "Statut" holds two messages by now, so
  // a STATUS that had changed the selection would show in this count.
  EXPECT_EQ(selected_uids->size(), inbox->exists);
  const auto missing = status_uid_next(session, "Absent", kImapCommandLimit);
  ASSERT_FALSE(missing);
  // A mailbox that does not exist is an ordinary NO from the server, and the session goes on
  // working, as the select after it shows.
  EXPECT_EQ(missing.error().kind, ImapFault::Kind::No);
  EXPECT_EQ(session.select("Statut", kImapCommandLimit)->uid_next, 3u);
}

// A server that offers MOVE and refuses it for good (here, and the deletion after a copy too) has said its
// word: no copy is made, and the message stays in its one folder.
TEST_F(ServerChangesDovecotTest, AMoveRefusedForGoodIsNotMadeByACopy) {
  {
    ImapSession setup = connect();
    ASSERT_TRUE(setup.create("Permis", kImapCommandLimit));
    ASSERT_TRUE(setup.create("Interdit", kImapCommandLimit));
  }
  ASSERT_TRUE(server_->deliver(message(20), "Permis")) << server_->log();
  test::ImapCommandProxy proxy(server_->implicit_tls_port(), *certs_);
  proxy.refuse_first("UID MOVE", "NO [NOPERM] Permission denied");
  // Were the client to fall back on a copy, the copy would pass and only the marking of the
  // original would be refused, leaving a message in "Interdit" for the last check to find.
  proxy.set_fault("(\\Deleted)", test::ImapCommandProxy::Fault::Refuse);
  ImapSession session = connect_through(proxy);
  ASSERT_TRUE(session.select("Permis", kImapCommandLimit));
  const MovedInParts moved = move_uids_or_why(session, std::vector<std::uint32_t>{1}, "Interdit");
  ASSERT_TRUE(moved.failure);
  EXPECT_EQ(moved.failure->text, "Erreur IMAP UID MOVE : refus du serveur (NO) : [NOPERM] Permission denied");
  // A NO is a definite answer, so the outcome is known, and the step told is the move command
  // itself, not one of the steps of a copy.
  EXPECT_FALSE(moved.failure->outcome_unknown);
  EXPECT_EQ(moved.failure->step, ChangeStep::Command);
  EXPECT_EQ(flags_in("Permis").size(), 1u);
  EXPECT_EQ(flags_in("Interdit").size(), 0u) << "copied although the move was refused for good";
}

// On a server without MOVE, a move by copy that fails tells its step, and the server holds what the steps
// before it made: the copy, then the original marked deleted.
TEST_F(ServerChangesDovecotTest, AMoveByCopyTellsTheStepItFailedOnAndWhatWasMade) {
  using Fault = test::ImapCommandProxy::Fault;
  struct Case {
    const char* source;
    std::string command;  // the step the relay meets
    Fault fault;
    ChangeStep step;
    bool outcome_unknown;
    std::size_t copies;            // in the target afterwards
    std::size_t originals;         // left in the source
    bool original_marked_deleted;  // when one is left
  };
  // The steps run as copy, mark deleted, expunge, and each row stops one of them after those
  // before it went through. Refusing the expunge, for example, leaves one copy and one original
  // marked deleted. In the last row the server does expunge and only its answer is lost: the
  // source is empty, yet the client can only tell that the outcome is unknown.
  const std::vector<Case> cases = {
      {"Copie refusee", "UID COPY", Fault::Refuse, ChangeStep::Copy, false, 0, 1, false},
      {"Marque refusee", "(\\Deleted)", Fault::Refuse, ChangeStep::MarkDeleted, false, 1, 1, false},
      {"Effacement refuse", "UID EXPUNGE", Fault::Refuse, ChangeStep::Expunge, false, 1, 1, true},
      {"Effacement coupe", "UID EXPUNGE", Fault::PassThenCut, ChangeStep::Expunge, true, 1, 0, false},
  };
  int n = 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    const std::string target = std::string(c.source) + " cible";
    {
      ImapSession setup = connect();
      ASSERT_TRUE(setup.create(c.source, kImapCommandLimit));
      ASSERT_TRUE(setup.create(target, kImapCommandLimit));
    }
    ASSERT_TRUE(server_->deliver(message(++n), c.source)) << server_->log();
    test::ImapCommandProxy proxy(server_->implicit_tls_port(), *certs_);
    // With MOVE hidden from the client, it has to move by copy, although the server behind the
    // relay offers MOVE.
    proxy.hide_move();
    proxy.set_fault(c.command, c.fault);
    ImapSession session = connect_through(proxy);
    ASSERT_TRUE(session.select(c.source, kImapCommandLimit));
    const MovedInParts moved = move_uids_or_why(session, std::vector<std::uint32_t>{1}, target);
    ASSERT_TRUE(moved.failure);
    EXPECT_EQ(moved.failure->step, c.step) << moved.failure->text;
    EXPECT_EQ(moved.failure->outcome_unknown, c.outcome_unknown) << moved.failure->text;
    // Not counted as taken even in the last row, where the server did remove the original: without
    // an answer the message belongs to the failed set.
    EXPECT_EQ(moved.taken, 0u);
    EXPECT_EQ(moved.in_failed_set, 1u);
    // The pairs learnt from the copy are kept when a later step fails, so the caller still knows
    // where the copy lies.
    EXPECT_EQ(moved.copied.pairs.size(), c.copies) << "where the copy went, as COPYUID said";
    EXPECT_EQ(flags_in(target).size(), c.copies);
    const auto originals = flags_in(c.source);
    ASSERT_EQ(originals.size(), c.originals);
    // In the last row no original is left whose flags could be read.
    if (c.originals == 1) {
      const auto& flags = originals.front().second;
      EXPECT_EQ(std::ranges::find(flags, "\\Deleted") != flags.end(), c.original_marked_deleted);
    }
  }
}

}  // namespace
}  // namespace zx::mail
