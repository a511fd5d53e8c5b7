// The SMTP transport against a real SMTP server (aiosmtpd) with a test CA, and scripted fakes for the
// faults a real server does not show on demand.
#include <gtest/gtest.h>

#include "mail/outbox/smtp_transport.hpp"
#include "support/smtp_test_server.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using test::SmtpScriptServer;
using test::SmtpTestPeer;

// A line starting with a dot checks the DATA phase's dot-stuffing both ways.
constexpr std::string_view kMessage =
    "From: Me <me@zerbanix.ch>\r\nTo: a@x.ch\r\nSubject: Essai\r\n\r\nBonjour\r\n.signature\r\n";

class SmtpTransportPeerTest : public ::testing::Test {
 protected:
  // The certificate covers both the name and the loopback address, so a test may connect by either
  // one. HostNameNotInTheCertificateIsRefused needs a set of its own for that reason.
  SmtpTransportPeerTest() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {}

  // Replaces any earlier peer, so a reference returned before then dangles. The login, password
  // and token given here are the ones the tests' credentials have to match.
  SmtpTestPeer& start(SmtpTestPeer::Mode mode) {
    peer_ = std::make_unique<SmtpTestPeer>(mode, certs_, dir_.path(), "me", "s3cret", "tok-123");
    return *peer_;
  }

  // Call start() or set peer_ first: the port is read through peer_, which is null until then. The
  // host goes on as given, blanks included, and both time limits are left unset; a test about
  // limits calls build_smtp_transport itself.
  std::expected<SmtpTransport, std::string> transport(std::string host, SmtpTestPeer::Mode mode,
                                                      LoginCredential credential) {
    const auto security = mode == SmtpTestPeer::Mode::ImplicitTls ? core::ConnectionSecurity::ImplicitTls
                                                                  : core::ConnectionSecurity::StartTls;
    return build_smtp_transport(host, peer_->port(), security, credential,
                                {certs_.ca_file.string(), std::nullopt, std::nullopt});
  }

  SmtpEnvelope envelope() const { return {"me@zerbanix.ch", {"a@x.ch", "b@x.ch", "hidden@y.ch"}}; }

  // The order matters: certs_ is made inside dir_, so dir_ has to be built before it. Destruction
  // runs the other way, so the peer ends before the directory it was given is removed.
  test::TempDir dir_;
  test::TestCertificates certs_;
  std::unique_ptr<SmtpTestPeer> peer_;
};

struct LoginCase {
  // Becomes the suffix of the test's name, so it has to be unique and keep to letters, digits and
  // underscores, as GoogleTest requires.
  const char* name;
  SmtpTestPeer::Mode mode;
  bool oauth;
  const char* mechanism;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in LoginCase's namespace.
// Without it a failure would show the parameter as raw bytes.
void PrintTo(const LoginCase& c, std::ostream* out) {
  *out << c.name;
}

// The parameter is added here rather than in the base fixture, so that plain TEST_F tests can go
// on using SmtpTransportPeerTest.
class SmtpTransportLoginTest : public SmtpTransportPeerTest,
                               public ::testing::WithParamInterface<LoginCase> {};

TEST_P(SmtpTransportLoginTest, DeliversBytesToEveryRecipientWithTheRightMechanism) {
  const LoginCase& c = GetParam();
  start(c.mode);
  // Both branches are wrapped in LoginCredential because the two login types differ and the
  // conditional needs a common one.
  const LoginCredential credential = c.oauth
                                         ? LoginCredential(OAuth2Login{"me", core::SecretString("tok-123")})
                                         : LoginCredential(PasswordLogin{"me", core::SecretString("s3cret")});
  // Blanks around the host: the trimmed name is what the certificate is checked against.
  auto smtp = transport(" localhost ", c.mode, credential);
  ASSERT_TRUE(smtp) << smtp.error();
  const auto sent = smtp->send_raw(envelope(), kMessage);
  ASSERT_TRUE(sent) << sent.error().text;

  const auto mails = peer_->received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mail_from, "me@zerbanix.ch");
  // The whole list is compared, in order, within a single mail: one transaction carries the three
  // recipients.
  EXPECT_EQ(mails[0].rcpt_tos, envelope().recipients);
  EXPECT_EQ(mails[0].auth_mechanism, c.mechanism);
  // The ".signature" line travels as "..signature" and has to come back with one dot; a missing or
  // doubled stuffing would show here.
  EXPECT_EQ(mails[0].data, kMessage);
  // The same transport is used again after its send, so a finished send must not leave it
  // unusable.
  EXPECT_TRUE(smtp->test_connection());
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SmtpTransportLoginTest,
    ::testing::Values(LoginCase{"implicit_password", SmtpTestPeer::Mode::ImplicitTls, false, "PLAIN"},
                      LoginCase{"starttls_password", SmtpTestPeer::Mode::StartTls, false, "PLAIN"},
                      LoginCase{"implicit_oauth", SmtpTestPeer::Mode::ImplicitTls, true, "XOAUTH2"},
                      LoginCase{"starttls_oauth", SmtpTestPeer::Mode::StartTls, true, "XOAUTH2"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

// A reply of 500 or more is permanent, a 4xx is not: 535 and 550 give is_permanent() true, 451
// gives false.
TEST_F(SmtpTransportPeerTest, ServerRefusalsAreClassifiedByReplyCode) {
  start(SmtpTestPeer::Mode::StartTls);
  const LoginCredential good{PasswordLogin{"me", core::SecretString("s3cret")}};
  const LoginCredential bad{PasswordLogin{"me", core::SecretString("wrong")}};
  struct Case {
    const char* name;
    const LoginCredential* credential;
    std::string recipient;
    int code;
  };
  for (const Case& c :
       {Case{"login refused", &bad, "a@x.ch", 535}, Case{"recipient refused", &good, "reject@x.ch", 550},
        Case{"recipient deferred", &good, "tempfail@x.ch", 451}}) {
    auto smtp = transport("localhost", SmtpTestPeer::Mode::StartTls, *c.credential);
    ASSERT_TRUE(smtp);
    const auto sent = smtp->send_raw({"me@zerbanix.ch", {"a@x.ch", c.recipient}}, kMessage);
    ASSERT_FALSE(sent) << c.name;
    EXPECT_EQ(sent.error().reply_code, c.code) << c.name << ": " << sent.error().text;
    EXPECT_EQ(sent.error().is_permanent(), c.code >= 500) << c.name;
    EXPECT_FALSE(sent.error().timed_out) << c.name;
  }
  EXPECT_TRUE(peer_->received().empty());
}

// The server keeps the message, then answers its end 2 s later, never, or with a refusal. Limits are
// scaled down: 1 s stands for the 20 s of every other wait.
TEST_F(SmtpTransportPeerTest, TheReplyToTheEndOfTheMessageHasItsOwnLimit) {
  // Built here rather than by start(), which has no argument for the 2 s delay.
  peer_ = std::make_unique<SmtpTestPeer>(SmtpTestPeer::Mode::StartTls, certs_, dir_.path(), "me", "s3cret",
                                         "t", std::chrono::milliseconds(2000));
  struct Case {
    const char* name;
    std::string recipient;
    std::chrono::milliseconds data_end_timeout;
    bool sent;
    // True when the message went out whole but no answer came, so the server may hold it and
    // sending again could deliver it twice. The code is then 354, the go-ahead for the message and
    // the last reply read. A 4xx or 5xx after the message is an answer, so the outcome is known.
    bool outcome_unknown;
    std::optional<int> code;
  };
  const std::vector<Case> cases = {
      {"late reply within the limit", "slowreply@x.ch", std::chrono::milliseconds(10'000), true, false, {}},
      {"reply later than the limit", "slowreply@x.ch", std::chrono::milliseconds(1000), false, true, 354},
      {"connection dropped before the reply", "dropreply@x.ch", std::chrono::milliseconds(10'000), false,
       true, 354},
      {"4xx after the message", "tempdata@x.ch", std::chrono::milliseconds(10'000), false, false, 451},
      {"5xx after the message", "refusedata@x.ch", std::chrono::milliseconds(10'000), false, false, 554},
      {"recipient refused before the message", "reject@x.ch", std::chrono::milliseconds(10'000), false, false,
       550},
  };
  for (const Case& c : cases) {
    // The ordinary limit of 1 s is shorter than the server's 2 s delay. The first case therefore
    // passes only if the wait for the final reply follows its own 10 s limit; with that limit at 1
    // s, the second case times out.
    auto smtp =
        build_smtp_transport("localhost", peer_->port(), core::ConnectionSecurity::StartTls,
                             PasswordLogin{"me", core::SecretString("s3cret")},
                             {certs_.ca_file.string(), std::chrono::milliseconds(1000), c.data_end_timeout});
    ASSERT_TRUE(smtp) << c.name;
    const auto sent = smtp->send_raw({"me@zerbanix.ch", {c.recipient}}, kMessage);
    ASSERT_EQ(sent.has_value(), c.sent) << c.name;
    if (sent) continue;
    EXPECT_EQ(sent.error().outcome_unknown, c.outcome_unknown) << c.name << ": " << sent.error().text;
    EXPECT_EQ(sent.error().reply_code, c.code) << c.name << ": " << sent.error().text;
  }
  // Kept by the server: the late reply twice, the dropped one once.
  EXPECT_EQ(peer_->received().size(), 3u);
}

// Once the message is accepted, QUIT is a courtesy. The 5 s bound lies between the two limits:
// waiting 1 s for QUIT's reply passes, waiting under the 8 s limit meant for the message's end
// fails.
TEST_F(SmtpTransportPeerTest, AnUnansweredQuitDoesNotHoldAnAcceptedSend) {
  start(SmtpTestPeer::Mode::StartTls);
  auto smtp = build_smtp_transport(
      "localhost", peer_->port(), core::ConnectionSecurity::StartTls,
      PasswordLogin{"me", core::SecretString("s3cret")},
      {certs_.ca_file.string(), std::chrono::milliseconds(1000), std::chrono::milliseconds(8000)});
  ASSERT_TRUE(smtp);
  const auto started = std::chrono::steady_clock::now();
  const auto sent = smtp->send_raw({"me@zerbanix.ch", {"slowquit@x.ch"}}, kMessage);
  EXPECT_TRUE(sent) << sent.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(5000));
  EXPECT_EQ(peer_->received().size(), 1u);
}

// A send whose stop was asked for before it began ends at once and leaves nothing with the server.
TEST_F(SmtpTransportPeerTest, ASendStoppedBeforeItBeginsTakesNothing) {
  start(SmtpTestPeer::Mode::StartTls);
  auto smtp =
      transport("localhost", SmtpTestPeer::Mode::StartTls, PasswordLogin{"me", core::SecretString("s3cret")});
  ASSERT_TRUE(smtp) << smtp.error();
  std::stop_source stop;
  stop.request_stop();
  bool ending = false;
  // The first callback records that it was called. ending still false shows that the send stopped
  // before reaching it, and the outcome is known: nothing was handed over.
  const auto sent =
      smtp->send_raw(envelope(), kMessage, stop.get_token(), {[&] { return ending = true; }, {}});
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().outcome_unknown);
  EXPECT_FALSE(ending);
  EXPECT_TRUE(peer_->received().empty());
}

TEST_F(SmtpTransportPeerTest, CertificateFromAnUntrustedCaIsRefused) {
  start(SmtpTestPeer::Mode::ImplicitTls);
  // No CA override: the system's CAs do not know the test CA.
  auto smtp = build_smtp_transport("localhost", peer_->port(), core::ConnectionSecurity::ImplicitTls,
                                   PasswordLogin{"me", core::SecretString("s3cret")});
  ASSERT_TRUE(smtp);
  const auto sent = smtp->send_raw(envelope(), kMessage);
  ASSERT_FALSE(sent);
  // A refused certificate is not a server's permanent refusal; it has a flag of its own, so a
  // caller can tell the two apart.
  EXPECT_FALSE(sent.error().is_permanent());
  EXPECT_TRUE(sent.error().certificate_refused) << sent.error().text;
  EXPECT_TRUE(peer_->received().empty());
}

TEST_F(SmtpTransportPeerTest, HostNameNotInTheCertificateIsRefused) {
  std::filesystem::create_directories(dir_ / "other");
  // Made in a subdirectory to keep these files apart from the fixture's own. The certificate names
  // mail.other.test and no address.
  const auto other = test::make_test_certificates({"mail.other.test"}, {}, dir_ / "other");
  peer_ = std::make_unique<SmtpTestPeer>(SmtpTestPeer::Mode::ImplicitTls, other, dir_.path(), "me", "s3cret",
                                         "t");
  auto smtp = build_smtp_transport("127.0.0.1", peer_->port(), core::ConnectionSecurity::ImplicitTls,
                                   PasswordLogin{"me", core::SecretString("s3cret")},
                                   {other.ca_file.string(), {}, {}});
  ASSERT_TRUE(smtp);
  const auto sent = smtp->send_raw(envelope(), kMessage);
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().certificate_refused) << sent.error().text;
  EXPECT_TRUE(peer_->received().empty());
}

TEST(SmtpTransportFaultTest, StartTlsNotOfferedFailsWithoutSendingInTheClear) {
  SmtpScriptServer server(SmtpScriptServer::Behaviour::NoStartTls);
  auto smtp = build_smtp_transport("127.0.0.1", server.port(), core::ConnectionSecurity::StartTls,
                                   PasswordLogin{"me", core::SecretString("s3cret")});
  ASSERT_TRUE(smtp);
  const auto sent = smtp->send_raw({"me@zerbanix.ch", {"a@x.ch"}}, kMessage);
  ASSERT_FALSE(sent);
  EXPECT_FALSE(sent.error().is_permanent());
  // Looks at what the client sent: neither the login nor the envelope may go out once STARTTLS
  // turns out to be missing.
  for (const std::string& line : server.lines()) {
    EXPECT_FALSE(line.starts_with("AUTH")) << line;
    EXPECT_FALSE(line.starts_with("MAIL")) << line;
  }
}

TEST(SmtpTransportFaultTest, SilentServerEndsAsTimeout) {
  SmtpScriptServer server(SmtpScriptServer::Behaviour::Silent);
  // The two modes wait at different points: with implicit TLS the client speaks first and waits
  // for the handshake's answer, with STARTTLS it waits for the server's greeting. The 1 s limit
  // has to cover both.
  for (const core::ConnectionSecurity security :
       {core::ConnectionSecurity::ImplicitTls, core::ConnectionSecurity::StartTls}) {
    auto smtp = build_smtp_transport("127.0.0.1", server.port(), security,
                                     PasswordLogin{"me", core::SecretString("s3cret")},
                                     {std::nullopt, std::chrono::milliseconds(1000), std::nullopt});
    ASSERT_TRUE(smtp);
    const auto sent = smtp->send_raw({"me@zerbanix.ch", {"a@x.ch"}}, kMessage);
    ASSERT_FALSE(sent);
    EXPECT_TRUE(sent.error().timed_out) << sent.error().text;
    EXPECT_FALSE(sent.error().is_permanent());
  }
}

}  // namespace
}  // namespace zx::mail
