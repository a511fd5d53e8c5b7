// imap_connect against scripted servers: every failure sentence of the login, and the greeting and
// login paths that a real server does not take on demand.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "mail/imap/imap_connect.hpp"
#include "mail/sync/account_sync.hpp"
#include "support/imap_script_server.hpp"
#include "support/peer_connection.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using core::ConnectionSecurity;
using test::close_connection;
using test::hang;
using test::ImapScriptServer;
using test::receive;
using test::receive_any;
using test::send;
using test::start_tls;

// Runs imap_connect against a server that plays a fixed list of steps, and compares the error
// sentence, the lines the client sent or the resulting session with exact expectations. A test
// hands its script to serve(), then connects through connect() or failure(), which pass on
// options_ with its CA file, limits and stop token. The server's lines() tell what the client sent
// and mismatches() where that departed from the script. The larger tests loop over a table of
// scripts, with a new server for each row.
constexpr auto kImplicit = ConnectionSecurity::ImplicitTls;
constexpr auto kStartTls = ConnectionSecurity::StartTls;
// Lists neither PLAIN nor XOAUTH2, yet scripts that open with it expect the client to try them:
// the sign-in does not depend on a mechanism being announced here.
constexpr const char* kGreeting = "* OK [CAPABILITY IMAP4rev1 STARTTLS] ready\r\n";

// The default is plain ASCII without a line break, so it goes out by LOGIN, and a coded refusal of
// it ends the sign-in. Tests of the PLAIN path pass a secret that LOGIN cannot carry or may carry
// wrongly.
LoginCredential password(std::string secret = "s3cret") {
  return PasswordLogin{"me@zerbanix.ch", core::SecretString(std::move(secret))};
}

// The name and token are fixed because the XOAUTH2 test compares the encoded message with a
// literal; changing either changes that literal.
LoginCredential token() {
  return OAuth2Login{"me@zerbanix.ch", core::SecretString("ya29.token")};
}

class ImapConnectScriptTest : public ::testing::Test {
 protected:
  // The certificate names both the host and the loopback address, so tests can connect by either
  // and still pass verification.
  ImapConnectScriptTest() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {
    options_.ca_file = certs_.ca_file.string();
    // Generous limits, so that a loaded machine never turns a failure into a time-out; a test that
    // wants a time-out shortens the one step it hangs at.
    options_.limits = {10s, 10s, 10s, 10s, 10s, 10s};
  }

  // Replaces the server of an earlier call, so the port may change and a reference returned before
  // is dead. With implicit_tls false the server talks in clear until a start_tls() step; a client
  // that opens with TLS at once then finds no partner for its handshake, which some tests rely on.
  ImapScriptServer& serve(std::vector<test::ImapScriptStep> script, bool implicit_tls = false) {
    server_ = std::make_unique<ImapScriptServer>(std::move(script), &certs_, implicit_tls);
    return *server_;
  }

  // The default host is a name, not an address, because the expected sentences quote it as
  // "localhost:" and the port.
  std::expected<ImapSession, ImapError> connect(ConnectionSecurity security,
                                                const LoginCredential& credential,
                                                std::string host = "localhost") {
    return imap_connect(host, server_->port(), security, credential, options_);
  }

  // The failure sentence of a connection that must fail.
  std::string failure(ConnectionSecurity security, const LoginCredential& credential) {
    auto session = connect(security, credential);
    // A marker instead of an error, so that a table can hold accepted and refused sign-ins in one
    // column. The session itself is dropped on return.
    if (session) return "<connected>";
    return session.error().message;
  }

  std::string port() const { return std::to_string(server_->port()); }

  // server_ was given a pointer to certs_, so certs_ must be declared before it: members are
  // destroyed in reverse order, and the server goes first.
  test::TempDir dir_;
  test::TestCertificates certs_;
  ImapConnectOptions options_;
  std::unique_ptr<ImapScriptServer> server_;
};

// The STARTTLS opening of a script, up to the handshake.
std::vector<test::ImapScriptStep> starttls_opening() {
  // "{tag}" stands for the tag of the client's command, which an IMAP completion must repeat.
  // These steps take one client line, so after them LOGIN is lines()[1].
  return {send(kGreeting), receive("STARTTLS"), send("{tag} OK Begin TLS negotiation now.\r\n"), start_tls()};
}

// Takes the first part by value and appends to that copy, so calls can be nested and a shared
// opening stays unchanged.
std::vector<test::ImapScriptStep> with(std::vector<test::ImapScriptStep> first,
                                       const std::vector<test::ImapScriptStep>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

TEST_F(ImapConnectScriptTest, SettingsAreRefusedBeforeAnyConnection) {
  // An empty script still listens on a port. That lets the last check prove that none of the
  // refused settings led the client to send a line.
  serve({});
  EXPECT_EQ(imap_connect("   ", 993, kImplicit, password(), options_).error().message,
            "Serveur ou port IMAP invalide.");
  EXPECT_EQ(imap_connect("localhost", 0, kImplicit, password(), options_).error().message,
            "Serveur ou port IMAP invalide.");
  for (auto security : {kImplicit, kStartTls}) {
    // Blanks around the host are dropped before it is judged and quoted, while the one inside
    // makes it invalid: " mail server! " is told as "mail server!".
    EXPECT_EQ(imap_connect(" mail server! ", server_->port(), security, password(), options_).error().message,
              "Nom d'hote TLS invalide : mail server!");
  }
  // From here on the CA file does not exist. Only the start of the sentence is compared, as what
  // follows the colon is the detail of the failure.
  options_.ca_file = (dir_ / "missing.pem").string();
  const std::string config =
      imap_connect("localhost", server_->port(), kImplicit, password(), options_).error().message;
  EXPECT_TRUE(config.starts_with("Configuration TLS invalide : ")) << config;
  EXPECT_TRUE(server_->lines().empty());
}

TEST_F(ImapConnectScriptTest, TcpFailureAndTimeOut) {
  std::uint16_t closed_port = 0;
  {
    // The listener lives only in this block, which leaves a port number that was just free and on
    // which nothing listens, so the connection is refused at once.
    test::LoopbackListener gone;
    closed_port = gone.port();
  }
  const std::string refused =
      imap_connect(" 127.0.0.1 ", closed_port, kImplicit, password(), options_).error().message;
  EXPECT_TRUE(refused.starts_with("Connexion TCP impossible vers 127.0.0.1:" + std::to_string(closed_port) +
                                  " : Connection refused"))
      << refused;

  // A listener that never accepts: once its queue is full, a further connection waits unanswered.
  test::LoopbackListener full;
  std::vector<int> queued;
  for (int i = 0; i < 64; ++i) {
    // Non-blocking, because connect() on a full queue would otherwise hold the test itself. The
    // results are ignored: some of the 64 connections complete, the others stay pending, and both
    // keep the queue full.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(full.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    queued.push_back(fd);
  }
  options_.limits.connect = 400ms;
  const auto timed_out = imap_connect("127.0.0.1", full.port(), kImplicit, password(), options_);
  // Closed only after the timed attempt, since closing earlier could make room in the queue and
  // let that attempt through. The assertion on timed_out comes later so that the descriptors are
  // released in either case.
  for (int fd : queued) ::close(fd);
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().message,
            "Delai de connexion depasse vers 127.0.0.1:" + std::to_string(full.port()) + ".");
}

TEST_F(ImapConnectScriptTest, ImplicitTlsHandshakeTimeOutAndFailure) {
  serve({hang()});
  options_.limits.tls = 400ms;
  EXPECT_EQ(failure(kImplicit, password()), "Delai TLS depasse vers localhost:" + port() + ".");
  // Back to ten seconds before the second half: there the server answers the client's hello with
  // clear text, and a short limit could turn that handshake failure into a time-out on a slow
  // machine.
  options_.limits.tls = 10s;
  serve({send(kGreeting), hang()});
  const std::string failed = failure(kImplicit, password());
  EXPECT_TRUE(failed.starts_with("Echec negociation TLS vers localhost:" + port() + " : ")) << failed;
}

struct GreetingCase {
  const char* name;
  std::vector<test::ImapScriptStep> script;
  std::string message;  // "{port}" stands for the server's port
};

// GoogleTest finds this overload by argument lookup and prints the case's name; without it a
// failed case would be shown as the raw bytes of the struct.
void PrintTo(const GreetingCase& c, std::ostream* out) {
  *out << c.name;
}

// Adds the parameter through WithParamInterface because the fixture already derives from Test;
// TestWithParam would bring in a second Test base.
class ImapGreetingFailureTest : public ImapConnectScriptTest,
                                public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(ImapGreetingFailureTest, GivesTheStepsSentence) {
  serve(GetParam().script);
  std::string expected = GetParam().message;
  // The expected sentence decides the limits: only cases that must time out get the 400 ms ones.
  // The others keep ten seconds, so load cannot replace their sentence with a time-out.
  if (expected.starts_with("Delai")) options_.limits = {10s, 400ms, 400ms, 400ms, 10s, 10s};
  // The port is known only once the server runs, after the table was built. The 6 is the length of
  // "{port}", and only its first occurrence is replaced.
  if (auto at = expected.find("{port}"); at != std::string::npos) expected.replace(at, 6, port());
  EXPECT_EQ(failure(kStartTls, password()), expected);
}

// Most scripts end in hang(), which keeps the connection open after the last words: the sentence
// must then come from the response itself and not from a cut. The two cases about a dropped
// connection end in close_connection() instead. The "bye_auth_notice" case carries words that are
// skipped after OK, but after BYE they end the attempt.
INSTANTIATE_TEST_SUITE_P(
    Steps, ImapGreetingFailureTest,
    ::testing::Values(
        GreetingCase{"silent", {hang()}, "Delai depasse en attendant la banniere du serveur IMAP."},
        GreetingCase{
            "garbled",
            {send("A1 FOO bar\r\n"), hang()},
            "Erreur lecture banniere IMAP : reponse illisible du serveur (reponse d'etat illisible) : "
            "A1 FOO bar\\r\\n"},
        GreetingCase{
            "closed", {close_connection()}, "Le serveur IMAP a ferme la connexion avant la banniere."},
        GreetingCase{"bye",
                     {send("* BYE Too many connections\r\n"), hang()},
                     "Serveur IMAP indisponible : Too many connections"},
        GreetingCase{"bye_auth_notice",
                     {send("* BYE Waiting for authentication process to respond..\r\n"), hang()},
                     "Serveur IMAP indisponible : Waiting for authentication process to respond.."},
        GreetingCase{"starttls_silent",
                     {send(kGreeting), receive("STARTTLS"), hang()},
                     "Delai depasse lors de STARTTLS IMAP."},
        GreetingCase{
            "starttls_refused",
            {send(kGreeting), receive("STARTTLS"), send("{tag} BAD [ALERT] not here\r\n"), hang()},
            "Le serveur IMAP localhost:{port} a refuse STARTTLS (chiffrement obligatoire) : commande "
            "rejetee par le serveur (BAD) : [ALERT] not here"},
        GreetingCase{"starttls_dropped",
                     {send(kGreeting), receive("STARTTLS"), close_connection()},
                     "Le serveur IMAP localhost:{port} a refuse STARTTLS (chiffrement obligatoire) : "
                     "connexion fermee par le serveur"},
        GreetingCase{"tls_after_starttls_silent",
                     {send(kGreeting), receive("STARTTLS"), send("{tag} OK go\r\n"), hang()},
                     "Delai TLS apres STARTTLS depasse vers localhost:{port}."}));

TEST_F(ImapConnectScriptTest, TlsFailureAfterStartTls) {
  // The clear text comes in a send() of its own after the OK, where the client expects the
  // server's side of the handshake. The closing hang() keeps a cut from being the cause of the
  // failure.
  serve({send(kGreeting), receive("STARTTLS"), send("{tag} OK go\r\n"), send("* OK not TLS at all\r\n"),
         hang()});
  const std::string failed = failure(kStartTls, password());
  EXPECT_TRUE(failed.starts_with("Echec TLS apres STARTTLS vers localhost:" + port() + " : ")) << failed;
}

TEST_F(ImapConnectScriptTest, GreetingSkipsAuthNoticesAndNonStatusLines) {
  // Four lines are passed over before "* OK ready": a notice, an untagged response that is no
  // status, a continuation and a NO. STARTTLS as the next client line shows that none of them was
  // taken for the end of the greeting.
  serve(with(
      {send("* OK Waiting for authentication process to respond..\r\n"), send("* CAPABILITY IMAP4rev1\r\n"),
       send("+ hello\r\n"), send("* NO busy\r\n"), send("* OK ready\r\n")},
      with({receive("STARTTLS"), send("{tag} OK go\r\n"), start_tls()},
           {receive("LOGIN \"me@zerbanix.ch\" \"s3cret\""), send("{tag} OK in\r\n")})));
  auto session = connect(kStartTls, password());
  ASSERT_TRUE(session) << session.error().message;
  // The streamed text is evaluated only when the check fails, so index 0 is read only when there
  // is at least one mismatch.
  EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches()[0];
}

TEST_F(ImapConnectScriptTest, EightResponsesWithoutOkCountAsAGreeting) {
  std::vector<test::ImapScriptStep> script;
  // The script holds no ninth line and no OK. A client that went on waiting for one would run into
  // its limit instead of sending LOGIN, so the eighth response has to end the wait.
  for (int i = 0; i < 8; ++i) script.push_back(send("* NO not yet\r\n"));
  serve(with(script, {receive("LOGIN"), send("{tag} OK in\r\n")}), true);
  auto session = connect(kImplicit, password());
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_TRUE(server_->mismatches().empty());
}

TEST_F(ImapConnectScriptTest, PreauthIsFollowedByLoginAndIpAddressesAreVerified) {
  // PREAUTH announces a session that is already signed in, yet the client must still send its own
  // LOGIN; the script would not go on without it.
  serve({send("* PREAUTH welcome\r\n"), receive("LOGIN"), send("{tag} OK in\r\n")}, true);
  auto session = connect(kImplicit, password(), "127.0.0.1");
  ASSERT_TRUE(session) << session.error().message;
}

TEST_F(ImapConnectScriptTest, BytesPushedAfterStartTlsOkAreNeverRead) {
  // The OK and the extra line leave in one send, so they can reach the client together, before
  // TLS. Had the rest of that buffer been kept, the line would be taken for a response inside TLS
  // and its capability would show below.
  serve(with({send(kGreeting), receive("STARTTLS"), send("{tag} OK go\r\n* OK [CAPABILITY INJECTED]\r\n"),
              start_tls()},
             {receive("LOGIN"), send("{tag} OK in\r\n")}));
  auto session = connect(kStartTls, password());
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_FALSE(session->has_capability("INJECTED"));
}

// A server may read a password beyond ASCII in LOGIN's quoted string in a character set of its own;
// PLAIN carries it as UTF-8.
TEST_F(ImapConnectScriptTest, LoginRefusedThenPlainAccepted) {
  serve(with(starttls_opening(),
             {receive("LOGIN"), send("{tag} NO [AUTHENTICATIONFAILED] no\r\n"), receive("AUTHENTICATE PLAIN"),
              send("+ \r\n"), receive_any(), send("{tag} OK in\r\n")}));
  auto session = connect(kStartTls, password("mötdepasse"));
  ASSERT_TRUE(session) << session.error().message;
  const auto lines = server_->lines();
  // Asserted before indexing. The four lines are STARTTLS, LOGIN, AUTHENTICATE PLAIN and the
  // encoded message, which receive_any() lets through so that it can be compared here in full.
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[3], "AG1lQHplcmJhbml4LmNoAG3DtnRkZXBhc3Nl");  // "\0me@zerbanix.ch\0mötdepasse"
}

TEST_F(ImapConnectScriptTest, LoginAndPlainRefusedGivesTheLoginCause) {
  // The password beyond ASCII is what makes the client go on to PLAIN after a coded refusal.
  // PLAIN's own words, "plain refused", must not replace the cause LOGIN gave.
  serve(with(
      starttls_opening(),
      {receive("LOGIN"), send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"),
       receive("AUTHENTICATE PLAIN"), send("+ \r\n"), receive_any(), send("{tag} NO plain refused\r\n")}));
  EXPECT_EQ(failure(kStartTls, password("mötdepasse")),
            "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
            "[AUTHENTICATIONFAILED] Authentication failed.).");
}

// A LOGIN whose answer refuses the credentials is one failed sign-in, not followed by PLAIN with the
// same name and password, unless PLAIN carries them otherwise (beyond ASCII): servers count each failed
// sign-in towards shutting the address out. Any other failure of LOGIN leaves PLAIN as the way in. The
// server below takes PLAIN every time, so a PLAIN sent where none is due would get in.
TEST_F(ImapConnectScriptTest, PlainFollowsALoginRefusedForTheCredentialsOnlyWhenItCarriesThemOtherwise) {
  struct Case {
    const char* name;
    LoginCredential credential;
    std::string login_answer;
    std::string told;  // "<connected>" when PLAIN got in
  };
  const auto refused = [](std::string words) {
    return "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : " + words + ").";
  };
  // With an ASCII name and password, three codes end the sign-in after LOGIN:
  // AUTHENTICATIONFAILED, EXPIRED and AUTHORIZATIONFAILED. A NO without a code, a BAD or a code
  // such as PRIVACYREQUIRED does not, and a name or password beyond ASCII goes on to PLAIN even
  // after AUTHENTICATIONFAILED.
  const std::vector<Case> cases = {
      {"credentials refused", password(), "NO [AUTHENTICATIONFAILED] Authentication failed.",
       refused("[AUTHENTICATIONFAILED] Authentication failed.")},
      {"password expired", password(), "NO [EXPIRED] Mot de passe expire",
       refused("[EXPIRED] Mot de passe expire")},
      {"not authorized", password(), "NO [AUTHORIZATIONFAILED] Compte bloque",
       refused("[AUTHORIZATIONFAILED] Compte bloque")},
      {"password beyond ASCII", password("mötdepasse"), "NO [AUTHENTICATIONFAILED] Authentication failed.",
       "<connected>"},
      {"user name beyond ASCII", PasswordLogin{"andré@zerbanix.ch", core::SecretString("s3cret")},
       "NO [AUTHENTICATIONFAILED] Authentication failed.", "<connected>"},
      {"refused without a code", password(), "NO LOGIN disabled", "<connected>"},
      {"not understood", password(), "BAD Commande inconnue", "<connected>"},
      {"refused for a reason of the server's own", password(), "NO [PRIVACYREQUIRED] LOGIN interdit",
       "<connected>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One script serves every row. Where the client stops after LOGIN, the PLAIN steps stay
    // unplayed, which does not count as a mismatch; the number of lines is what tells the two
    // outcomes apart.
    serve(with(starttls_opening(),
               {receive("LOGIN"), send("{tag} " + c.login_answer + "\r\n"), receive("AUTHENTICATE PLAIN"),
                send("+ \r\n"), receive_any(), send("{tag} OK in\r\n")}));
    EXPECT_EQ(failure(kStartTls, c.credential), c.told);
    // STARTTLS and LOGIN, then PLAIN's command and message when it was sent.
    EXPECT_EQ(server_->lines().size(), c.told == "<connected>" ? 4u : 2u);
    EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches()[0];
  }
}

// Only a refused credential asks the user to sign in again: RFC 5530's codes for it, or a refusal
// without a code. A server that refuses STARTTLS, turns the sign-in down for a reason of its own, says
// BYE or cuts the connection is told in its own words or as a lost connection, and tried again as a
// server out of reach ("offline").
TEST_F(ImapConnectScriptTest, SignInRefusalsAreToldAndClassedByWhatTheServerSaid) {
  struct Case {
    const char* name;
    std::vector<test::ImapScriptStep> script;
    LoginCredential credential;
    std::string message;  // "{port}" stands for the server's port
    std::string status;
  };
  const auto login_then_plain = [](std::string login_answer, std::string plain_answer) {
    return with(starttls_opening(),
                {receive("LOGIN"), send("{tag} " + login_answer + "\r\n"), receive("AUTHENTICATE PLAIN"),
                 send("+ \r\n"), receive_any(), send("{tag} " + plain_answer + "\r\n")});
  };
  // When LOGIN and PLAIN both fail, a LOGIN refused with a credentials code gives the sentence,
  // even if PLAIN is then cut. Otherwise PLAIN's outcome is told: its NO, its BYE or the lost
  // connection. If PLAIN only answers BAD, the sentence falls back to LOGIN's words, as in
  // "unavailable without words", where the bare code stands in for the missing text.
  const std::vector<Case> cases = {
      {"STARTTLS refused",
       {send(kGreeting), receive("STARTTLS"), send("{tag} NO STARTTLS momentanément indisponible\r\n"),
        hang()},
       password(),
       "Le serveur IMAP localhost:{port} a refuse STARTTLS (chiffrement obligatoire) : refus du serveur (NO) "
       ": "
       "STARTTLS momentanément indisponible",
       "offline"},
      {"in maintenance",
       login_then_plain("NO [UNAVAILABLE] Maintenance du serveur", "NO [UNAVAILABLE] Maintenance du serveur"),
       password(), "Serveur IMAP indisponible : Maintenance du serveur", "offline"},
      {"unavailable without words", login_then_plain("NO [UNAVAILABLE]", "BAD unknown mechanism"), password(),
       "Serveur IMAP indisponible : [UNAVAILABLE]", "offline"},
      {"too many connections",
       login_then_plain("NO [LIMIT] Trop de connexions", "NO [LIMIT] Trop de connexions"), password(),
       "Serveur IMAP indisponible : Trop de connexions", "offline"},
      {"token refused for maintenance",
       {send(kGreeting), receive("AUTHENTICATE XOAUTH2"), send("+ \r\n"), receive_any(),
        send("{tag} NO [UNAVAILABLE] Maintenance du serveur\r\n")},
       token(),
       "Serveur IMAP indisponible : Maintenance du serveur",
       "offline"},
      {"wrong password",
       with(starttls_opening(),
            {receive("LOGIN"), send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")}),
       password(),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
       "[AUTHENTICATIONFAILED] "
       "Authentication failed.).",
       "reauth_required"},
      {"wrong password said by PLAIN alone",
       login_then_plain("NO [UNAVAILABLE] LOGIN disabled", "NO [AUTHENTICATIONFAILED] Mauvais mot de passe"),
       password(),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
       "[AUTHENTICATIONFAILED] "
       "Mauvais mot de passe).",
       "reauth_required"},
      {"wrong password said by PLAIN after a LOGIN not understood",
       login_then_plain("BAD [CLIENTBUG] Commande inconnue", "NO Mauvais mot de passe"), password(),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : Mauvais mot de "
       "passe).",
       "reauth_required"},
      {"wrong password said by PLAIN after a LOGIN refused without a code",
       login_then_plain("NO LOGIN desactive", "NO Mauvais mot de passe"), password(),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : Mauvais mot de "
       "passe).",
       "reauth_required"},
      {"plain NO", login_then_plain("NO Login failed", "NO Login failed"), password(),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : Login failed).",
       "reauth_required"},
      // A BYE or a cut gives no verdict on the credentials, unless the BYE's code says so.
      {"BYE at LOGIN",
       with(starttls_opening(),
            {receive("LOGIN"), send("* BYE [UNAVAILABLE] Maintenance du serveur\r\n"), close_connection()}),
       password(), "Serveur IMAP indisponible : Maintenance du serveur", "offline"},
      {"cut at LOGIN", with(starttls_opening(), {receive("LOGIN"), close_connection()}), password(),
       "Connexion IMAP perdue pendant l'authentification : connexion fermee par le serveur", "offline"},
      {"BYE during PLAIN",
       with(starttls_opening(),
            {receive("LOGIN"), send("{tag} NO LOGIN disabled\r\n"), receive("AUTHENTICATE PLAIN"),
             send("+ \r\n"), receive_any(), send("* BYE Server shutting down\r\n"), close_connection()}),
       password(), "Serveur IMAP indisponible : Server shutting down", "offline"},
      {"cut during PLAIN",
       with(starttls_opening(), {receive("LOGIN"), send("{tag} NO LOGIN disabled\r\n"),
                                 receive("AUTHENTICATE PLAIN"), close_connection()}),
       password(), "Connexion IMAP perdue pendant l'authentification : connexion fermee par le serveur",
       "offline"},
      {"cut during PLAIN after the credentials were refused",
       with(starttls_opening(), {receive("LOGIN"), send("{tag} NO [AUTHENTICATIONFAILED] no\r\n"),
                                 receive("AUTHENTICATE PLAIN"), close_connection()}),
       password("mötdepasse"),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : "
       "[AUTHENTICATIONFAILED] no).",
       "reauth_required"},
      {"BYE refusing the credentials",
       with(starttls_opening(), {receive("LOGIN"), send("* BYE [AUTHENTICATIONFAILED] Too many failures\r\n"),
                                 close_connection()}),
       password(),
       "Identifiant ou mot de passe refuse par le serveur IMAP (connexion fermee par le serveur : "
       "[AUTHENTICATIONFAILED] Too many failures).",
       "reauth_required"},
      {"BYE during XOAUTH2",
       {send(kGreeting), receive("AUTHENTICATE XOAUTH2"), send("+ \r\n"), receive_any(),
        send("* BYE [UNAVAILABLE] Maintenance du serveur\r\n"), close_connection()},
       token(),
       "Serveur IMAP indisponible : Maintenance du serveur",
       "offline"},
      {"cut during XOAUTH2",
       {send(kGreeting), receive("AUTHENTICATE XOAUTH2"), close_connection()},
       token(),
       "Connexion IMAP perdue pendant l'authentification : connexion fermee par le serveur",
       "offline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The token scripts have no STARTTLS step, so they need a server that speaks TLS from the
    // start and a client that does too. Both choices hang on this one flag and must agree.
    const bool token_login = std::holds_alternative<OAuth2Login>(c.credential);
    serve(c.script, token_login);
    std::string expected = c.message;
    if (auto at = expected.find("{port}"); at != std::string::npos) expected.replace(at, 6, port());
    const std::string told = failure(token_login ? kImplicit : kStartTls, c.credential);
    EXPECT_EQ(told, expected);
    // The status is worked out from the sentence alone, so the wording is part of the contract:
    // rewording a failure can turn "reauth_required" into "offline" or the reverse.
    EXPECT_EQ(status_after_connect_failure(told), c.status);
    EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches()[0];
  }
}

// A server's words are kept as the account's last error and drawn by the footer: whichever response
// carried them, they come cut to 200 characters with control characters and bytes that are not UTF-8
// made "?".
TEST_F(ImapConnectScriptTest, ServerWordsAreBoundedAndCleanedWhateverCarriedThem) {
  // The first 18 characters are "Maintenance " (12), two control characters, "[0m" and one byte
  // that is not UTF-8. With 182 of the 2000 x's that makes 200, and the "..." comes on top of the
  // limit. Each bad byte becomes exactly one "?".
  const std::string words = "Maintenance \a\x1b[0m\xff" + std::string(2000, 'x');
  const std::string shown = "Maintenance ??[0m?" + std::string(182, 'x') + "...";
  struct Case {
    const char* name;
    std::vector<test::ImapScriptStep> script;
    std::string message;  // "{port}" stands for the server's port
  };
  // The same words arrive by four routes: an untagged BYE as greeting, a tagged refusal of
  // STARTTLS, a BYE in place of LOGIN's answer and a tagged NO to LOGIN. A route that skipped the
  // cleaning would fail its own row.
  const std::vector<Case> cases = {
      {"greeting BYE", {send("* BYE " + words + "\r\n"), hang()}, "Serveur IMAP indisponible : " + shown},
      {"STARTTLS refused",
       {send(kGreeting), receive("STARTTLS"), send("{tag} NO " + words + "\r\n"), hang()},
       "Le serveur IMAP localhost:{port} a refuse STARTTLS (chiffrement obligatoire) : refus du serveur (NO) "
       ": " +
           shown},
      {"BYE at LOGIN",
       with(starttls_opening(), {receive("LOGIN"), send("* BYE " + words + "\r\n"), close_connection()}),
       "Serveur IMAP indisponible : " + shown},
      {"LOGIN refused, PLAIN not understood",
       with(starttls_opening(),
            {receive("LOGIN"), send("{tag} NO " + words + "\r\n"), receive("AUTHENTICATE PLAIN"),
             send("+ \r\n"), receive_any(), send("{tag} BAD non compris\r\n")}),
       "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : " + shown + ")."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    serve(c.script);
    std::string expected = c.message;
    if (auto at = expected.find("{port}"); at != std::string::npos) expected.replace(at, 6, port());
    EXPECT_EQ(failure(kStartTls, password()), expected);
  }
}

TEST_F(ImapConnectScriptTest, PasswordWithALineFeedSkipsLoginForPlain) {
  // A quoted string cannot hold a line feed, so LOGIN has no way to send this password. The script
  // expects PLAIN right after TLS, and a LOGIN sent first would be listed as a mismatch.
  serve(with(starttls_opening(),
             {receive("AUTHENTICATE PLAIN"), send("+ \r\n"), receive_any(), send("{tag} NO\r\n")}));
  // The words are PLAIN's, which refused the password: LOGIN was never sent.
  EXPECT_EQ(failure(kStartTls, password("a\nb")),
            "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : (sans texte)).");
  EXPECT_TRUE(server_->mismatches().empty()) << server_->mismatches()[0];
}

TEST_F(ImapConnectScriptTest, LoginTimeOutTriesNoPlain) {
  serve(with(starttls_opening(), {receive("LOGIN"), hang()}));
  // Only the sign-in is shortened; the greeting, STARTTLS and the handshake keep their ten
  // seconds. The two lines counted below are STARTTLS and LOGIN.
  options_.limits.login = 400ms;
  EXPECT_EQ(failure(kStartTls, password()), "Delai d'authentification IMAP depasse.");
  EXPECT_EQ(server_->lines().size(), 2u);
}

TEST_F(ImapConnectScriptTest, Xoauth2ErrorChallengeGetsTheSameMessageThenRefusal) {
  // After the first message the server sends an error as another challenge, and gives its tagged
  // NO only once the client has answered that too. The client repeats its message, so with TLS
  // from the start there are three lines: the command and the same message twice.
  serve({send(kGreeting), receive("AUTHENTICATE XOAUTH2"), send("+ \r\n"), receive_any(),
         send("+ eyJzdGF0dXMiOiI0MDEifQ==\r\n"), receive_any(),
         send("{tag} NO [AUTHENTICATIONFAILED] token\r\n")},
        true);
  EXPECT_EQ(failure(kImplicit, token()),
            "Authentification OAuth2 IMAP refusee (reconnexion requise) : refus du serveur (NO) : "
            "[AUTHENTICATIONFAILED] token");
  const auto lines = server_->lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1], "dXNlcj1tZUB6ZXJiYW5peC5jaAFhdXRoPUJlYXJlciB5YTI5LnRva2VuAQE=");
  EXPECT_EQ(lines[2], lines[1]);
}

TEST_F(ImapConnectScriptTest, Xoauth2AcceptedAndTimedOut) {
  // The continuation here is a bare "+" without the usual space after it, and the client must
  // accept it as well.
  serve({send(kGreeting), receive("AUTHENTICATE XOAUTH2"), send("+\r\n"), receive_any(),
         send("{tag} OK in\r\n")},
        true);
  EXPECT_TRUE(connect(kImplicit, token()));
  serve({send(kGreeting), receive("AUTHENTICATE XOAUTH2"), hang()}, true);
  options_.limits.login = 400ms;
  // No answer in time is no refused token: the server is tried again as one out of reach.
  EXPECT_EQ(failure(kImplicit, token()), "Delai d'authentification IMAP depasse.");
}

TEST_F(ImapConnectScriptTest, StopAbandonsTheConnectionWithoutASentence) {
  struct Case {
    const char* name;
    std::vector<test::ImapScriptStep> script;
    ConnectionSecurity security;
  };
  const std::vector<Case> cases = {
      {"greeting", {hang()}, kStartTls},
      // A plain server never answers the client's hello.
      {"TLS handshake", {hang()}, kImplicit},
      {"TLS handshake after STARTTLS",
       {send(kGreeting), receive("STARTTLS"), send("{tag} OK Begin TLS negotiation now.\r\n"), hang()},
       kStartTls},
      {"login", with(starttls_opening(), {receive("LOGIN"), hang()}), kStartTls},
  };
  for (const Case& c : cases) {
    serve(c.script);
    // A new source for each row, as a stop once requested cannot be taken back and would abandon
    // the next connection at once. The stopper is declared after it and joins first, so its
    // reference to the source stays valid.
    std::stop_source stop;
    options_.stop = stop.get_token();
    std::jthread stopper([&] {
      std::this_thread::sleep_for(300ms);
      stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    const auto session = connect(c.security, password());
    ASSERT_FALSE(session) << c.name;
    EXPECT_TRUE(session.error().abandoned) << c.name << ": " << session.error().message;
    // The stop comes after about 300 ms and each limit is ten seconds, so returning within one
    // second can only be due to the stop, not to a time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s) << c.name;
  }
}

TEST_F(ImapConnectScriptTest, LogoutOnAServerThatStoppedAnsweringReturnsWithinItsLimit) {
  // The script signs the client in and then falls silent, so LOGOUT gets no answer. XOAUTH2 over
  // implicit TLS is the shortest way to a session here.
  serve({send(kGreeting), receive("AUTHENTICATE XOAUTH2"), send("+\r\n"), receive_any(),
         send("{tag} OK in\r\n"), hang()},
        true);
  auto session = connect(kImplicit, token());
  ASSERT_TRUE(session);
  const auto started = std::chrono::steady_clock::now();
  // The session is moved into the call and must not be used afterwards. The check allows 2 s for a
  // limit of 300 ms, which leaves room for a slow machine but not for one of the ten-second
  // limits.
  imap_logout(std::move(*session), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
}

}  // namespace
}  // namespace zx::mail
