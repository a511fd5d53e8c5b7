// imap_connect and the session's commands against a real Dovecot, over both transports.
#include <gtest/gtest.h>

#include "mail/imap/imap_connect.hpp"
#include "mail/sync/account_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using core::ConnectionSecurity;

// The fetch test compares the body and RFC822.SIZE with this text byte for byte, so its CRLF line
// endings matter as much as its words.
constexpr std::string_view kMessage =
    "From: Alice <alice@zerbanix.test>\r\nTo: me@zerbanix.test\r\nSubject: Bonjour\r\n"
    "Message-ID: <1@zerbanix.test>\r\n\r\nPremier message.\r\n";

// One server serves the whole suite, so delivered messages and counted failed sign-ins carry over
// from test to test. A test must not assume an empty inbox or depend on running first.
class ImapDovecotTest : public ::testing::Test {
 protected:
  // The order matters: the certificates are made under the directory's path, and the server is
  // built from the certificates.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    certs_ =
        new test::TestCertificates(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_->path()));
    server_ = new test::DovecotServer(*certs_, "alice", "s3cret pass");
  }
  // Reverse order of set-up, so the server goes before the certificates and directory it was built
  // on.
  static void TearDownTestSuite() {
    delete server_;
    delete certs_;
    delete dir_;
  }

  // The test certificates chain to no system root; without this CA file both transports fail
  // verification, as the last test shows.
  static ImapConnectOptions trusting_test_ca() {
    ImapConnectOptions options;
    options.ca_file = certs_->ca_file.string();
    return options;
  }

  // The defaults give a connection that succeeds, so a failure test changes just the argument it
  // is about. The port follows from the security mode.
  static std::expected<ImapSession, ImapError> connect(
      ConnectionSecurity security, std::string password = "s3cret pass",
      const ImapConnectOptions& options = trusting_test_ca()) {
    const std::uint16_t port =
        security == ConnectionSecurity::ImplicitTls ? server_->implicit_tls_port() : server_->starttls_port();
    // The spaces around the host are deliberate: sign-in has to work despite them, and the TLS
    // errors below are expected to name plain "localhost:".
    return imap_connect(" localhost ", port, security, PasswordLogin{"alice", core::SecretString(password)},
                        options);
  }

  static test::TempDir* dir_;
  static test::TestCertificates* certs_;
  static test::DovecotServer* server_;
};

test::TempDir* ImapDovecotTest::dir_ = nullptr;
test::TestCertificates* ImapDovecotTest::certs_ = nullptr;
test::DovecotServer* ImapDovecotTest::server_ = nullptr;

TEST_F(ImapDovecotTest, ImplicitTlsLoginSelectsSearchesAndFetches) {
  ASSERT_TRUE(server_->deliver(std::string(kMessage))) << server_->log();
  auto session = connect(ConnectionSecurity::ImplicitTls);
  ASSERT_TRUE(session) << session.error().message << "\n" << server_->log();

  const auto inbox = session->select("INBOX", kImapCommandLimit);
  ASSERT_TRUE(inbox) << inbox.error().text;
  EXPECT_TRUE(inbox->uid_validity);
  // A lower bound, since other tests may already have delivered to this inbox.
  EXPECT_GE(inbox->exists, 1u);
  const auto uids = session->uid_search("UID 1:*", kImapCommandLimit);
  ASSERT_TRUE(uids) << uids.error().text;
  ASSERT_FALSE(uids->empty());

  // One UID is asked for, hence exactly one fetch below. BODY.PEEK[] returns the whole message
  // without setting \Seen.
  auto pending = session->issue_uid_fetch(
      std::to_string(uids->front()), "(UID FLAGS INTERNALDATE RFC822.SIZE BODY.PEEK[])", kImapCommandLimit);
  ASSERT_TRUE(pending) << pending.error().text;
  const auto fetches = session->read_fetches(std::move(*pending));
  ASSERT_TRUE(fetches) << fetches.error().text;
  ASSERT_EQ(fetches->size(), 1u);
  EXPECT_EQ((*fetches)[0].uid, uids->front());
  EXPECT_EQ((*fetches)[0].body, kMessage);
  EXPECT_EQ((*fetches)[0].rfc822_size, kMessage.size());
  EXPECT_TRUE((*fetches)[0].internal_date);
  imap_logout(std::move(*session));
}

TEST_F(ImapDovecotTest, StartTlsLoginListsAppendsAndIdles) {
  auto session = connect(ConnectionSecurity::StartTls);
  ASSERT_TRUE(session) << session.error().message << "\n" << server_->log();

  auto listing = session->issue_list("", "*", kImapCommandLimit);
  ASSERT_TRUE(listing);
  const auto folders = session->read_list(std::move(*listing));
  ASSERT_TRUE(folders) << folders.error().text;
  const auto sent =
      std::find_if(folders->begin(), folders->end(), [](const auto& f) { return f.name == "Sent"; });
  ASSERT_NE(sent, folders->end());
  // The special-use attribute is looked for as well as the name, with its single backslash escaped
  // for C++.
  EXPECT_NE(std::find(sent->attributes.begin(), sent->attributes.end(), "\\Sent"), sent->attributes.end());
  EXPECT_EQ(sent->delimiter, "/");

  ASSERT_TRUE(session->load_capabilities(kImapCommandLimit));
  // Asked in lower case although servers usually advertise IDLE in capitals, so the look-up must
  // ignore case.
  EXPECT_TRUE(session->has_capability("idle"));
  const auto appended = session->append("Sent", "(\\Seen)", kMessage, kImapCommandLimit);
  ASSERT_TRUE(appended) << appended.error().text;
  EXPECT_TRUE(*appended);  // Dovecot answers APPENDUID

  // IDLE reports on the selected mailbox, so INBOX is selected before idling and the delivery
  // comes after, to arrive as news during the wait.
  ASSERT_TRUE(session->select("INBOX", kImapCommandLimit));
  ASSERT_TRUE(session->idle_start(kImapCommandLimit));
  ASSERT_TRUE(server_->deliver(std::string(kMessage)));
  // True means new data came; false would mean the ten seconds ran out. The empty stop token never
  // fires.
  const auto news = session->idle_wait(10s, {});
  ASSERT_TRUE(news) << news.error().text;
  EXPECT_TRUE(*news);
  // DONE has to end the IDLE before another command may be sent; the NOOP then shows the session
  // still answers.
  EXPECT_TRUE(session->idle_done(kImapCommandLimit));
  EXPECT_TRUE(session->noop(kImapCommandLimit));
  imap_logout(std::move(*session));
}

// One failed sign-in for each refused try: the server counts them towards shutting the address out.
TEST_F(ImapDovecotTest, WrongPasswordIsRefusedWithTheLoginCause) {
  const auto session = connect(ConnectionSecurity::ImplicitTls, "wrong");
  ASSERT_FALSE(session);
  // Only the start is compared, up to the response code, because the server's free text follows
  // it.
  EXPECT_TRUE(
      session.error().message.starts_with("Identifiant ou mot de passe refuse par le serveur IMAP (refus "
                                          "du serveur (NO) : [AUTHENTICATIONFAILED] "))
      << session.error().message;
  EXPECT_EQ(status_after_connect_failure(session.error().message), "reauth_required");
  // The server tells a connection's failed sign-ins as it ends.
  EXPECT_EQ(test::eventually(
                std::size_t{1}, [] { return server_->failed_sign_ins(); }, 30s),
            1u)
      << server_->log();
}

TEST_F(ImapDovecotTest, UntrustedCertificateIsRefusedOnBothTransports) {
  // Default options name no test CA. The password is the right one, so the certificate alone can
  // cause the refusal.
  const ImapConnectOptions system_roots;
  const auto implicit = connect(ConnectionSecurity::ImplicitTls, "s3cret pass", system_roots);
  ASSERT_FALSE(implicit);
  EXPECT_TRUE(implicit.error().message.starts_with(
      "Echec negociation TLS vers localhost:" + std::to_string(server_->implicit_tls_port()) +
      " : certificate verify failed"))
      << implicit.error().message;
  // Here the connection begins in clear and verification fails after the upgrade, so the message
  // has its own wording and the other port.
  const auto starttls = connect(ConnectionSecurity::StartTls, "s3cret pass", system_roots);
  ASSERT_FALSE(starttls);
  EXPECT_TRUE(starttls.error().message.starts_with(
      "Echec TLS apres STARTTLS vers localhost:" + std::to_string(server_->starttls_port()) +
      " : certificate verify failed"))
      << starttls.error().message;
}

}  // namespace
}  // namespace zx::mail
