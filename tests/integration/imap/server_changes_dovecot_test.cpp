// Flag changes, the archive folder and a move on a real Dovecot: the server's state afterwards.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/imap/special_folders_on_server.hpp"
#include "support/dovecot_server.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using core::ConnectionSecurity;

std::string message(int n) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: Message {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\nTexte.\r\n", n,
      n);
}

class ServerChangesDovecotTest : public test::MailDbFixture {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    certs_ =
        new test::TestCertificates(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_->path()));
    server_ = new test::DovecotServer(*certs_, "alice", "pw");
  }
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
  static LoginCredential credential() { return PasswordLogin{"alice", core::SecretString("pw")}; }

  // UID -> flags of every message of `mailbox`.
  static std::vector<std::pair<std::uint32_t, std::vector<std::string>>> flags_in(
      const std::string& mailbox) {
    ImapSession session = connect();
    EXPECT_TRUE(session.select(mailbox, kImapCommandLimit));
    std::vector<std::pair<std::uint32_t, std::vector<std::string>>> out;
    auto pending = session.issue_uid_fetch("1:*", "(UID FLAGS)", kImapCommandLimit);
    if (!pending) return out;
    auto fetches = session.read_fetches(std::move(*pending));
    if (!fetches) return out;
    for (const ImapFetch& f : *fetches)
      out.emplace_back(f.uid.value_or(0), f.flags.value_or(std::vector<std::string>{}));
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
  for (int n = 1; n <= 3; ++n) ASSERT_TRUE(server_->deliver(message(n), "Travail")) << server_->log();
  const AccountDto account = add_account("acc", "alice@zerbanix.test");

  ImapSession session = connect();
  ASSERT_TRUE(session.select("Travail", kImapCommandLimit));
  const std::vector<std::uint32_t> first_two = {1, 2};
  ASSERT_TRUE(store_flags(session, first_two, kFlagSeen));
  ASSERT_TRUE(store_flags(session, std::vector<std::uint32_t>{2}, kFlagStarred));

  // The store has no archive folder yet (the fixture's default folders have none): it is created.
  exec("DELETE FROM folders WHERE special_use = 'archive'");
  const auto archive = ensure_special_folder(session, db_, account.id, "archive");
  ASSERT_TRUE(archive) << archive.error();
  EXPECT_EQ(archive->remote_name, "Archive");
  EXPECT_EQ(archive->display_name, "Archives");
  imap_logout(std::move(session));

  using Flags = std::vector<std::string>;
  const std::vector<std::pair<std::uint32_t, Flags>> flagged = {
      {1, {"\\Seen"}}, {2, {"\\Seen", "\\Flagged"}}, {3, {}}};
  auto sorted = flags_in("Travail");
  for (auto& [uid, f] : sorted) std::sort(f.begin(), f.end(), std::greater<>());
  EXPECT_EQ(sorted, flagged);

  AccountDto server_account = account;
  server_account.imap_host = "localhost";
  server_account.imap_port = server_->implicit_tls_port();
  server_account.imap_security = "implicit_tls";
  ASSERT_TRUE(select_and_move(server_account, credential(), "Travail", archive->remote_name,
                              std::vector<std::uint32_t>{1, 3}, options()));
  EXPECT_EQ(flags_in("Travail").size(), 1u);
  EXPECT_EQ(flags_in("Archive").size(), 2u);
}

}  // namespace
}  // namespace zx::mail
