// Which Sent copies of a delivered message wait for the account's next sign-in, decided by how the
// filing ended and never by the words of its reason: one the server could not be asked to file, one
// whose APPEND was cut or went unanswered, one the end of the program caught, but not one the server
// refused for a reason of its own. The copy is written down before its APPEND, so that a kill meanwhile
// leaves it waiting too; and while the account's credentials stand refused no sign-in is tried for it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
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

TEST_F(SentCopyWaitingTest, ACopyWaitsUnlessTheServerRefusedIt) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  test::SmtpTestPeer peer(test::SmtpTestPeer::Mode::StartTls, certs_, dir_.path(), "me@zerbanix.ch", "s3cret",
                          "unused");
  exec(fmt::format("UPDATE accounts SET smtp_host = 'localhost', smtp_port = {}, smtp_security = 'starttls'",
                   peer.port()));
  const std::string refused_sign_in =
      "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
      "[AUTHENTICATIONFAILED] Authentication failed.)";
  struct Case {
    const char* name;
    std::optional<SentCopyFailure> failure;  // the copier's answer; none: filed
    bool stopped = false;                    // the program ends while the copier works
    std::string sync_status = "connected";
    std::int64_t waiting = 1;
    int copier_calls = 1;
  };
  const Case cases[] = {
      {"filed", std::nullopt, false, "connected", 0},
      {"out of reach", SentCopyFailure{SentCopyFault::NotAsked, "Connexion IMAP impossible"}},
      {"full quota", SentCopyFailure{SentCopyFault::Refused, "APPEND Sent : [OVERQUOTA] Quota depasse"},
       false, "connected", 0},
      {"cut", SentCopyFailure{SentCopyFault::Unanswered, "APPEND Sent : connexion fermee par le serveur"}},
      {"unanswered", SentCopyFailure{SentCopyFault::Unanswered, "APPEND Sent : delai depasse"}},
      {"cut off by the end of the program",
       SentCopyFailure{SentCopyFault::Unanswered, "APPEND Sent : session arretee"}, true},
      {"password refused", SentCopyFailure{SentCopyFault::NotAsked, refused_sign_in}},
      {"credentials standing refused", std::nullopt, false, "reauth_required", 1, 0},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM server_changes_waiting");
    exec(fmt::format("UPDATE accounts SET sync_status = '{}', last_error_fr = '{}'", c.sync_status,
                     c.sync_status == "connected" ? "" : refused_sign_in));
    std::stop_source stop;
    int calls = 0;
    std::int64_t written_before = -1;
    OutboxSenderOptions options;
    options.smtp.ca_file = certs_.ca_file.string();
    options.copy_to_sent = [&](const SentCopyRequest& request) -> std::expected<void, SentCopyFailure> {
      ++calls;
      EXPECT_FALSE(request.look_first) << c.name;  // its first APPEND
      written_before = scalar("SELECT COUNT(*) FROM server_changes_waiting WHERE kind = 'sent_copy'");
      if (c.stopped) stop.request_stop();
      if (c.failure) return std::unexpected(*c.failure);
      return {};
    };
    const auto queued = queue("acc-1");
    ASSERT_EQ(sender(options).run_pass(stop.get_token()), 1u) << c.name;
    EXPECT_EQ(calls, c.copier_calls) << c.name;
    if (calls > 0) {
      EXPECT_EQ(written_before, 1) << c.name;
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM server_changes_waiting WHERE kind = 'sent_copy'"), c.waiting)
        << c.name;
    EXPECT_EQ(item(queued.id).appended_to_sent, !c.failure && c.copier_calls > 0) << c.name;
    EXPECT_EQ(item(queued.id).last_error_fr.has_value(), c.copier_calls == 0 || c.failure.has_value())
        << c.name;
    if (c.sync_status == "reauth_required") {
      EXPECT_EQ(scalar_text("SELECT sync_status FROM accounts"), "reauth_required") << c.name;
      EXPECT_EQ(item(queued.id).last_error_fr, sent_copy_missing_text(refused_sign_in)) << c.name;
    }
  }
}

}  // namespace
}  // namespace zx::mail
