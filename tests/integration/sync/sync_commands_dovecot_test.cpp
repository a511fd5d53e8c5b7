// The connection test, the synchronisation now (pressed during a slow sign-in too) and the sent copy
// against a real Dovecot and the aiosmtpd peer: one login ("me@zerbanix.ch", "s3cret") on both servers.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>

#include "mail/commands/sync_commands.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/imap/connection_test.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/events.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sent_folder_pass.hpp"
#include "mail/sync/sign_in_turns.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/peer_connection.hpp"
#include "support/smtp_test_server.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using core::ConnectionSecurity;
constexpr std::string_view kUser = "me@zerbanix.ch";
constexpr std::string_view kPassword = "s3cret";
constexpr std::string_view kRefused =
    "Identifiant ou mot de passe refuse par le serveur IMAP (refus du serveur (NO) : [AUTHENTICATIONFAILED] "
    "Authentication failed.).";
using Fault = test::ImapCommandProxy::Fault;
using PressAnswer = std::expected<SyncNowResultDto, CommandError>;
using namespace std::chrono_literals;

class SyncCommandsDovecotTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    certs_ =
        new test::TestCertificates(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_->path()));
    dovecot_ = new test::DovecotServer(*certs_, std::string(kUser), std::string(kPassword));
    smtp_ = new test::SmtpTestPeer(test::SmtpTestPeer::Mode::ImplicitTls, *certs_, dir_->path(),
                                   std::string(kUser), std::string(kPassword), "unused");
    ImapSession session = connect();
    for (const char* mailbox : {"Sent", "Projets"}) (void)session.create(mailbox, kImapCommandLimit);
    imap_logout(std::move(session));
  }
  static void TearDownTestSuite() {
    delete smtp_;
    delete dovecot_;
    delete certs_;
    delete dir_;
  }

  static ImapConnectOptions imap_options() {
    ImapConnectOptions options;
    options.ca_file = certs_->ca_file.string();
    return options;
  }
  static ImapSession connect() {
    auto session = imap_connect("localhost", dovecot_->implicit_tls_port(), ConnectionSecurity::ImplicitTls,
                                PasswordLogin{std::string(kUser), core::SecretString(std::string(kPassword))},
                                imap_options());
    EXPECT_TRUE(session) << session.error().message;
    return std::move(*session);
  }

  // Every message of Dovecot's "Sent", with its flags and bytes.
  static std::vector<ImapFetch> sent_folder() {
    ImapSession session = connect();
    EXPECT_TRUE(session.select("Sent", kImapCommandLimit));
    auto pending = session.issue_uid_fetch("1:*", "(FLAGS BODY.PEEK[])", kImapCommandLimit);
    if (!pending) return {};
    auto fetches = session.read_fetches(std::move(*pending));
    EXPECT_TRUE(fetches);
    return fetches ? std::move(*fetches) : std::vector<ImapFetch>{};
  }

  // Folder passes that bring nothing, and task waits that last until the task is stopped.
  static AccountSyncOptions waiting_task_options() {
    AccountSyncOptions options;
    options.connect = imap_options();
    options.sync_folder = [](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                             const FolderDto&) { return FolderSyncOutcome{}; };
    options.wait = [](std::chrono::milliseconds, std::stop_token stop) {
      return wait_unless_stopped(std::chrono::hours(1), std::move(stop));
    };
    return options;
  }

  // A fresh state whose one account, with `password`, reaches Dovecot through `slow`, a relay that meets
  // each LOGIN with `fault`; the account's task, whose waits last until it is stopped, installed and not
  // started.
  struct BehindASlowRelay {
    BehindASlowRelay(std::string_view password, Fault fault, std::chrono::milliseconds slowness = {})
        : slow(dovecot_->implicit_tls_port(), *certs_) {
      if (slowness > std::chrono::milliseconds::zero()) slow.set_slowness(slowness);
      slow.set_fault("LOGIN", fault);
      id = test::add_server_account(*state, slow.port(), "implicit_tls", std::string(password),
                                    std::string(kUser));
      state->set_account_task(account_sync_task(options));
    }
    // Starts the account's task and waits until its sign-in meets the relay.
    void start_task() {
      state->start_account_worker(app, id);
      ASSERT_EQ(test::eventually(
                    1, [&] { return slow.faults_met(); }, 30s),
                1);
    }
    // A press's answer, waited for up to `limit`. A press still running then fails the test with what
    // the relay and the sign-in turns saw, and the relay goes down, so that the press ends with its
    // connection (or with the sign-in it waits for) rather than hold the test.
    PressAnswer answer_of(std::future<PressAnswer>& press, std::chrono::milliseconds limit = 90s) {
      if (press.wait_for(limit) != std::future_status::ready) {
        ADD_FAILURE() << "no answer from the press within " << limit.count() << " ms; LOGINs met "
                      << slow.faults_met() << ", presses waiting for the sign-in under way "
                      << waiting_for_sign_in(*state, id);
        slow.set_down(true);
      }
      return press.get();
    }

    test::TempDir data;
    std::shared_ptr<MailState> state = test::open_test_mail_state(data.path());
    std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
    test::ImapCommandProxy slow;
    std::string id;
    AccountSyncOptions options = waiting_task_options();
  };

  static SmtpCandidateCheck smtp_check() {
    SmtpOverrides overrides;
    overrides.ca_file = certs_->ca_file.string();
    return smtp_connection_check(overrides);
  }

  ConnectionTestRequest request(std::string password) const {
    return ConnectionTestRequest{.email = " Me@Zerbanix.CH ",
                                 .username = std::string("  "),
                                 .password = core::SecretString(std::move(password)),
                                 .imap_host = "localhost",
                                 .imap_port = dovecot_->implicit_tls_port(),
                                 .imap_security = " SSL ",
                                 .smtp_host = "localhost",
                                 .smtp_port = smtp_->port(),
                                 .smtp_security = "tls"};
  }

  static test::TempDir* dir_;
  static test::TestCertificates* certs_;
  static test::DovecotServer* dovecot_;
  static test::SmtpTestPeer* smtp_;
};

test::TempDir* SyncCommandsDovecotTest::dir_ = nullptr;
test::TestCertificates* SyncCommandsDovecotTest::certs_ = nullptr;
test::DovecotServer* SyncCommandsDovecotTest::dovecot_ = nullptr;
test::SmtpTestPeer* SyncCommandsDovecotTest::smtp_ = nullptr;

TEST_F(SyncCommandsDovecotTest, ConnectionTestReportsThePortsThatWorkedOrTheRefusal) {
  auto passed = test_connection(request(std::string(kPassword)), smtp_check(), imap_options());
  ASSERT_TRUE(passed);
  EXPECT_EQ(
      serialize_connection_test_result(*passed),
      fmt::format(R"({{"ok":true,"imap_ok":true,"smtp_ok":true,"message_fr":"Connexion chiffree validee )"
                  R"((reception {0}, envoi {1}).","resolved_imap_port":{0},"resolved_imap_security":)"
                  R"("implicit_tls","resolved_smtp_port":{1},"resolved_smtp_security":"implicit_tls",)"
                  R"("auth_failed":false}})",
                  dovecot_->implicit_tls_port(), smtp_->port()));

  // The refusal ends the trying at once: the standard ports are not tried.
  auto refused = test_connection(request("wrong"), smtp_check(), imap_options());
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->ok);
  EXPECT_FALSE(refused->imap_ok);
  EXPECT_TRUE(refused->auth_failed);
  EXPECT_TRUE(refused->message_fr.starts_with("Identifiant ou mot de passe refuse par le serveur IMAP"))
      << refused->message_fr;

  // IMAP passes, the SMTP server refuses the same login: the SMTP refusal is the answer.
  test::TempDir other_dir;
  test::SmtpTestPeer other(test::SmtpTestPeer::Mode::ImplicitTls, *certs_, other_dir.path(),
                           std::string(kUser), "autre", "unused");
  ConnectionTestRequest smtp_refuses = request(std::string(kPassword));
  smtp_refuses.smtp_port = other.port();
  auto smtp_refused = test_connection(std::move(smtp_refuses), smtp_check(), imap_options());
  ASSERT_TRUE(smtp_refused);
  EXPECT_TRUE(smtp_refused->imap_ok);
  EXPECT_FALSE(smtp_refused->smtp_ok);
  EXPECT_TRUE(smtp_refused->auth_failed);
  EXPECT_EQ(smtp_refused->resolved_imap_port, dovecot_->implicit_tls_port());
  EXPECT_FALSE(smtp_refused->resolved_smtp_port);
  EXPECT_TRUE(smtp_refused->message_fr.starts_with(
      fmt::format("Connexion SMTP echouee vers localhost:{} : 535", other.port())))
      << smtp_refused->message_fr;

  auto empty = test_connection(request(""), smtp_check(), imap_options());
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->message_fr, "Indiquez le mot de passe du compte mail.");
  EXPECT_FALSE(empty->auth_failed);
}

// The typed port answers with a certificate the system does not trust, the standard ports with
// nothing: the answer is the failure on the typed port, the one the user can act on.
TEST_F(SyncCommandsDovecotTest, ConnectionTestAnswersWithTheFailureOfTheTypedSettings) {
  auto failed = test_connection(request(std::string(kPassword)), smtp_check(), ImapConnectOptions{});
  ASSERT_TRUE(failed);
  EXPECT_FALSE(failed->imap_ok);
  EXPECT_FALSE(failed->auth_failed);
  EXPECT_TRUE(failed->message_fr.starts_with(fmt::format(
      "Echec negociation TLS vers localhost:{} : certificate verify failed", dovecot_->implicit_tls_port())))
      << failed->message_fr;
  EXPECT_TRUE(failed->debug_text.starts_with("993 implicit_tls : ")) << failed->debug_text;
  EXPECT_NE(failed->debug_text.find("\n143 starttls : "), std::string::npos) << failed->debug_text;
}

TEST_F(SyncCommandsDovecotTest, SmtpCheckNamesARefusedNoop) {
  test::TempDir other_dir;
  test::SmtpTestPeer refusing(test::SmtpTestPeer::Mode::ImplicitTls, *certs_, other_dir.path(), "refusenoop",
                              "pw", "unused");
  const auto failure = smtp_check()("localhost", {refusing.port(), ConnectionSecurity::ImplicitTls},
                                    PasswordLogin{"refusenoop", core::SecretString(std::string("pw"))});
  EXPECT_EQ(failure, fmt::format("Le serveur SMTP localhost:{} a repondu negativement au test de connexion.",
                                 refusing.port()));
}

TEST_F(SyncCommandsDovecotTest, ConnectionTestRefusesUnknownSecurityTextsImapFirst) {
  ConnectionTestRequest both = request(std::string(kPassword));
  both.imap_security = "plain";
  both.smtp_security = "";
  auto refused = test_connection(std::move(both), smtp_check(), imap_options());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (CommandError{"VALIDATION", "Mode TLS IMAP invalide (implicit_tls ou starttls requis).", false}));
}

TEST_F(SyncCommandsDovecotTest, SyncNowPassesOverTheSpecialFoldersAndAnnouncesInboxMail) {
  test::TempDir data;
  auto state = test::open_test_mail_state(data.path());
  RecordingAppHandle app;
  const std::string good = test::add_server_account(*state, dovecot_->implicit_tls_port(), "implicit_tls",
                                                    std::string(kPassword), std::string(kUser));
  const std::string down =
      test::add_server_account(*state, test::closed_loopback_port(), "implicit_tls", "pw");
  std::vector<std::string> synced;
  AccountSyncOptions options;
  options.connect = imap_options();
  options.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                            const FolderDto& folder) {
    synced.push_back(folder.remote_name);
    return FolderSyncOutcome{{"m-" + folder.remote_name}, "Alice", "Bonjour", false, {1}};
  };

  auto result = run_sync_now(app, *state, std::nullopt, std::nullopt, options);
  ASSERT_TRUE(result) << result.error().message_fr;
  EXPECT_TRUE(result->ok);
  // Every special folder the store has for the good account (the defaults and those listed), none
  // of the custom ones.
  EXPECT_EQ(std::count(synced.begin(), synced.end(), "Projets"), 0);
  EXPECT_EQ(std::count(synced.begin(), synced.end(), "INBOX"), 1);
  EXPECT_EQ(result->new_count, synced.size());
  EXPECT_EQ((*get_account(state->db(), good))->sync_status, "connected");
  EXPECT_EQ((*get_account(state->db(), down))->sync_status, "offline");
  std::size_t announced = 0;
  for (const auto& event : app.events()) announced += event.name == "mail:new-messages";
  EXPECT_EQ(announced, 1u);  // the inbox only

  // Nothing new anywhere and a failure: the failure is the answer.
  options.sync_folder = [](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                           const FolderDto&) { return FolderSyncOutcome{}; };
  auto failed = run_sync_now(app, *state, std::nullopt, std::nullopt, options);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, "NETWORK");
  EXPECT_TRUE(failed.error().retryable);
  EXPECT_EQ(failed.error().message_fr, *(*get_account(state->db(), down))->last_error_fr);

  // One named folder; an unknown account is no failure.
  synced.clear();
  options.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                            const FolderDto& folder) {
    synced.push_back(folder.remote_name);
    return FolderSyncOutcome{};
  };
  auto projets = find_folder_by_role(state->db(), good, "custom");
  ASSERT_TRUE(projets && *projets);
  ASSERT_TRUE(run_sync_now(app, *state, good, (*projets)->id, options));
  EXPECT_EQ(synced, std::vector<std::string>{(*projets)->remote_name});
  auto unknown =
      run_sync_now(app, *state, std::string("0b7c6a3e-5d1f-4c2a-9e8b-000000000000"), std::nullopt, options);
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->new_count, 0u);
}

// "Synchroniser" pressed while the account's task signs in to a server slow to answer LOGIN (the relay
// holds it): the presses wait for that sign-in instead of making their own beside it, and answer its
// outcome; with the right password the first takes the session it opened, the others sign in then, and
// the task signs in again.
TEST_F(SyncCommandsDovecotTest, PressesWaitForTheSignInUnderWayAndAnswerItsOutcome) {
  struct Case {
    const char* name;
    std::string_view password;
    std::size_t presses;
    std::string_view status;
    std::size_t logins;  // in all, the task's first included
  };
  const std::vector<Case> cases = {
      {"wrong password, one press", "faux", 1, "reauth_required", 1},
      {"wrong password, three presses", "faux", 3, "reauth_required", 1},
      {"right password, two presses", kPassword, 2, "connected", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BehindASlowRelay behind(c.password, Fault::HoldUntilReleased);
    auto& [data, state, app, slow, id, options] = behind;
    ASSERT_NO_FATAL_FAILURE(behind.start_task());

    std::vector<std::future<PressAnswer>> presses;
    for (std::size_t i = 0; i < c.presses; ++i) {
      presses.push_back(std::async(std::launch::async,
                                   [&] { return run_sync_now(*app, *state, id, std::nullopt, options); }));
    }
    // Every press waits for the task's sign-in, or signs in beside it.
    (void)test::eventually(
        true, [&] { return waiting_for_sign_in(*state, id) == c.presses || slow.faults_met() > 1; }, 30s);
    EXPECT_EQ(slow.faults_met(), 1);  // one sign-in at the server at a time

    slow.release_held();
    for (auto& press : presses) {
      const auto answer = behind.answer_of(press);
      if (c.status == "reauth_required") {
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().message_fr, kRefused);
      } else {
        EXPECT_TRUE(answer) << answer.error().message_fr;
      }
    }
    // The task signs in again once its session went to a press: its LOGIN may come after the answers.
    EXPECT_EQ(test::eventually(
                  static_cast<int>(c.logins), [&] { return slow.faults_met(); }, 30s),
              static_cast<int>(c.logins));
    const AccountDto account = **get_account(state->db(), id);
    EXPECT_EQ(account.sync_status, c.status);
    EXPECT_EQ(account.last_error_fr.value_or(""), c.status == "reauth_required" ? kRefused : "");
  }
}

// The task that waits for a press's sign-in still ends at once when it is stopped (the account removed,
// the program ending), rather than when that sign-in ends.
TEST_F(SyncCommandsDovecotTest, ATaskWaitingForAPressesSignInEndsWhenStopped) {
  BehindASlowRelay behind(kPassword, Fault::HoldUntilReleased);
  auto& [data, state, app, slow, id, options] = behind;
  auto press =
      std::async(std::launch::async, [&] { return run_sync_now(*app, *state, id, std::nullopt, options); });
  ASSERT_EQ(test::eventually(
                1, [&] { return slow.faults_met(); }, 30s),
            1);

  state->start_account_worker(app, id);
  ASSERT_EQ(test::eventually(
                std::size_t{1}, [&] { return waiting_for_sign_in(*state, id); }, 30s),
            1u);
  state->stop_account_worker(id);
  EXPECT_EQ(test::eventually(
                std::size_t{0}, [&] { return waiting_for_sign_in(*state, id); }, 30s),
            0u);
  EXPECT_EQ(slow.faults_met(), 1);

  slow.release_held();
  const auto answer = behind.answer_of(press);
  EXPECT_TRUE(answer) << answer.error().message_fr;
}

// "Synchroniser" pressed while the account's task signs in to a server that takes its time over every
// LOGIN: the press is done within that sign-in's time, not after a second one as slow of its own, and
// with a wrong password the task's refusal is its answer, the only failed sign-in the server meets.
TEST_F(SyncCommandsDovecotTest, APressDuringASlowSignInIsDoneWithinThatSignIn) {
  constexpr auto kSlowness = 4s;
  struct Case {
    const char* name;
    std::string_view password;
    bool refused;
  };
  const std::vector<Case> cases = {{"right password", kPassword, false}, {"wrong password", "faux", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BehindASlowRelay behind(c.password, Fault::Slow, kSlowness);
    auto& [data, state, app, slow, id, options] = behind;
    ASSERT_NO_FATAL_FAILURE(behind.start_task());

    const auto pressed = std::chrono::steady_clock::now();
    const auto answer = run_sync_now(*app, *state, id, std::nullopt, options);
    // Half a sign-in more leaves the press room for its pass on a busy machine, and is well short of
    // a second sign-in.
    EXPECT_LT(std::chrono::steady_clock::now() - pressed, kSlowness * 3 / 2);
    if (c.refused) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message_fr, kRefused);
      EXPECT_EQ(slow.faults_met(), 1);
    } else {
      EXPECT_TRUE(answer) << answer.error().message_fr;
    }
    state->stop_account_worker(id);
  }
}

// A press that waits for the sign-in of the account's task ends with that task: when the account is
// removed, or the program stops, the press ends at once, without signing in for the account and
// without writing its status.
TEST_F(SyncCommandsDovecotTest, APressWaitingForTheTasksSignInEndsWithTheTask) {
  struct Case {
    const char* name;
    std::function<void(MailState&, Dispatcher&, const std::string&)> end_task;
  };
  const std::vector<Case> cases = {
      {"the account removed",
       [](MailState&, Dispatcher& dispatcher, const std::string& id) {
         ASSERT_TRUE(test::call_command_json(dispatcher, "mail_remove_account",
                                             fmt::format(R"({{"account_id":"{}"}})", id))
                         .ok);
       }},
      {"the program's stop",
       [](MailState& state, Dispatcher&, const std::string&) { state.tasks().shutdown(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BehindASlowRelay behind(kPassword, Fault::HoldUntilReleased);
    auto& [data, state, app, slow, id, options] = behind;
    Dispatcher dispatcher(state, app);
    ASSERT_NO_FATAL_FAILURE(behind.start_task());
    auto press =
        std::async(std::launch::async, [&] { return run_sync_now(*app, *state, id, std::nullopt, options); });
    ASSERT_EQ(test::eventually(
                  std::size_t{1}, [&] { return waiting_for_sign_in(*state, id); }, 30s),
              1u);
    const auto statuses = [&] {
      const auto events = app->events();
      return std::count_if(events.begin(), events.end(),
                           [](const RecordingAppHandle::Event& e) { return e.name == kEventSyncStatus; });
    };
    const auto statuses_before = statuses();

    c.end_task(*state, dispatcher, id);
    const bool ended = press.wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended);
    if (!ended) slow.release_held();  // the press signed in itself
    const auto answer = behind.answer_of(press);
    EXPECT_TRUE(answer) << answer.error().message_fr;
    EXPECT_EQ(slow.faults_met(), 1);
    EXPECT_EQ(statuses(), statuses_before);
  }
}

TEST_F(SyncCommandsDovecotTest, SentCopyIsAppendedReadToTheSentFolder) {
  test::TempDir data;
  auto state = test::open_test_mail_state(data.path());
  const std::string id = test::add_server_account(*state, dovecot_->starttls_port(), "starttls",
                                                  std::string(kPassword), std::string(kUser));
  AccountDto account = **get_account(state->db(), id);
  const LoginCredential credential =
      PasswordLogin{std::string(kUser), core::SecretString(std::string(kPassword))};
  const std::string raw = "From: me@zerbanix.ch\r\nSubject: Copie\r\n\r\nEnvoye.\r\n";
  const SentCopier copier = imap_sent_copier(imap_options());
  EXPECT_TRUE(copier({state->db(), account, credential, "Sent", raw, {}}));
  // Refused for a folder the server lacks, the copy goes to the account's sent folder, which the server
  // has (its CREATE answered ALREADYEXISTS): no folder is made for the name refused.
  EXPECT_TRUE(copier({state->db(), account, credential, "Nulle part", raw, {}}));
  EXPECT_EQ(std::ranges::count(dovecot_->mailboxes(), "Nulle part"), 0);
  account.imap_security = "clair";
  EXPECT_FALSE(copier({state->db(), account, credential, "Sent", raw, {}}));

  const std::vector<ImapFetch> fetches = sent_folder();
  ASSERT_EQ(fetches.size(), 2u);
  for (const ImapFetch& fetch : fetches) {
    EXPECT_EQ(fetch.body, raw);
    const auto flags = fetch.flags.value_or(std::vector<std::string>{});
    EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end());
  }
}

// From the page's send to the server's sent folder: queued by the command, sent by the outbox sender to
// the SMTP peer, the very bytes sent filed read in Dovecot's "Sent", and shown at once in the local one.
TEST_F(SyncCommandsDovecotTest, QueuedMessageIsSentThenFiledReadInTheSentFolderAndShownThere) {
  test::TempDir data;
  auto state = test::open_test_mail_state(data.path());
  auto app = std::make_shared<RecordingAppHandle>();
  const std::string id = test::add_server_account(*state, dovecot_->implicit_tls_port(), "implicit_tls",
                                                  std::string(kPassword), std::string(kUser));
  {
    auto guard = lock_mail_db(state->db());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->connection().exec(
        fmt::format("UPDATE accounts SET email = '{}', smtp_port = {}", kUser, smtp_->port())));
  }
  const std::string subject = "Envoi de bout en bout";
  Dispatcher dispatcher(state, app);
  const auto queued = test::call_command_json(
      dispatcher, "mail_queue_send",
      fmt::format(R"({{"account_id":"{}","to":[{{"email":"ann@x.ch"}}],"subject":"{}",)"
                  R"("body_text":"Bonjour","undo_delay_secs":0}})",
                  id, subject));
  ASSERT_TRUE(queued.ok) << queued.value;
  EXPECT_EQ(queued.value["status"], "pending");

  OutboxSenderOptions options;
  options.copy_to_sent = imap_sent_copier(
      imap_options(),
      [&](ImapSession& session, const AccountDto& account) { sync_sent_folder(session, *state, account); });
  options.smtp.ca_file = certs_->ca_file.string();
  ASSERT_EQ(OutboxSender(*state, app, options).run_pass(), 1u);
  const auto local_copies = with_mail_db(state->db(), [&](core::Connection& c) {
    return query_row(
        c,
        "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id "
        "WHERE f.special_use = 'sent' AND m.subject = ?1",
        [](core::RowReader& r) { return r.integer(0); }, subject);
  });
  ASSERT_TRUE(local_copies && *local_copies);
  EXPECT_EQ(**local_copies, 1);
  auto item = get_outbox_item(state->db(), queued.value["id"].get<std::string>());
  ASSERT_TRUE(item && *item);
  EXPECT_EQ((*item)->status, "sent");
  EXPECT_TRUE((*item)->appended_to_sent);

  std::string delivered;
  for (const auto& mail : smtp_->received())
    if (mail.data.find(subject) != std::string::npos) delivered = mail.data;
  ASSERT_FALSE(delivered.empty());

  const std::vector<ImapFetch> fetches = sent_folder();
  const auto copy = std::find_if(fetches.begin(), fetches.end(), [&](const ImapFetch& fetch) {
    return fetch.body && fetch.body->find(subject) != std::string::npos;
  });
  ASSERT_NE(copy, fetches.end());
  EXPECT_EQ(*copy->body, delivered);
  const auto flags = copy->flags.value_or(std::vector<std::string>{});
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end());
}

}  // namespace
}  // namespace zx::mail
