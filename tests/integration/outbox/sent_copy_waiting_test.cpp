// Which Sent copies of a delivered message wait for the account's next sign-in, decided by how the
// filing ended and never by the words of its reason: one the server could not be asked to file, one
// whose APPEND was cut or went unanswered, one the end of the program caught, but not one the server
// refused for a reason of its own. The copy is written down before its APPEND, so that a kill meanwhile
// leaves it waiting too; and while the account's credentials stand refused no sign-in is tried for it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stop_token>

#include "core/clock.hpp"
#include "mail/outbox/server_change_claims.hpp"
#include "mail/outbox/waiting_copy_filing.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/store/sent_copies_missing.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "support/eventually.hpp"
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
    exec("DELETE FROM journal_changes");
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
      written_before = scalar("SELECT COUNT(*) FROM journal_changes WHERE kind = 'sent_copy'");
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
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_changes WHERE kind = 'sent_copy'"), c.waiting)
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

// A sign-in's replay (or a retry) takes the copy of a sent message on its way, before anybody said why
// it is not filed: from the moment its try ends without filing it, the outbox lists the message with
// the reason and the copy waits held, counted on the account; one taken off the list stays off it.
TEST_F(SentCopyWaitingTest, AReplaysTryThatLeavesTheCopyUnfiledListsItsMessage) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  struct Case {
    const char* name;
    std::optional<SentCopyFailure> failure;  // the copier's answer; none: filed
    bool dismissed_before = false;           // the user took it off the list after an earlier try
    bool listed;
    std::int64_t held;  // the copy's entry waits held (1), or is forgotten (0)
  };
  const Case cases[] = {
      {"out of reach", SentCopyFailure{SentCopyFault::NotAsked, "Connexion IMAP impossible"}, false, true, 1},
      {"unanswered", SentCopyFailure{SentCopyFault::Unanswered, "APPEND Sent : delai depasse"}, false, true,
       1},
      {"not looked up", SentCopyFailure{SentCopyFault::NotLookedUp, "EXAMINE Sent : [UNAVAILABLE]"}, false,
       true, 1},
      {"refused", SentCopyFailure{SentCopyFault::Refused, "APPEND Sent : [OVERQUOTA] Quota depasse"}, false,
       true, 0},
      {"filed", std::nullopt, false, false, 0},
      {"unanswered after being taken off the list",
       SentCopyFailure{SentCopyFault::Unanswered, "APPEND Sent : delai depasse"}, true, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM journal_changes");
    int calls = 0;
    file_waiting_copies_with(
        [&](const SentCopyRequest& request) -> std::expected<void, SentCopyFailure> {
          ++calls;
          EXPECT_TRUE(request.look_first);
          if (c.failure) return std::unexpected(*c.failure);
          return {};
        },
        {.retries = 0});
    const auto queued = queue("acc-1");
    ASSERT_TRUE(claim_due_outbox(db_, core::now_unix() + 1));
    const auto seq = mark_outbox_sent_copy_waiting(db_, queued.id, "acc-1");
    ASSERT_TRUE(seq);
    if (c.dismissed_before) {
      ASSERT_TRUE(hold_waiting_server_change(db_, *seq));
    }
    HeldClaim claim = ServerChangeClaim::take(*state_, *seq);
    ASSERT_TRUE(claim);
    post_waiting_copy(app_, *state_, *seq, "acc-1", queued.id, std::move(claim));
    // Let go once the filing ended.
    ASSERT_EQ(test::eventually(
                  true, [&] { return ServerChangeClaim::take(*state_, *seq) != nullptr; },
                  std::chrono::seconds(30)),
              true);
    EXPECT_EQ(calls, 1);
    auto listed = list_sent_copies_missing(db_);
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::ranges::count(*listed, queued.id, &OutboxItemDto::id), c.listed ? 1 : 0);
    if (c.listed) {
      EXPECT_EQ(item(queued.id).last_error_fr, sent_copy_missing_text(c.failure->why));
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_changes WHERE held = 1"), c.held);
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM journal_changes"), c.held);
  }
  file_waiting_copies_with({});
}

}  // namespace
}  // namespace zx::mail
