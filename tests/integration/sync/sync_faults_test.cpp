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

#include <algorithm>
#include <iostream>
#include <set>
#include <thread>

#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/sync/account_sync.hpp"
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
      "Date: Thu, 01 Jan 2026 09:59:00 +0000\r\nMessage-ID: <m{}@zerbanix.test>\r\n\r\n{}",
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
  std::vector<std::string> announcements() const {
    std::vector<std::string> payloads;
    for (const auto& event : app_->events())
      if (event.name == "mail:new-messages") payloads.push_back(event.payload_json);
    return payloads;
  }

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
    // The fault starts once the ten are stored, after another client expunged the tenth, and an
    // eleventh message comes: the one stored before it is gone, the older ones are refused.
    bool after_an_expunge = false;
  };
  const std::vector<Case> faults = {
      {"a drop in the middle of a literal", test::FetchFault::DropInLiteral},
      {"NO to every fetch", test::FetchFault::RefuseAll},
      {"bodies left out", test::FetchFault::LeaveOutBodies},
      {"NO to every message, the newest stored one expunged", test::FetchFault::RefuseEachMessage, true},
  };
  for (const Case& c : faults) {
    for (const auto hold : {1s, 6s}) {
      SCOPED_TRACE(fmt::format("{}, held {} s", c.name, hold.count() * 10));
      test::ImapMailboxServer server(certs_, ten_messages());
      if (!c.after_an_expunge) server.set_fault(c.fault);
      start_task(server);
      if (c.after_an_expunge) {
        ASSERT_EQ(test::eventually<std::int64_t>(
                      10, [&] { return whole(); }, 20s),
                  10);
        server.expunge(10);
        server.set_fault(c.fault);
        server.deliver(mail_text(11));
      }
      std::this_thread::sleep_for(hold);
      EXPECT_EQ(kept(), 0);
      server.set_fault(test::FetchFault::None);
      // The expunged tenth stays stored here: the task's passes only bring new mail.
      const std::int64_t stored = c.after_an_expunge ? 11 : 10;
      // The task tries again at the end of its back-off, which the fault held may have taken to its longest.
      constexpr auto kBackAgain = kLongestBackOff + 20s;
      EXPECT_EQ(test::eventually<std::int64_t>(
                    stored, [&] { return whole(); }, kBackAgain),
                stored);
      EXPECT_EQ(kept(), 0);
      EXPECT_EQ(test::eventually<std::string>(
                    "connected", [&] { return (*get_account(state_->db(), account_id_))->sync_status; },
                    kBackAgain),
                "connected");
      std::cout << c.name << ", held " << hold.count() * 10 << " s: " << whole() << " of " << stored
                << " stored whole\n";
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
  server.refuse_messages({3});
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

  server.refuse_messages({});
  server.deliver(mail_text(6));
  EXPECT_EQ(test::eventually<std::int64_t>(
                6, [&] { return whole(); }, 20s),
            6);
  EXPECT_EQ(kept(), 0);
  EXPECT_EQ(count("imap_uid = 3"), 1);
  const std::string id = row.substr(0, row.find(' '));
  EXPECT_EQ(text("SELECT id || ' ' || is_starred || ' ' || subject FROM messages WHERE imap_uid = 3"),
            id + " 1 Message 3");
  // The announcement follows the store, so it may come a moment after the row. The passes that kept
  // the message and stored the mail behind it announced nothing: that mail waited on the server when
  // the account first connected. The one that replaced it announces only message 6.
  EXPECT_TRUE(test::eventually(
      true, [&] { return announcements().size() == 1; }, 5s));
  const std::string healing = announcements().back();
  EXPECT_EQ(healing.find(id), std::string::npos) << healing;
  EXPECT_NE(healing.find(text("SELECT id FROM messages WHERE imap_uid = 6")), std::string::npos) << healing;
}

// Messages the server refuses on their own, whatever their neighbours: one amid others, two in a row,
// the only message of a quiet folder, the only new one after the user deleted the newest stored one.
// Each is kept as received once its refusals span the rule's time, the mail after it is stored and
// announced, and once the server hands them over, with no new mail and no manual synchronisation, the
// task's own retry replaces them in place with every field of the whole message.
TEST_F(SyncFaultsTest, RefusedMessagesNeverHoldTheFolderAndHealOnTheirOwn) {
  struct Case {
    const char* name;
    std::uint32_t before;                // messages served before the refusals start
    std::set<std::uint32_t> refused;     // arriving after those, with the mail up to `last`
    std::uint32_t last;                  // the last message before the later mail
    std::optional<std::uint32_t> erase;  // deleted by the user, here and on the server, first
  };
  const std::vector<Case> cases = {
      {"one refused", 0, {3}, 10, std::nullopt},
      {"two in a row", 0, {3, 4}, 10, std::nullopt},
      {"eleven in a row", 2, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}, 14, std::nullopt},
      {"an only message", 0, {1}, 1, std::nullopt},
      {"an only new message", 5, {6}, 6, 5},
  };
  options_.retry_interval = 1s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    app_ = std::make_unique<RecordingAppHandle>();
    std::vector<std::string> first;
    for (std::uint32_t n = 1; n <= c.before; ++n) first.push_back(mail_text(n));
    test::ImapMailboxServer server(certs_, first);
    start_task(server);
    ASSERT_EQ(test::eventually<std::string>(
                  "connected", [&] { return (*get_account(state_->db(), account_id_))->sync_status; }, 10s),
              "connected");
    ASSERT_EQ(test::eventually<std::int64_t>(
                  c.before, [&] { return whole(); }, 10s),
              c.before);
    // The mail below comes after the connection's first pass, which announces nothing: the account is
    // "connected" as soon as it logs in, and an empty inbox is "stored" before that pass even begins.
    ASSERT_TRUE(test::eventually(
        true,
        [&] {
          return std::ranges::any_of(app_->events(),
                                     [](const auto& e) { return e.name == "mail:folder-counts"; });
        },
        10s));
    if (c.erase) {
      exec_ok(fmt::format("DELETE FROM messages WHERE imap_uid = {}", *c.erase));
      server.expunge(*c.erase);
    }
    server.refuse_messages(c.refused);
    const auto refused_at = std::chrono::steady_clock::now();
    for (std::uint32_t n = c.before + 1; n <= c.last; ++n) server.deliver(mail_text(n));
    std::this_thread::sleep_for(400ms);  // stands for two minutes beside the rule's ten
    server.deliver(mail_text(c.last + 1));
    const auto seconds_since_refused = [&] {
      return std::chrono::duration<double>(std::chrono::steady_clock::now() - refused_at).count();
    };

    const auto kept_count = static_cast<std::int64_t>(c.refused.size());
    ASSERT_EQ(test::eventually<std::int64_t>(
                  kept_count, [&] { return kept(); }, 20s),
              kept_count);
    const double kept_after = seconds_since_refused();
    const std::string later = fmt::format("imap_uid = {} AND body_fetched = 1", c.last + 1);
    ASSERT_EQ(test::eventually<std::int64_t>(
                  1, [&] { return count(later); }, 10s),
              1);
    const double later_after = seconds_since_refused();
    const auto announced = [&](std::uint32_t uid) {
      const std::string id = text(fmt::format("SELECT id FROM messages WHERE imap_uid = {}", uid));
      return test::eventually(
          true,
          [&] {
            return std::ranges::any_of(announcements(),
                                       [&](const std::string& p) { return p.find(id) != p.npos; });
          },
          5s);
    };
    EXPECT_TRUE(announced(c.last + 1));
    // The mail stored whole right before the refusal, by the pass that then failed, is announced too.
    if (const std::uint32_t before_refusal = *c.refused.begin() - 1; before_refusal > c.before) {
      EXPECT_TRUE(announced(before_refusal));
    }
    const std::int64_t stored = c.last + 1 - (c.erase ? 1 : 0);
    EXPECT_EQ(whole(), stored - kept_count);
    std::cout << c.name << ": kept " << kept_after << " s, later mail stored " << later_after
              << " s after the refusal (rule's span 2 s)\n";

    server.refuse_messages({});
    EXPECT_EQ(test::eventually<std::int64_t>(
                  0, [&] { return kept(); }, 10s),
              0);
    EXPECT_EQ(whole(), stored);
    for (const std::uint32_t uid : c.refused) {
      EXPECT_EQ(text(fmt::format("SELECT message_id_hdr || ' ' || sent_at || ' ' || received_at || ' ' || "
                                 "subject FROM messages WHERE imap_uid = {}",
                                 uid)),
                fmt::format("<m{}@zerbanix.test> 1767261540 1767261600 Message {}", uid, uid));
    }
    task_ = {};
    (void)delete_account(state_->db(), account_id_);
  }
}

}  // namespace
}  // namespace zx::mail
