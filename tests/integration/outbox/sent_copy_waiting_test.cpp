// Which Sent copies of a delivered message wait for the account's next sign-in: one the server could
// not be asked to file, also one whose APPEND the end of the program cut off, but not one the server
// refused for a reason of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <stop_token>

#include "support/outbox_sender_fixture.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_ca.hpp"

namespace zx::mail {
namespace {

class SentCopyWaitingTest : public test::OutboxSenderFixture {
 protected:
  SentCopyWaitingTest() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {}

  test::TestCertificates certs_;
};

TEST_F(SentCopyWaitingTest, ACopyTheServerDidNotRefuseWaitsForTheNextSignIn) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  test::SmtpTestPeer peer(test::SmtpTestPeer::Mode::StartTls, certs_, dir_.path(), "me@zerbanix.ch", "s3cret",
                          "unused");
  exec(fmt::format("UPDATE accounts SET smtp_host = 'localhost', smtp_port = {}, smtp_security = 'starttls'",
                   peer.port()));
  struct Case {
    const char* name;
    const char* failure;  // the copier's answer
    bool stopped;         // the program ends while the copier works
    std::int64_t waiting;
  };
  const Case cases[] = {
      {"out of reach", "Connexion IMAP impossible", false, 1},
      {"full quota", "APPEND Sent : [OVERQUOTA] Quota depasse", false, 0},
      {"cut off by the end of the program", "APPEND Sent : Connexion IMAP interrompue", true, 1},
      {"password refused",
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
       "[AUTHENTICATIONFAILED] Authentication failed.)",
       false, 1},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM server_changes_waiting");
    std::stop_source stop;
    OutboxSenderOptions options;
    options.smtp.ca_file = certs_.ca_file.string();
    options.copy_to_sent = [&](const SentCopyRequest&) -> std::expected<void, std::string> {
      if (c.stopped) stop.request_stop();
      return std::unexpected(c.failure);
    };
    queue("acc-1");
    ASSERT_EQ(sender(options).run_pass(stop.get_token()), 1u) << c.name;
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_changes_waiting WHERE kind = 'sent_copy'"), c.waiting)
        << c.name;
  }
}

}  // namespace
}  // namespace zx::mail
