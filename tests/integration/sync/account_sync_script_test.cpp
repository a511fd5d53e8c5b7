// The account task against scripted servers and a virtual clock: back-off, statuses, polling on a
// server without IDLE, and the new-mail announcement.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <iostream>
#include <mutex>
#include <thread>

#include "mail/auth/credentials.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/commands/sync_commands.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/command_call.hpp"
#include "support/eventually.hpp"
#include "support/fake_http_transport.hpp"
#include "support/imap_script_server.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/scoped_env.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::receive;
using test::receive_any;
using test::send;
using Waits = std::vector<std::chrono::milliseconds>;

// The statements the store runs while this is alive, as its connection starts them.
class TracedStatements {
 public:
  explicit TracedStatements(const MailDb& db) : db_(db) { trace(&TracedStatements::record, this); }
  ~TracedStatements() { trace(nullptr, nullptr); }
  TracedStatements(const TracedStatements&) = delete;
  TracedStatements& operator=(const TracedStatements&) = delete;

  std::vector<std::string> texts() const {
    const std::scoped_lock lock(mutex_);
    return texts_;
  }

 private:
  static int record(unsigned, void* self, void* statement, void*) {
    auto& traced = *static_cast<TracedStatements*>(self);
    const std::scoped_lock lock(traced.mutex_);
    traced.texts_.emplace_back(sqlite3_sql(static_cast<sqlite3_stmt*>(statement)));
    return 0;
  }
  void trace(int (*callback)(unsigned, void*, void*, void*), void* context) {
    EXPECT_TRUE(with_mail_db(db_, [&](core::Connection& connection) -> StoreResult<void> {
      sqlite3_trace_v2(connection.handle(), callback ? SQLITE_TRACE_STMT : 0, callback, context);
      return {};
    }));
  }

  const MailDb& db_;
  mutable std::mutex mutex_;
  std::vector<std::string> texts_;  // guarded by mutex_
};

// Every statement among `texts` that reads the messages does so through the index of the messages
// kept as received, which holds only them: its plan searches that index, never all of an account's
// or a folder's messages. At least one does.
void expect_messages_read_through_kept_index(const MailDb& db, const std::vector<std::string>& texts) {
  int reading_messages = 0;
  for (const std::string& text : texts) {
    auto plan = with_mail_db(db, [&](core::Connection& connection) {
      return query_rows(connection, "EXPLAIN QUERY PLAN " + text,
                        [](core::RowReader& row) { return row.text(3); });
    });
    ASSERT_TRUE(plan) << text;
    for (const std::string& step : *plan) {
      const std::string_view table = std::string_view(step).substr(step.find(' ') + 1);
      if (table != "messages" && !table.starts_with("messages ")) continue;
      ++reading_messages;
      EXPECT_TRUE(step.starts_with("SEARCH messages USING") && step.find("idx_messages_kept") != step.npos)
          << text << ": " << step;
    }
  }
  EXPECT_GT(reading_messages, 0);
}

class AccountSyncScriptTest : public ::testing::Test {
 protected:
  AccountSyncScriptTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        state_(test::open_test_mail_state(dir_.path() / "data")) {
    options_.connect.ca_file = certs_.ca_file.string();
    options_.connect.limits.inactivity = 5s;
  }

  void serve(std::vector<test::ImapScriptStep> script) {
    server_ = std::make_unique<test::ImapScriptServer>(std::move(script), &certs_, true);
  }

  // Runs the task on this thread until the virtual clock stops it.
  void run(const std::string& account_id, std::size_t passing_waits) {
    std::stop_source stop;
    clock_ = std::make_unique<test::VirtualClock>(passing_waits, stop);
    options_.wait = clock_->wait();
    run_account_sync(stop.get_token(), *state_, account_id, *app_, options_);
  }

  std::string add_account(std::optional<std::string> password = "pw") {
    return test::add_server_account(*state_, server_ ? server_->port() : 1, "implicit_tls",
                                    std::move(password));
  }

  AccountDto account(const std::string& id) { return **get_account(state_->db(), id); }

  std::vector<std::string> event_names() const {
    std::vector<std::string> names;
    for (const auto& event : app_->events()) names.push_back(event.name);
    return names;
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::shared_ptr<MailState> state_;
  std::unique_ptr<RecordingAppHandle> app_ = std::make_unique<RecordingAppHandle>();
  AccountSyncOptions options_;
  std::unique_ptr<test::ImapScriptServer> server_;
  std::unique_ptr<test::VirtualClock> clock_;
};

TEST_F(AccountSyncScriptTest, FailedConnectionsBackOffFromTwoToSixtySecondsOffline) {
  serve({test::close_connection()});
  const std::string id = add_account();
  run(id, 7);
  const Waits expected = {2s, 4s, 8s, 16s, 32s, 60s, 60s, 60s};
  EXPECT_EQ(clock_->waits(), expected);
  EXPECT_EQ(account(id).sync_status, "offline");
  EXPECT_EQ(account(id).last_error_fr, "Le serveur IMAP a ferme la connexion avant la banniere.");
  EXPECT_EQ(app_->events().size(), 16u);  // sync-status and sync-state per attempt
  EXPECT_EQ(app_->events().front().name, "mail:sync-status");
}

TEST_F(AccountSyncScriptTest, MissingCredentialAsksForReauthenticationAndBacksOff) {
  const std::string id = add_account(std::nullopt);
  run(id, 1);
  const Waits expected = {2s, 4s};
  EXPECT_EQ(clock_->waits(), expected);
  EXPECT_EQ(account(id).sync_status, "reauth_required");
  EXPECT_EQ(account(id).last_error_fr,
            "Aucun identifiant trouve dans le coffre pour ce compte. Reconnectez-le.");
}

// A server in maintenance is no refused sign-in: the account is "offline" with the server's words and
// tried again after the reconnection wait, and it is connected again once the server answers.
TEST_F(AccountSyncScriptTest, AServerInMaintenanceIsTriedAgainUntilItAnswers) {
  const test::ImapScriptServer maintenance(
      {send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"),
       send("{tag} NO [UNAVAILABLE] Maintenance du serveur\r\n"), receive("AUTHENTICATE PLAIN"),
       send("+ \r\n"), receive_any(), send("{tag} NO [UNAVAILABLE] Maintenance du serveur\r\n")},
      &certs_, true);
  serve({send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
         receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), receive("LOGOUT"),
         send("* BYE\r\n{tag} OK bye\r\n")});
  const std::string id = test::add_server_account(*state_, maintenance.port(), "implicit_tls", "pw");
  std::stop_source stop;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::pair<std::string, std::optional<std::string>>> seen;  // the status during each wait
  options_.wait = [&](std::chrono::milliseconds delay, std::stop_token) {
    waits.push_back(delay);
    seen.emplace_back(account(id).sync_status, account(id).last_error_fr);
    if (waits.size() == 2) {  // the maintenance ends
      EXPECT_TRUE(with_mail_db(state_->db(), [&](core::Connection& connection) {
        return execute(connection, "UPDATE accounts SET imap_port = ?1 WHERE id = ?2",
                       std::int64_t{server_->port()}, id);
      }));
    }
    return waits.size() <= 2;
  };
  int passes = 0;
  options_.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                             const FolderDto&) {
    ++passes;
    stop.request_stop();
    return FolderSyncOutcome{{"m-1"}, "Bob", "Après la maintenance", true, {1}};
  };
  run_account_sync(stop.get_token(), *state_, id, *app_, options_);

  EXPECT_EQ(maintenance.mismatches(), std::vector<std::string>{});
  EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
  const Waits expected = {2s, 4s};
  EXPECT_EQ(waits, expected);
  const std::pair<std::string, std::optional<std::string>> told = {
      "offline", "Serveur IMAP indisponible : Maintenance du serveur"};
  EXPECT_EQ(seen, (std::vector{told, told}));
  EXPECT_EQ(passes, 1);
  EXPECT_EQ(account(id).sync_status, "connected");
  EXPECT_EQ(account(id).last_error_fr, std::nullopt);
}

// The lines of `server`'s clients that begin with `command` after their tag.
std::size_t commands_seen(const test::ImapScriptServer& server, std::string_view command) {
  const std::vector<std::string> lines = server.lines();
  return static_cast<std::size_t>(std::ranges::count_if(lines, [&](const std::string& line) {
    return std::string_view(line).substr(line.find(' ') + 1).starts_with(command);
  }));
}

// A server that refuses the password ([AUTHENTICATIONFAILED] to LOGIN, one failed sign-in): the task
// tries once and then waits a quarter of an hour, the account "reauth_required", so that it alone never
// gets the address shut out by a server that counts failed sign-ins. "Synchroniser" tries once more;
// refused, the task keeps waiting. Out of reach at the next press, the account reads "offline", and the
// task is started again to try within the reconnection's wait, as the status says. Once the server takes
// the password, "Synchroniser" gets in, and the task is started again and signs in at once.
TEST_F(AccountSyncScriptTest, ARefusedPasswordIsSentAgainOnlyAfterAQuarterOfAnHourOrAtSynchroniser) {
  const test::ImapScriptServer refusing(
      {send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"), receive("LOGIN"),
       send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n"), receive("AUTHENTICATE PLAIN"),
       send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
      &certs_, true);
  serve({send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
         receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), receive_any(),
         send("* BYE\r\n{tag} OK bye\r\n")});
  const std::string id = test::add_server_account(*state_, refusing.port(), "implicit_tls", "pw");

  // Each wait of the tasks is kept with its stop signal, and lasts until that stop.
  struct KeptWaits {
    std::mutex mutex;
    std::vector<std::pair<std::chrono::milliseconds, std::stop_token>> kept;  // guarded by mutex
  };
  const auto waits = std::make_shared<KeptWaits>();
  const auto waits_seen = [&] {
    const std::scoped_lock lock(waits->mutex);
    return waits->kept.size();
  };
  options_.wait = [waits](std::chrono::milliseconds delay, std::stop_token stop) {
    {
      const std::scoped_lock lock(waits->mutex);
      waits->kept.emplace_back(delay, stop);
    }
    return wait_unless_stopped(std::chrono::hours(1), std::move(stop));
  };
  options_.sync_folder = [](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                            const FolderDto&) { return FolderSyncOutcome{}; };
  state_->set_account_task(account_sync_task(options_));
  const auto app = std::make_shared<RecordingAppHandle>();
  CommandBodies bodies;
  add_sync_command_bodies(bodies, SyncCommandNetwork{options_, {}});
  Dispatcher dispatcher(state_, app, std::move(bodies));
  state_->start_account_worker(app, id);

  ASSERT_EQ(test::eventually(std::size_t{1}, waits_seen, 30s), 1u);
  const auto [first_wait, first_task] = [&] {
    const std::scoped_lock lock(waits->mutex);
    return waits->kept.front();
  }();
  EXPECT_EQ(first_wait, kRefusedSignInWait);
  EXPECT_EQ(account(id).sync_status, "reauth_required");
  EXPECT_EQ(commands_seen(refusing, "LOGIN"), 1u);
  EXPECT_EQ(commands_seen(refusing, "AUTHENTICATE PLAIN"), 0u);

  EXPECT_FALSE(test::call_command(dispatcher, "mail_sync_now", "{}"));
  EXPECT_EQ(commands_seen(refusing, "LOGIN"), 2u);
  EXPECT_EQ(account(id).sync_status, "reauth_required");
  EXPECT_FALSE(first_task.stop_requested());  // the task was left to its wait

  // Out of reach at the next press: the account reads "offline", and its task tries within the first
  // wait of the reconnection, no longer a quarter of an hour.
  ASSERT_TRUE(with_mail_db(state_->db(), [&](core::Connection& connection) {
    return execute(connection, "UPDATE accounts SET imap_port = 1 WHERE id = ?1", id);
  }));
  EXPECT_FALSE(test::call_command(dispatcher, "mail_sync_now", "{}"));
  EXPECT_TRUE(first_task.stop_requested());
  ASSERT_EQ(test::eventually(std::size_t{2}, waits_seen, 30s), 2u);
  EXPECT_EQ(account(id).sync_status, "offline");
  {
    const std::scoped_lock lock(waits->mutex);
    EXPECT_EQ(waits->kept[1].first, kFirstBackOff);
  }

  // The password is taken now.
  ASSERT_TRUE(with_mail_db(state_->db(), [&](core::Connection& connection) {
    return execute(connection, "UPDATE accounts SET imap_port = ?1 WHERE id = ?2",
                   std::int64_t{server_->port()}, id);
  }));
  const auto answer = test::call_command(dispatcher, "mail_sync_now", "{}");
  EXPECT_TRUE(answer) << answer.error();
  EXPECT_TRUE(first_task.stop_requested());
  EXPECT_EQ(test::eventually(
                std::size_t{1}, [&] { return commands_seen(*server_, "IDLE"); }, 30s),
            1u);
  EXPECT_EQ(commands_seen(*server_, "LOGIN"), 2u);  // the manual synchronisation's, then the task's
  EXPECT_EQ(commands_seen(refusing, "LOGIN"), 2u);
  EXPECT_EQ(commands_seen(refusing, "AUTHENTICATE PLAIN"), 0u);
  EXPECT_EQ(refusing.mismatches(), std::vector<std::string>{});
  EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
}

// "Synchroniser" starts an account's task again when what the account now reads no longer fits the
// task's wait: one that read its credentials refused (its task waiting a quarter of an hour) and now
// reads a server out of reach, which is tried again within the reconnection's wait; so too when an
// OAuth2 token's renewal is out of reach. One still refused, or one that read "offline" before (its
// task already in that wait), is left to its task.
TEST_F(AccountSyncScriptTest, SynchroniserStartsTheTaskAgainWhenARefusedAccountNowReadsOutOfReach) {
  enum class Press { ServerAway, PasswordRefused, RenewalOutOfReach };
  struct Case {
    const char* name;
    std::string before;
    Press press;
    std::string after;
    bool started_again;
  };
  const std::vector<Case> cases = {
      {"refused, then out of reach", "reauth_required", Press::ServerAway, "offline", true},
      {"refused, then refused again", "reauth_required", Press::PasswordRefused, "reauth_required", false},
      {"out of reach, still", "offline", Press::ServerAway, "offline", false},
      {"token refused, then its renewal out of reach", "reauth_required", Press::RenewalOutOfReach, "offline",
       true},
  };
  const test::ImapScriptServer refusing({send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"), receive("LOGIN"),
                                         send("{tag} NO [AUTHENTICATIONFAILED] Authentication failed.\r\n")},
                                        &certs_, true);
  const test::ScopedEnv google("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "google-client");
  test::FakeHttpTransport provider;
  provider.fail("https://oauth2.googleapis.com/token");
  options_.oauth.make_transport = [&provider] {
    return std::expected<std::unique_ptr<core::http::Transport>, core::http::Error>(provider.handle());
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint16_t port = c.press == Press::PasswordRefused ? refusing.port() : std::uint16_t{1};
    const std::string id = test::add_server_account(*state_, port, "implicit_tls", "pw");
    if (c.press == Press::RenewalOutOfReach) {
      ASSERT_TRUE(with_mail_db(state_->db(), [&](core::Connection& connection) {
        return execute(connection, "UPDATE accounts SET auth_mode = 'oauth2_google' WHERE id = ?1", id);
      }));
      ASSERT_TRUE(save_credential(state_->vault(), id,
                                  OAuth2Credential{core::SecretString("old"), core::SecretString("rt"), 0}));
    }
    ASSERT_TRUE(update_account_sync_status(state_->db(), id, c.before, "avant", std::nullopt));
    std::vector<std::string> started;
    const StartTaskAgain start_again = [&](const std::string& account_id) { started.push_back(account_id); };
    EXPECT_FALSE(run_sync_now(*app_, *state_, id, std::nullopt, options_, start_again));
    EXPECT_EQ(account(id).sync_status, c.after) << account(id).last_error_fr.value_or("");
    EXPECT_EQ(started, c.started_again ? std::vector<std::string>{id} : std::vector<std::string>{});
    if (c.press == Press::RenewalOutOfReach) {
      EXPECT_TRUE(account(id).last_error_fr->starts_with("Rafraichissement OAuth2 echoue"));
    }
    ASSERT_TRUE(delete_account(state_->db(), id));
  }
}

TEST_F(AccountSyncScriptTest, DisabledOrUnknownAccountEndsAtOnce) {
  run("0b7c6a3e-5d1f-4c2a-9e8b-000000000000", 5);
  EXPECT_TRUE(clock_->waits().empty());
  EXPECT_TRUE(app_->events().empty());
}

// A server without IDLE, and one that refuses it, are both polled with NOOP; an EXISTS in the answer
// brings a pass whose new mail is announced, while the first pass of the connection announces nothing.
TEST_F(AccountSyncScriptTest, ServerWithoutIdleIsPolledAndNewMailAnnounced) {
  struct Case {
    std::string capabilities;
    std::vector<test::ImapScriptStep> before_poll;
  };
  const std::vector<Case> cases = {
      {"IMAP4rev1", {}},
      {"IMAP4rev1 IDLE", {receive("IDLE"), send("{tag} NO not now\r\n")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capabilities);
    app_ = std::make_unique<RecordingAppHandle>();
    std::vector<test::ImapScriptStep> script = {
        send(fmt::format("* OK [CAPABILITY {}] ready\r\n", c.capabilities)), receive("LOGIN"),
        send("{tag} OK in\r\n"), receive("LIST \"\" \"*\""),
        send(
            "* LIST (\\HasNoChildren) \"/\" INBOX\r\n* LIST (\\Noselect) \"/\" Shared\r\n{tag} OK done\r\n")};
    script.insert(script.end(), c.before_poll.begin(), c.before_poll.end());
    for (auto step : {receive("NOOP"), send("* 4 EXISTS\r\n{tag} OK done\r\n"), receive("LOGOUT"),
                      send("* BYE\r\n{tag} OK bye\r\n")})
      script.push_back(step);
    serve(std::move(script));
    const std::string id = add_account();
    int passes = 0;
    options_.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                               const FolderDto&) {
      ++passes;
      return passes == 1 ? FolderSyncOutcome{{"m-old"}, "Bob", "Vieux", true, {1}}
                         : FolderSyncOutcome{{"m-new"}, "Alice", "Bonjour", false, {2}};
    };
    run(id, 1);

    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    EXPECT_EQ(passes, 2);
    const Waits expected = {60s, 60s};
    EXPECT_EQ(clock_->waits(), expected);
    // The first pass's mail is not announced, but the lists are told of it.
    const std::vector<std::string> names = {"mail:sync-status",   "mail:sync-state",
                                            "mail:folder-counts", "mail:messages-changed",
                                            "mail:new-messages",  "mail:folder-counts"};
    EXPECT_EQ(event_names(), names);
    const auto inbox = find_folder_by_role(state_->db(), id, "inbox");
    ASSERT_TRUE(inbox && *inbox);
    EXPECT_EQ(app_->events()[3].payload_json, fmt::format(R"({{"account_id":"{}"}})", id));
    EXPECT_EQ(
        app_->events()[4].payload_json,
        fmt::format(R"({{"account_id":"{}","count":1,"folder_id":"{}","latest_message_ids":["m-new"]}})", id,
                    (*inbox)->id));
    const auto lines = app_->lines();
    EXPECT_NE(
        std::find(lines.begin(), lines.end(), R"({"shell":"notification","title":"Alice","body":"Bonjour"})"),
        lines.end());
    EXPECT_EQ(account(id).sync_status, "connected");
    (void)delete_account(state_->db(), id);
  }
}

// A failed inbox pass is tried again after the back-off, on the same connection while it stays usable,
// instead of waiting for new mail; meanwhile the account's status shows the failure, and a pass that
// ends well clears it. The connection's first pass failed: of what the retry brings, only the mail
// that came after its SELECT (UIDNEXT 301) is announced, not the mail that waited on the server.
TEST_F(AccountSyncScriptTest, AFailedInboxPassIsShownAndRetriedAfterTheBackOff) {
  serve({send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
         receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), receive("SELECT"),
         send("* OK [UIDNEXT 301] ok\r\n{tag} OK [READ-WRITE] done\r\n"), receive("LOGOUT"),
         send("* BYE\r\n{tag} OK bye\r\n")});
  const std::string id = add_account();
  int passes = 0;
  std::vector<std::string> statuses;
  options_.sync_folder = [&](ImapSession& session, const MailDb& db, const std::filesystem::path&,
                             const AccountDto& account,
                             const FolderDto& inbox) -> std::expected<FolderSyncOutcome, std::string> {
    statuses.push_back(this->account(id).sync_status);
    if (passes == 0) {
      EXPECT_TRUE(session.select(inbox.remote_name, 5s));
    }
    if (++passes <= 2) {
      EXPECT_TRUE(
          record_sync_error(db, inbox.id, account.id, "Erreur IMAP UID SEARCH : refus du serveur (NO)"));
      return std::unexpected("Erreur IMAP UID SEARCH : refus du serveur (NO)");
    }
    EXPECT_TRUE(save_sync_cursor(db, inbox.id, account.id, 7, 0, 0, std::nullopt));
    return FolderSyncOutcome{{"m-waiting", "m-new"}, "Bob", "Vieux", false, {250, 301}};
  };
  run(id, 2);

  EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
  EXPECT_EQ(passes, 3);
  const Waits expected = {2s, 4s, 60s};  // two back-offs, then the poll of a quiet inbox
  EXPECT_EQ(clock_->waits(), expected);
  const std::vector<std::string> seen = {"connected", "error", "error"};
  EXPECT_EQ(statuses, seen);
  EXPECT_EQ(account(id).sync_status, "connected");
  EXPECT_EQ(account(id).last_error_fr, std::nullopt);
  std::vector<std::string> reported;
  for (const auto& event : app_->events())
    if (event.name == "mail:sync-status") reported.push_back(event.payload_json);
  // Connected, the failure (once: it did not change), then cleared by the pass that ended well.
  ASSERT_EQ(reported.size(), 3u);
  EXPECT_NE(reported[1].find(R"("status":"error")"), std::string::npos) << reported[1];
  EXPECT_NE(reported[1].find("Boîte de réception : Erreur IMAP UID SEARCH : refus du serveur (NO)"),
            std::string::npos)
      << reported[1];
  EXPECT_NE(reported[2].find(R"("status":"connected")"), std::string::npos) << reported[2];
  std::vector<std::string> announced;
  for (const auto& event : app_->events())
    if (event.name == "mail:new-messages") announced.push_back(event.payload_json);
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_NE(announced[0].find(R"("latest_message_ids":["m-new"])"), std::string::npos) << announced[0];
}

// A trash whose last pass failed keeps the account in error; the task passes it once after the inbox,
// so that a healthy server clears the status without a manual synchronisation. The inbox is selected
// again for the wait; a message that reached it while the trash was passed (UIDNEXT moved on since
// the inbox pass's SELECT, or on a server that says no UIDNEXT) is brought in at once and announced,
// IDLE having nothing new to say of it.
TEST_F(AccountSyncScriptTest, AFolderThatKeepsAnErrorIsPassedAgainAfterTheInbox) {
  struct Case {
    const char* name;
    bool trash_heals;
    bool delivered_during_trash;
    std::string status_after;
    bool says_uid_next = true;
  };
  const std::vector<Case> cases = {
      {"the server healthy again", true, false, "connected"},
      {"the trash still failing", false, false, "error"},
      {"a message delivered while the trash is passed", true, true, "connected"},
      {"the same on a server without UIDNEXT", true, true, "connected", false},
  };
  const auto select_inbox = [](std::uint32_t uid_next, bool says_uid_next) {
    return std::vector<test::ImapScriptStep>{
        receive("SELECT \"INBOX\""),
        send(fmt::format("* {} EXISTS\r\n* OK [UIDVALIDITY 7] ok\r\n{}{{tag}} OK [READ-WRITE] done\r\n",
                         uid_next - 1,
                         says_uid_next ? fmt::format("* OK [UIDNEXT {}] ok\r\n", uid_next) : ""))};
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_unique<RecordingAppHandle>();
    std::vector<test::ImapScriptStep> script = {
        send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
        receive("LIST"), send("* LIST () \"/\" INBOX\r\n* LIST (\\Trash) \"/\" Trash\r\n{tag} OK done\r\n")};
    // The inbox pass, the inbox selected again after the trash's, the pass that brings the message.
    for (const std::uint32_t uid_next :
         c.delivered_during_trash ? std::vector<std::uint32_t>{5, 6, 6} : std::vector<std::uint32_t>{5, 5}) {
      for (auto step : select_inbox(uid_next, c.says_uid_next)) script.push_back(step);
    }
    for (auto step : {receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")}) script.push_back(step);
    serve(std::move(script));
    const std::string id = add_account();
    auto trash = upsert_folder(state_->db(), id, "Trash", "Corbeille", "/", "trash", "[]");
    ASSERT_TRUE(trash);
    ASSERT_TRUE(record_sync_error(state_->db(), trash->id, id, "Erreur IMAP SELECT Trash : delai depasse"));
    std::vector<std::string> passed;
    options_.sync_folder = [&](ImapSession& session, const MailDb& db, const std::filesystem::path&,
                               const AccountDto& account,
                               const FolderDto& folder) -> std::expected<FolderSyncOutcome, std::string> {
      passed.push_back(folder.special_use);
      if (folder.special_use == "trash" && !c.trash_heals) {
        EXPECT_TRUE(record_sync_error(db, folder.id, account.id, "Erreur IMAP SELECT Trash : delai depasse"));
        return std::unexpected("Erreur IMAP SELECT Trash : delai depasse");
      }
      EXPECT_TRUE(save_sync_cursor(db, folder.id, account.id, 7, 0, 0, std::nullopt));
      if (folder.special_use != "inbox") return FolderSyncOutcome{};
      EXPECT_TRUE(session.select(folder.remote_name, 5s));  // as the real pass begins
      if (passed.size() == 1) return FolderSyncOutcome{};
      return FolderSyncOutcome{{"m-during-trash"}, "Ana", "Pendant la corbeille", false, {5}};
    };
    run(id, 0);

    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    const std::vector<std::string> passes = c.delivered_during_trash
                                                ? std::vector<std::string>{"inbox", "trash", "inbox"}
                                                : std::vector<std::string>{"inbox", "trash"};
    EXPECT_EQ(passed, passes);
    EXPECT_EQ(account(id).sync_status, c.status_after);
    const auto names = event_names();
    EXPECT_EQ(std::ranges::count(names, "mail:new-messages"), c.delivered_during_trash ? 1 : 0);
    (void)delete_account(state_->db(), id);
  }
}

// The manual synchronisation answers a folder whose mail is held back as a failure, with the folder
// and its text; the account's status says the same.
TEST_F(AccountSyncScriptTest, ManualSyncAnswersAFolderFailure) {
  serve({send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
         receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), receive("SELECT"),
         send("* OK [UIDVALIDITY 7] ok\r\n{tag} OK [READ-WRITE] done\r\n"), receive("UID SEARCH"),
         send("{tag} NO [UNAVAILABLE] busy\r\n"), receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")});
  const std::string id = add_account();
  const auto inbox = find_folder_by_role(state_->db(), id, "inbox");
  ASSERT_TRUE(inbox && *inbox);
  auto answer = run_sync_now(*app_, *state_, id, (*inbox)->id, options_);
  EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().code, "NETWORK");
  EXPECT_TRUE(answer.error().message_fr.starts_with("Boîte de réception : Erreur IMAP UID SEARCH : "))
      << answer.error().message_fr;
  EXPECT_EQ(account(id).sync_status, "error");
  EXPECT_EQ(account(id).last_error_fr, answer.error().message_fr);
}

// A server whose completions carry a wrong tag (the next one, an old one) or that sends bytes that do
// not parse: the manual synchronisation answers with an error at once, not after the read's inactivity
// limit, and the account's own task shows the same cause, with the server's words cut short.
TEST_F(AccountSyncScriptTest, WrongTagsEndTheManualSynchronisationAtOnce) {
  struct Case {
    const char* name;
    std::vector<test::ImapScriptStep> after_greeting;
    std::string error;  // how the text starts
  };
  const std::vector<Case> cases = {
      {"the next tag at the login",
       {receive("LOGIN"), send("A0002 OK in\r\n"), test::hang()},
       "Echange IMAP incoherent pendant l'authentification : reponse du serveur a une commande jamais "
       "envoyee : A0002 OK in"},
      {"the next tag at the folder list",
       {receive("LOGIN"), send("{tag} OK in\r\n"), receive("LIST"), send("A0003 OK done\r\n"), test::hang()},
       "Erreur lecture flux IMAP LIST : reponse du serveur a une commande jamais envoyee : A0003 OK done"},
      {"the login's tag at the folder list",
       {receive("LOGIN"), send("{tag} OK in\r\n"), receive("LIST"), send("A0001 OK done\r\n"), test::hang()},
       "Erreur lecture flux IMAP LIST : reponse du serveur a une commande deja terminee : A0001 OK done"},
      {"garbage at the folder list",
       {receive("LOGIN"), send("{tag} OK in\r\n"), receive("LIST"), send(std::string(600, '\x07') + "\r\n"),
        test::hang()},
       "Erreur lecture flux IMAP LIST : reponse illisible du serveur ("},
  };
  options_.connect.limits.inactivity = 30s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<test::ImapScriptStep> script = {send("* OK [CAPABILITY IMAP4rev1] ready\r\n")};
    script.insert(script.end(), c.after_greeting.begin(), c.after_greeting.end());
    serve(std::move(script));
    const std::string id = add_account();
    const auto started = std::chrono::steady_clock::now();
    auto answer = run_sync_now(*app_, *state_, id, std::nullopt, options_);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().code, "NETWORK");
    EXPECT_TRUE(answer.error().message_fr.starts_with(c.error)) << answer.error().message_fr;
    EXPECT_LT(answer.error().message_fr.size(), 300u) << answer.error().message_fr;
    EXPECT_EQ(answer.error().message_fr.find("\\x"), std::string::npos) << answer.error().message_fr;
    EXPECT_EQ(account(id).sync_status, "offline");
    (void)update_account_sync_status(state_->db(), id, "syncing", std::nullopt, std::nullopt);
    run(id, 0);
    EXPECT_EQ(account(id).sync_status, "offline");
    EXPECT_EQ(account(id).last_error_fr, answer.error().message_fr);
    (void)delete_account(state_->db(), id);
  }
}

// A trash the server refused, then serves again, with no new mail: while the inbox stays quiet, the
// task passes the inbox and the trash again within a retry interval, and the status clears. The
// refusal came either in a manual synchronisation before the task connected, then once more after
// its inbox pass, or in a manual synchronisation while the task idled in a round of 20 minutes, or
// late in a round, after its last look: that round's last slice is shorter than the interval (as the
// last of five slices is when each ends a few milliseconds late), and the look falls due in the next
// round, still one interval after the one before. On a server without IDLE the quiet polls add up to
// the interval; with IDLE the round is cut short by it. While the task idles, its looks read the
// messages only through the index of those kept as received, whatever the account's size.
TEST_F(AccountSyncScriptTest, AFailingFolderHealsWhileTheInboxStaysQuiet) {
  using Steps = std::vector<test::ImapScriptStep>;
  struct Case {
    const char* name;
    std::string capabilities;
    bool refused_while_idling;
    std::vector<Steps> before_retry;  // the first pass's SELECT, when it passed the trash; the waits
    std::vector<std::string> passes;  // the task's and the manual synchronisation's
    std::chrono::milliseconds interval = 100ms;
    std::chrono::milliseconds round = kIdleMaxWait;
    std::chrono::milliseconds refused_after = 300ms;  // after the task began to idle
    // Ten intervals leave a loaded machine its margin where the exact moment does not matter.
    std::chrono::milliseconds cleared_within = 1s;
  };
  const Steps select_inbox = {receive("SELECT \"INBOX\""),
                              send("* OK [UIDNEXT 5] ok\r\n{tag} OK [READ-WRITE] done\r\n")};
  const Steps two_polls = {receive("NOOP"), send("{tag} OK done\r\n"), receive("NOOP"),
                           send("{tag} OK done\r\n")};
  const Steps round = {receive("IDLE"), send("+ idling\r\n"), receive_any(), send("{tag} OK\r\n")};
  const std::vector<std::string> twice = {"inbox", "trash", "inbox", "trash"};
  const std::vector<Case> cases = {
      {"NOOP polls", "IMAP4rev1", false, {select_inbox, two_polls}, twice},
      {"an IDLE round", "IMAP4rev1 IDLE", false, {select_inbox, round}, twice},
      {"refused while idling",
       "IMAP4rev1 IDLE",
       true,
       {round},
       {"inbox", "inbox", "trash", "inbox", "trash"}},
      // Four looks, then the failure; the round ends half an interval later.
      {"refused late in a round",
       "IMAP4rev1 IDLE",
       true,
       {round, round},
       {"inbox", "inbox", "trash", "inbox", "trash"},
       1s,
       4500ms,
       4100ms,
       1200ms},
  };
  options_.noop_poll_interval = 50ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.retry_interval = c.interval;
    options_.idle_wait = c.round;
    std::vector<test::ImapScriptStep> script = {
        send(fmt::format("* OK [CAPABILITY {}] ready\r\n", c.capabilities)), receive("LOGIN"),
        send("{tag} OK in\r\n"), receive("LIST"),
        send("* LIST () \"/\" INBOX\r\n* LIST (\\Trash) \"/\" Trash\r\n{tag} OK done\r\n")};
    for (const Steps& steps : c.before_retry) script.insert(script.end(), steps.begin(), steps.end());
    script.insert(script.end(), select_inbox.begin(), select_inbox.end());
    for (auto step : {receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")}) script.push_back(step);
    serve(std::move(script));
    const std::string id = add_account();
    const auto trash = find_folder_by_role(state_->db(), id, "trash");
    ASSERT_TRUE(trash && *trash);
    const std::string refused = "Erreur IMAP UID FETCH : refus du serveur (NO) : Trash unavailable";
    if (!c.refused_while_idling) {
      ASSERT_TRUE(record_sync_error(state_->db(), (*trash)->id, id, refused));
    }
    app_ = std::make_unique<RecordingAppHandle>();
    std::stop_source stop;
    std::mutex mutex;
    std::vector<std::string> passed;  // guarded by mutex
    std::optional<std::chrono::steady_clock::time_point> healed_at, cleared_at;
    // The server refuses the trash once, then heals at once.
    options_.sync_folder = [&](ImapSession&, const MailDb& db, const std::filesystem::path&,
                               const AccountDto& account,
                               const FolderDto& folder) -> std::expected<FolderSyncOutcome, std::string> {
      const std::scoped_lock lock(mutex);
      passed.push_back(folder.special_use);
      if (folder.special_use == "trash" && !healed_at) {
        EXPECT_TRUE(record_sync_error(db, folder.id, account.id, refused));
        healed_at = std::chrono::steady_clock::now();
        return std::unexpected(refused);
      }
      EXPECT_TRUE(save_sync_cursor(db, folder.id, account.id, 7, 0, 0, std::nullopt));
      if (folder.special_use == "trash") {
        cleared_at = std::chrono::steady_clock::now();
        stop.request_stop();
      }
      return FolderSyncOutcome{};
    };
    // The manual synchronisation has a connection of its own, so a server of its own: the scripted one
    // serves one connection at a time.
    test::ImapScriptServer manual_server(
        {send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
         receive("LIST"), send("* LIST () \"/\" INBOX\r\n* LIST (\\Trash) \"/\" Trash\r\n{tag} OK done\r\n"),
         receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")},
        &certs_, true);
    std::jthread manual([&] {
      if (!c.refused_while_idling) return;
      const auto idling = [&] {
        const auto lines = server_->lines();
        return std::ranges::any_of(lines, [](const std::string& line) { return line.ends_with(" IDLE"); });
      };
      ASSERT_TRUE(test::eventually(true, idling, 5s));
      // Looks that find nothing waiting go by first, without a word to the server.
      {
        const TracedStatements looks(state_->db());
        std::this_thread::sleep_for(c.refused_after);
        expect_messages_read_through_kept_index(state_->db(), looks.texts());
      }
      ASSERT_TRUE(with_mail_db(state_->db(), [&](core::Connection& connection) {
        return execute(connection, "UPDATE accounts SET imap_port = ?1 WHERE id = ?2",
                       std::int64_t{manual_server.port()}, id);
      }));
      auto answer = run_sync_now(*app_, *state_, id, std::nullopt, options_);
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().message_fr, "Corbeille : " + refused);
    });
    std::jthread give_up([&] {
      if (wait_unless_stopped(10s, stop.get_token())) stop.request_stop();
    });
    run_account_sync(stop.get_token(), *state_, id, *app_, options_);
    manual.join();

    EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
    EXPECT_EQ(manual_server.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(passed, c.passes);
    const auto shown = [&](const std::string& text) {
      return std::ranges::any_of(app_->events(), [&](const auto& event) {
        return event.name == "mail:sync-status" && event.payload_json.find(text) != std::string::npos;
      });
    };
    EXPECT_TRUE(shown("Corbeille : " + refused));
    EXPECT_EQ(account(id).sync_status, "connected");
    EXPECT_EQ(account(id).last_error_fr, std::nullopt);
    ASSERT_TRUE(healed_at && cleared_at);
    // The retry comes at the next look, at most one interval after the failure was recorded.
    const auto cleared_after =
        std::chrono::duration_cast<std::chrono::milliseconds>(*cleared_at - *healed_at);
    EXPECT_LT(cleared_after, c.cleared_within);
    std::cout << c.name << ": status cleared " << cleared_after.count()
              << " ms after the server healed (retry interval " << options_.retry_interval.count()
              << " ms)\n";
    (void)delete_account(state_->db(), id);
  }
}

// A quiet IDLE round is renewed without a pass; one that reports new data brings a pass, and the
// next IDLE follows on the same connection.
TEST_F(AccountSyncScriptTest, QuietIdleRoundsAreRenewedAndReportsBringAPass) {
  serve({send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
         receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), receive("IDLE"),
         send("+ idling\r\n"), receive_any(), send("{tag} OK quiet\r\n"), receive("IDLE"),
         send("+ idling\r\n"), send("* 7 EXISTS\r\n"), receive_any(), send("{tag} OK news\r\n"),
         receive("LOGOUT"), send("* BYE\r\n{tag} OK bye\r\n")});
  const std::string id = add_account();
  std::stop_source stop;
  int passes = 0;
  options_.idle_wait = 200ms;  // stands for the 20 minutes of a real round
  options_.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                             const FolderDto&) {
    // The stop comes while the second pass runs: it takes effect right after it.
    if (++passes == 2) stop.request_stop();
    return FolderSyncOutcome{};
  };
  run_account_sync(stop.get_token(), *state_, id, *app_, options_);

  EXPECT_EQ(server_->mismatches(), std::vector<std::string>{});
  EXPECT_EQ(passes, 2);
  const auto lines = server_->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "DONE"), 2);
}

}  // namespace
}  // namespace zx::mail
