// The account task on a real Dovecot behind a relay that can be taken down or cut a chosen command: what
// a pass stores without announcing it (mail that came while the connection was down) reaches the pages
// as "mail:messages-changed", announced mail as "mail:new-messages" alone, and a pass that changed
// nothing sends neither; a rule's move cut twice is filed by a later pass the task makes of its own.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/sync/account_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;

std::string mail_from(std::string_view sender, std::string_view subject) {
  return fmt::format(
      "From: <{}>\r\nTo: alice@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\n"
      "Texte.\r\n",
      sender, subject, subject);
}

class AccountSyncReconnectionTest : public ::testing::Test {
 protected:
  AccountSyncReconnectionTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", "pw"),
        proxy_(server_.implicit_tls_port(), certs_),
        state_(test::open_test_mail_state(dir_.path() / "data")),
        id_(test::add_server_account(*state_, proxy_.port(), "implicit_tls", "pw", "alice")) {
    options_.connect.ca_file = certs_.ca_file.string();
    options_.connect.limits.inactivity = 5s;
    // The back-offs run ten times faster; a rule's move waits on the real clock.
    options_.wait = [](std::chrono::milliseconds delay, std::stop_token stop) {
      return wait_unless_stopped(delay / 10, std::move(stop));
    };
  }

  void start_task() {
    task_ =
        std::jthread([this](std::stop_token stop) { run_account_sync(stop, *state_, id_, app_, options_); });
  }

  // A session of its own on the server, not through the relay.
  ImapSession direct_session() {
    ImapConnectOptions options;
    options.ca_file = certs_.ca_file.string();
    auto session =
        imap_connect("localhost", server_.implicit_tls_port(), core::ConnectionSecurity::ImplicitTls,
                     PasswordLogin{"alice", core::SecretString("pw")}, options);
    if (!session) throw std::runtime_error(session.error().message);
    return std::move(*session);
  }

  // What reached the pages that tells them to read their lists again, in order: the two list events
  // and the notifications.
  std::vector<std::string> list_news(std::size_t from = 0) const {
    std::vector<std::string> news;
    const std::vector<std::string> lines = app_.lines();
    for (std::size_t i = from; i < lines.size(); ++i) {
      for (const char* name : {"mail:messages-changed", "mail:new-messages", "notification"}) {
        if (lines[i].find(fmt::format("\"{}\"", name)) != std::string::npos) news.emplace_back(name);
      }
    }
    return news;
  }

  std::size_t folder_counts_since(std::size_t from) const {
    const std::vector<std::string> lines = app_.lines();
    return static_cast<std::size_t>(std::count_if(
        lines.begin() + static_cast<std::ptrdiff_t>(from), lines.end(),
        [](const std::string& line) { return line.find("\"mail:folder-counts\"") != std::string::npos; }));
  }

  std::string listed(std::string_view role_or_id, bool by_role = true) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      const std::string folder =
          by_role ? fmt::format("(SELECT id FROM folders WHERE account_id = '{}' AND special_use = '{}')",
                                id_, role_or_id)
                  : fmt::format("'{}'", role_or_id);
      return query_row(
          c,
          fmt::format("SELECT COALESCE(group_concat(subject, ','), '') FROM (SELECT subject FROM messages "
                      "WHERE folder_id = {} ORDER BY imap_uid)",
                      folder),
          [](core::RowReader& row) { return row.text(0); });
    });
    return found && *found ? **found : "<unreadable>";
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  test::ImapCommandProxy proxy_;
  std::shared_ptr<MailState> state_;
  std::string id_;
  RecordingAppHandle app_;
  AccountSyncOptions options_;
  std::jthread task_;  // stopped and joined first
};

// Each step's pass, once its folder counts are sent: what it told the pages about their lists.
TEST_F(AccountSyncReconnectionTest, OnlyAPassThatChangedTheListsTellsThemAndOnlyOnce) {
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
  struct Step {
    std::string name;
    std::function<void()> act;
    std::string stored;  // the inbox once the step's pass is done
    std::vector<std::string> news;
  };
  const std::vector<Step> steps = {
      {"the first pass", [&] { start_task(); }, "Avant", {"mail:messages-changed"}},
      {"mail while the connection is down",
       [&] {
         proxy_.set_down(true);
         ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Pendant")));
         std::this_thread::sleep_for(300ms);
         proxy_.set_down(false);
       },
       "Avant,Pendant",
       {"mail:messages-changed"}},
      {"mail while connected",
       [&] { ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Apres"))); },
       "Avant,Pendant,Apres",
       {"mail:new-messages", "notification"}},
      {"a flag set by another client",
       [&] {
         ImapSession other = direct_session();
         ASSERT_TRUE(other.select("INBOX", kImapCommandLimit));
         const std::uint32_t first[] = {1};
         ASSERT_TRUE(store_flags(other, first, kFlagStarred));
       },
       "Avant,Pendant,Apres",
       {}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t from = app_.lines().size();
    step.act();
    EXPECT_EQ(test::eventually(
                  step.stored, [&] { return listed("inbox"); }, 30s),
              step.stored);
    EXPECT_GE(test::eventually(
                  std::size_t{1}, [&] { return folder_counts_since(from); }, 30s),
              1u);
    std::this_thread::sleep_for(300ms);  // anything the pass still sends
    EXPECT_EQ(list_news(from), step.news);
  }
}

// A rule files Ana's mail into "Clients/Ana"; its first two moves are cut, a third would go through.
// The mail after it is listed before the move is filed, and the task files it at a pass of its own,
// without new mail or a manual synchronisation; nothing stays told.
TEST_F(AccountSyncReconnectionTest, ARuleMoveCutTwiceIsFiledByALaterPass) {
  {
    ImapSession setup = direct_session();
    ASSERT_TRUE(setup.create("Clients/Ana", kImapCommandLimit));
  }
  const FolderDto ana = *upsert_folder(state_->db(), id_, "Clients/Ana", "Ana", "/", "custom", "[]");
  ASSERT_TRUE(upsert_rule(state_->db(), std::nullopt, id_, "Ana", 1, true, "all",
                          {{"from_email", "contains", "ana@"}}, {{"move_folder", ana.id}}, false));
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
  proxy_.set_fault("UID MOVE", Fault::Cut);
  start_task();
  ASSERT_EQ(test::eventually(
                std::string("Avant"), [&] { return listed("inbox"); }, 30s),
            "Avant");

  ASSERT_TRUE(server_.deliver(mail_from("ana@zerbanix.test", "Ana")));
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Un")));
  ASSERT_EQ(test::eventually(
                2, [&] { return proxy_.faults_met(); }, 30s),
            2);
  proxy_.set_fault("", Fault::None);
  EXPECT_EQ(test::eventually(
                std::string("Avant,Ana,Un"), [&] { return listed("inbox"); }, 30s),
            "Avant,Ana,Un");
  EXPECT_EQ(listed(ana.id, false), "");

  EXPECT_EQ(test::eventually(
                std::string("Ana"), [&] { return listed(ana.id, false); }, 30s),
            "Ana");
  EXPECT_EQ(listed("inbox"), "Avant,Un");
  EXPECT_EQ(proxy_.faults_met(), 2);
  EXPECT_EQ(test::eventually(
                std::optional<std::string>(), [&] { return sync_problems_text(state_->db(), id_); }, 10s),
            std::nullopt);
}

}  // namespace
}  // namespace zx::mail
