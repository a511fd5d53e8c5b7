// The account's own task against a mailbox server whose faults are switched on for a while and then
// off: a fault of the server never turns mail into a record kept as received, and a message the server
// refuses alone for longer than the rule's span is kept as received, then replaced in place once the
// server hands it over.
//
// The task's back-off waits run ten times faster than the real clock, so a fault held 1 s or 6 s here
// sees the passes of one held 10 s or 60 s (2, 4, 8, 16, 32 s apart). The rule's span is cut to 2 s:
// a fault of the whole server mistaken for a message's own would then keep messages within the hold.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <iostream>
#include <thread>

#include "mail/imap/account_sync.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/mail_db.hpp"
#include "support/eventually.hpp"
#include "support/imap_mailbox_server.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

std::string mail_text(std::uint32_t n, std::size_t body_bytes = 40) {
  std::string body;
  while (body.size() < body_bytes) body += fmt::format("Ligne {} du message {}.\r\n", body.size(), n);
  return fmt::format(
      "From: Ana <ana@zerbanix.test>\r\nTo: moi@zerbanix.test\r\nSubject: Message {}\r\n"
      "Message-ID: <m{}@zerbanix.test>\r\n\r\n{}",
      n, n, body);
}

// Ten messages, the first of 1.6 MB, as in the mailbox the fault was first seen in.
std::vector<std::string> ten_messages() {
  std::vector<std::string> messages = {mail_text(1, 1'600'000)};
  for (std::uint32_t n = 2; n <= 10; ++n) messages.push_back(mail_text(n));
  return messages;
}

class SyncFaultsTest : public ::testing::Test {
 protected:
  SyncFaultsTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        state_(test::open_test_mail_state(dir_.path() / "data")) {
    options_.connect.ca_file = certs_.ca_file.string();
    options_.connect.limits.inactivity = 5s;
    options_.keep_as_received.after = 2s;
    options_.wait = [](std::chrono::milliseconds delay, std::stop_token stop) {
      return wait_unless_stopped(delay / 10, std::move(stop));
    };
  }

  void start_task(const test::ImapMailboxServer& server) {
    account_id_ = test::add_server_account(*state_, server.port(), "implicit_tls", "pw");
    task_ = std::jthread([this](std::stop_token stop) {
      run_account_sync(std::move(stop), *state_, account_id_, *app_, options_);
    });
  }

  std::int64_t count(std::string_view where) {
    auto n = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(c, fmt::format("SELECT COUNT(*) FROM messages WHERE {}", where),
                       [](core::RowReader& row) { return row.integer(0); });
    });
    return n && *n ? **n : -1;
  }
  std::string text(const std::string& sql) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(c, sql, [](core::RowReader& row) { return row.text(0); });
    });
    return found && *found ? **found : "";
  }
  void exec_ok(const std::string& sql) {
    EXPECT_TRUE(with_mail_db(state_->db(), [&](core::Connection& c) { return execute(c, sql); }));
  }
  std::int64_t whole() { return count("body_fetched = 1 AND subject <> ''"); }
  std::int64_t kept() { return count("body_fetched = 0"); }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::shared_ptr<MailState> state_;
  std::unique_ptr<RecordingAppHandle> app_ = std::make_unique<RecordingAppHandle>();
  AccountSyncOptions options_;
  std::string account_id_;
  std::jthread task_;  // declared last: stopped and joined first
};

TEST_F(SyncFaultsTest, AFaultOfTheServerNeverKeepsAMessageAsReceived) {
  struct Case {
    const char* name;
    test::FetchFault fault;
  };
  const std::vector<Case> faults = {
      {"a drop in the middle of a literal", test::FetchFault::DropInLiteral},
      {"NO to every fetch", test::FetchFault::RefuseAll},
      {"bodies left out", test::FetchFault::LeaveOutBodies},
  };
  for (const Case& c : faults) {
    for (const auto hold : {1s, 6s}) {
      SCOPED_TRACE(fmt::format("{}, held {} s", c.name, hold.count() * 10));
      test::ImapMailboxServer server(certs_, ten_messages());
      server.set_fault(c.fault);
      start_task(server);
      std::this_thread::sleep_for(hold);
      EXPECT_EQ(kept(), 0);
      server.set_fault(test::FetchFault::None);
      EXPECT_EQ(test::eventually<std::int64_t>(
                    10, [&] { return whole(); }, 20s),
                10);
      EXPECT_EQ(kept(), 0);
      EXPECT_EQ(test::eventually<std::string>(
                    "connected", [&] { return (*get_account(state_->db(), account_id_))->sync_status; }, 10s),
                "connected");
      std::cout << c.name << ", held " << hold.count() * 10 << " s: " << whole() << " of 10 stored whole\n";
      task_ = {};
      (void)delete_account(state_->db(), account_id_);
    }
  }
}

// One message the server refuses alone for longer than the rule's span, while it serves the others: it
// is kept as received and the mail behind it arrives. Once the server hands it over, the next pass of
// the inbox (brought by new mail) replaces it in place: the same row, thread and flags the user set
// meanwhile, and it is not announced as new mail.
TEST_F(SyncFaultsTest, AMessageRefusedAloneIsKeptThenReplacedInPlace) {
  test::ImapMailboxServer server(certs_,
                                 {mail_text(1), mail_text(2), mail_text(3), mail_text(4), mail_text(5)});
  server.refuse_message(3);
  start_task(server);
  ASSERT_EQ(test::eventually<std::int64_t>(
                1, [&] { return kept(); }, 20s),
            1);
  EXPECT_EQ(test::eventually<std::int64_t>(
                4, [&] { return whole(); }, 10s),
            4);
  EXPECT_EQ(count("imap_uid = 3 AND subject = ''"), 1);
  const std::string row = text("SELECT id || ' ' || thread_id FROM messages WHERE imap_uid = 3");
  exec_ok("UPDATE messages SET is_starred = 1 WHERE imap_uid = 3");

  server.refuse_message(std::nullopt);
  server.deliver(mail_text(6));
  EXPECT_EQ(test::eventually<std::int64_t>(
                6, [&] { return whole(); }, 20s),
            6);
  EXPECT_EQ(kept(), 0);
  EXPECT_EQ(count("imap_uid = 3"), 1);
  EXPECT_EQ(text("SELECT id || ' ' || thread_id || ' ' || is_starred || ' ' || subject FROM messages "
                 "WHERE imap_uid = 3"),
            row + " 1 Message 3");
  const std::string id = row.substr(0, row.find(' '));
  // The announcement follows the store, so it may come a moment after the row.
  const auto announcements = [&] {
    std::vector<std::string> payloads;
    for (const auto& event : app_->events())
      if (event.name == "mail:new-messages") payloads.push_back(event.payload_json);
    return payloads;
  };
  EXPECT_TRUE(test::eventually(
      true, [&] { return !announcements().empty(); }, 5s));
  for (const std::string& payload : announcements())
    EXPECT_EQ(payload.find(id), std::string::npos) << payload;
}

}  // namespace
}  // namespace zx::mail
