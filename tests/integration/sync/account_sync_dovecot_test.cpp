// The account task on a real Dovecot: mail delivered while it idles is announced at once, and a stop
// ends it while it idles. The figures are printed for the record; the bounds only catch a task that
// waits for its IDLE time-out instead.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <mutex>
#include <thread>

#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/message_views.hpp"
#include "mail/sync/account_sync.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Stands in for the folder pass: selects the inbox as the pass does and reports one new message
// from the second pass on.
FolderSyncFn selecting_pass(std::atomic<int>& passes) {
  return [&passes](ImapSession& session, const MailDb&, const std::filesystem::path&, const AccountDto&,
                   const FolderDto& folder) -> std::expected<FolderSyncOutcome, std::string> {
    if (!session.select(folder.remote_name, kImapCommandLimit)) return std::unexpected("SELECT");
    const bool first = ++passes == 1;
    return FolderSyncOutcome{{"m-" + std::to_string(passes.load())}, "Alice", "Bonjour", first, {1}};
  };
}

// One Dovecot user "alice" with her account stored in a fresh state.
class AccountSyncDovecotTest : public ::testing::Test {
 protected:
  AccountSyncDovecotTest()
      : certs(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir.path())),
        server(certs, "alice", "pw"),
        state(test::open_test_mail_state(dir.path() / "data")),
        id(test::add_server_account(*state, server.implicit_tls_port(), "implicit_tls", "pw", "alice")) {}

  test::TempDir dir;
  test::TestCertificates certs;
  test::DovecotServer server;
  std::shared_ptr<MailState> state;
  std::string id;
};

TEST_F(AccountSyncDovecotTest, AnnouncesMailDeliveredDuringIdleAndStopsWhileIdling) {
  std::promise<void> first_pass, notified;
  std::atomic<int> counts{0};
  RecordingAppHandle app([&](const std::string& line) {
    if (line.find("mail:folder-counts") != std::string::npos && ++counts == 1) first_pass.set_value();
    if (line.find("\"notification\"") != std::string::npos) notified.set_value();
  });
  std::atomic<int> passes{0};
  AccountSyncOptions options;
  options.connect.ca_file = certs.ca_file.string();
  options.sync_folder = selecting_pass(passes);

  std::stop_source stop;
  std::jthread task([&] { run_account_sync(stop.get_token(), *state, id, app, options); });
  ASSERT_EQ(first_pass.get_future().wait_for(30s), std::future_status::ready) << server.log();
  std::this_thread::sleep_for(300ms);  // the first IDLE round is under way

  auto announced = notified.get_future();
  ASSERT_TRUE(server.deliver("From: alice@zerbanix.test\r\nSubject: Bonjour\r\n\r\nTexte.\r\n"));
  const auto delivered = Clock::now();
  ASSERT_EQ(announced.wait_for(30s), std::future_status::ready) << server.log();
  const auto to_announce = Clock::now() - delivered;

  std::this_thread::sleep_for(300ms);  // idling again
  const auto stopping = Clock::now();
  stop.request_stop();
  task.join();
  const auto to_stop = Clock::now() - stopping;

  std::cout << "[ figures  ] delivery to notification "
            << std::chrono::duration_cast<std::chrono::milliseconds>(to_announce).count()
            << " ms, stop while idling "
            << std::chrono::duration_cast<std::chrono::milliseconds>(to_stop).count() << " ms\n";
  EXPECT_LT(to_announce, 10s);
  EXPECT_LT(to_stop, 10s);
  EXPECT_EQ(passes.load(), 2);
  EXPECT_EQ((*get_account(state->db(), id))->sync_status, "connected");
  const auto events = app.events();
  ASSERT_GE(events.size(), 6u);
  EXPECT_EQ(events[3].name, "mail:messages-changed");  // the first pass's mail, not announced
  EXPECT_EQ(events[4].name, "mail:new-messages");
}

// The task as start-up installs it, with the real folder pass: the delivered message is in the store
// when "mail:new-messages" names it.
TEST_F(AccountSyncDovecotTest, StoresDeliveredMailThroughTheRealFolderPassAndAnnouncesIt) {
  std::promise<void> first_pass, announced;
  std::atomic<int> counts{0};
  std::atomic<bool> announced_once{false};
  RecordingAppHandle app([&](const std::string& line) {
    if (line.find("mail:folder-counts") != std::string::npos && ++counts == 1) first_pass.set_value();
    if (line.find("mail:new-messages") != std::string::npos && !announced_once.exchange(true))
      announced.set_value();
  });
  AccountSyncOptions options;
  options.connect.ca_file = certs.ca_file.string();

  std::stop_source stop;
  std::jthread task([&] { run_account_sync(stop.get_token(), *state, id, app, options); });
  ASSERT_EQ(first_pass.get_future().wait_for(30s), std::future_status::ready) << server.log();
  std::this_thread::sleep_for(300ms);  // idling

  auto new_messages = announced.get_future();
  ASSERT_TRUE(server.deliver("From: Alice <alice@zerbanix.test>\r\nSubject: Facture 42\r\n\r\nTexte.\r\n"));
  const auto delivered = Clock::now();
  ASSERT_EQ(new_messages.wait_for(30s), std::future_status::ready) << server.log();
  std::cout << "[ figures  ] delivery to stored and announced (real pass) "
            << std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - delivered).count()
            << " ms\n";
  stop.request_stop();
  task.join();

  auto inbox = list_messages_view(state->db(), "account", id, std::nullopt, "all", 10, 0);
  ASSERT_TRUE(inbox) << inbox.error();
  ASSERT_EQ(inbox->items.size(), 1u);
  EXPECT_EQ(inbox->items[0].subject, "Facture 42");
  EXPECT_EQ(inbox->items[0].from_name, "Alice");
  std::string payload;
  for (const auto& event : app.events())
    if (event.name == "mail:new-messages") payload = event.payload_json;
  EXPECT_NE(payload.find("\"count\":1"), std::string::npos) << payload;
  EXPECT_NE(payload.find(inbox->items[0].id), std::string::npos) << payload;
}

// A new account's first pass: when its "mail:folder-counts" comes, the counts the pages then read are
// those of the mail just stored, for the inbox and for the account.
TEST_F(AccountSyncDovecotTest, CountsAreCurrentWhenTheFirstPassReportsThem) {
  for (const char* subject : {"Un", "Deux", "Trois"}) {
    ASSERT_TRUE(
        server.deliver(std::string("From: bob@zerbanix.test\r\nSubject: ") + subject + "\r\n\r\nTexte.\r\n"));
  }
  std::promise<std::pair<std::int64_t, std::int64_t>> first_counts;
  std::atomic<bool> reported{false};
  RecordingAppHandle app([&](const std::string& line) {
    if (line.find("mail:folder-counts") == std::string::npos || reported.exchange(true)) return;
    auto inbox = find_folder_by_role(state->db(), id, "inbox");
    auto account = get_account(state->db(), id);
    first_counts.set_value(
        {inbox && *inbox ? (*inbox)->unread_count : -1, account && *account ? (*account)->unread_count : -1});
  });
  AccountSyncOptions options;
  options.connect.ca_file = certs.ca_file.string();
  std::stop_source stop;
  std::jthread task([&] { run_account_sync(stop.get_token(), *state, id, app, options); });
  auto counts = first_counts.get_future();
  ASSERT_EQ(counts.wait_for(30s), std::future_status::ready) << server.log();
  stop.request_stop();
  task.join();
  EXPECT_EQ(counts.get(), (std::pair<std::int64_t, std::int64_t>{3, 3}));
}

// A password Dovecot refuses, as the user adds the account: it reads "reauth_required" and its task
// waits a quarter of an hour before it sends the password again. Removed and added again with the right
// password, the account signs in at once and its mail is listed.
TEST_F(AccountSyncDovecotTest, AWrongPasswordWaitsForTheUserAndTheAccountAddedAgainBringsItsMail) {
  ASSERT_TRUE(delete_account(state->db(), id));  // the user adds it below
  ASSERT_TRUE(server.deliver("From: bob@zerbanix.test\r\nSubject: Bienvenue\r\n\r\nTexte.\r\n"));
  struct KeptWaits {
    std::mutex mutex;
    std::vector<std::chrono::milliseconds> delays;  // guarded by mutex
  };
  const auto waits = std::make_shared<KeptWaits>();
  AccountSyncOptions options;
  options.connect.ca_file = certs.ca_file.string();
  options.wait = [waits](std::chrono::milliseconds delay, std::stop_token stop) {
    {
      const std::scoped_lock lock(waits->mutex);
      waits->delays.push_back(delay);
    }
    return wait_unless_stopped(std::chrono::hours(1), std::move(stop));  // until the account goes
  };
  state->set_account_task(account_sync_task(options));
  const auto app = std::make_shared<RecordingAppHandle>();
  Dispatcher dispatcher(state, app);
  const auto add = [&](std::string_view password) {
    return test::call_command_json(
        dispatcher, "mail_add_account",
        fmt::format(R"({{"email":"alice@zerbanix.test","username":"alice","password":"{}",)"
                    R"("imap_host":"localhost","imap_port":{},"imap_security":"implicit_tls",)"
                    R"("smtp_host":"localhost","smtp_port":1,"smtp_security":"implicit_tls"}})",
                    password, server.implicit_tls_port()));
  };
  const auto status = [&](const std::string& account_id) {
    auto account = get_account(state->db(), account_id);
    return account && *account ? (*account)->sync_status : std::string("<none>");
  };

  const auto wrong = add("faux");
  ASSERT_TRUE(wrong.ok) << wrong.value;
  const std::string wrong_id = wrong.value["id"];
  const auto waits_seen = [&] {
    const std::scoped_lock lock(waits->mutex);
    return waits->delays;
  };
  ASSERT_EQ(test::eventually(
                std::size_t{1}, [&] { return waits_seen().size(); }, 60s),
            1u)
      << server.log();
  EXPECT_EQ(waits_seen().front(), kRefusedSignInWait);
  EXPECT_EQ(status(wrong_id), "reauth_required");

  ASSERT_TRUE(test::call_command_json(dispatcher, "mail_remove_account",
                                      fmt::format(R"({{"account_id":"{}"}})", wrong_id))
                  .ok);
  const auto right = add("pw");
  ASSERT_TRUE(right.ok) << right.value;
  const std::string right_id = right.value["id"];
  const auto stored = [&] {
    auto count = with_mail_db(state->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT count(*) FROM messages WHERE account_id = ?1",
          [](core::RowReader& row) { return row.integer(0); }, right_id);
    });
    return count && *count ? **count : std::int64_t{-1};
  };
  EXPECT_EQ(test::eventually(std::int64_t{1}, stored, 60s), 1) << server.log();
  EXPECT_EQ(status(right_id), "connected");
}

}  // namespace
}  // namespace zx::mail
