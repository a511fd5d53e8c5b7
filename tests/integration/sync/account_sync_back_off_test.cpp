// The account task's wait between connections: it grows while the connections bring nothing, and
// starts again from its first step once one brings mail, moves the inbox on or served a while, so
// that a server that serves between lost connections hands over the rest of its mail within seconds.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail/imap/imap_connect.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/imap_script_server.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::receive;
using test::send;
using Waits = std::vector<std::chrono::milliseconds>;

// What an inbox pass did before its connection went; `EndedWell`: the pass itself ended well, and the
// connection went before the folder waiting for the server to heal was passed again.
enum class BeforeTheLoss { Nothing, StoredMail, PassedAMessage, EndedWell };

class AccountSyncBackOffTest : public ::testing::Test {
 protected:
  AccountSyncBackOffTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        state_(test::open_test_mail_state(dir_.path() / "data")) {
    options_.connect.ca_file = certs_.ca_file.string();
    options_.connect.limits.inactivity = 5s;
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  std::shared_ptr<MailState> state_;
  RecordingAppHandle app_;
  AccountSyncOptions options_;
};

// Every connection logs in and lists the folders, then its inbox pass loses the connection, having
// done what the case says. The waits that follow, on a virtual clock: doubling while the passes bring
// nothing (also when the inbox pass itself ended well, having brought nothing), back to 2 s after one that
// stored mail or passed a message.
TEST_F(AccountSyncBackOffTest, TheWaitStartsAgainAfterAPassThatMovedOn) {
  using enum BeforeTheLoss;
  struct Case {
    const char* name;
    std::vector<BeforeTheLoss> passes;
    Waits waits;
  };
  const std::vector<Case> cases = {
      {"nothing each time", {Nothing, Nothing, Nothing, Nothing, Nothing}, {2s, 4s, 8s, 16s, 32s}},
      {"mail each time", {StoredMail, StoredMail, StoredMail, StoredMail}, {2s, 2s, 2s, 2s}},
      {"mail, then nothing", {StoredMail, Nothing, Nothing, PassedAMessage, Nothing}, {2s, 4s, 8s, 2s, 4s}},
      {"an inbox pass ending well, then a folder's lost",
       {EndedWell, EndedWell, EndedWell, EndedWell},
       {2s, 4s, 8s, 16s}},
  };
  const test::ImapScriptServer server(
      {send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
       receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), test::close_connection()},
      &certs_, true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = test::add_server_account(*state_, server.port(), "implicit_tls", "pw");
    auto junk = find_folder_by_role(state_->db(), id, "junk");
    ASSERT_TRUE(junk && *junk);
    ASSERT_TRUE(record_sync_error(state_->db(), (*junk)->id, id, "Erreur IMAP SELECT"));
    std::size_t passes = 0;
    options_.sync_folder =
        [&](ImapSession& session, const MailDb& db, const std::filesystem::path&, const AccountDto& account,
            const FolderDto& inbox) -> std::expected<FolderSyncOutcome, FolderSyncFailure> {
      EXPECT_FALSE(session.noop(5s));  // the server has gone
      const std::uint32_t uid = static_cast<std::uint32_t>(++passes);
      switch (c.passes.at(passes - 1)) {
        case StoredMail:
          return std::unexpected(
              FolderSyncFailure("Connexion perdue", {{fmt::format("m{}", uid)}, "", "", false, {uid}}));
        case PassedAMessage:
          EXPECT_TRUE(save_sync_cursor(db, inbox.id, account.id, 7, uid, 0, std::nullopt));
          return std::unexpected(FolderSyncFailure("Connexion perdue"));
        case Nothing:
          return std::unexpected(FolderSyncFailure("Connexion perdue"));
        case EndedWell:
          break;
      }
      return FolderSyncOutcome{};
    };
    std::stop_source stop;
    test::VirtualClock clock(c.passes.size() - 1, stop);
    options_.wait = clock.wait();
    run_account_sync(stop.get_token(), *state_, id, app_, options_);
    EXPECT_EQ(passes, c.passes.size());
    EXPECT_EQ(clock.waits(), c.waits);
    (void)delete_account(state_->db(), id);
  }
}

// A server that lets no IDLE last: it ends each one as soon as it is asked, in one of the ways below.
// The connections bring nothing, so each waits longer than the one before, up to the minute a server
// out of reach waits; one whose pass brings mail starts the wait again from 2 s. A connection that
// served before it went (its IDLE held, standing here for the half minute after which a network
// drops it, or its NOOP answered) is followed by the first wait each time, though it brought nothing.
TEST_F(AccountSyncBackOffTest, AConnectionLostInIdleWaitsLongerEachTimeUnlessItServed) {
  struct Case {
    const char* name;
    std::vector<test::ImapScriptStep> idle;
    // How long a connection must hold its inbox to have served: a time no exchange of the script takes,
    // however busy the machine, where a connection must not serve by holding it.
    std::chrono::milliseconds served_for;
    bool brings_mail;
    std::uint32_t passes;
    Waits waits;
  };
  const Waits growing = {2s, 4s, 8s, 16s, 32s, 60s, 60s};
  const auto closed = test::close_connection();
  const std::vector<Case> cases = {
      {"BYE as it begins",
       {receive("IDLE"), send("+ idling\r\n* BYE Au revoir\r\n"), closed},
       1h,
       false,
       7,
       growing},
      {"closed as it begins", {receive("IDLE"), send("+ idling\r\n"), closed}, 1h, false, 7, growing},
      {"closed when asked", {receive("IDLE"), closed}, 1h, false, 7, growing},
      {"BYE as it begins, mail each time",
       {receive("IDLE"), send("+ idling\r\n* BYE Au revoir\r\n"), closed},
       1h,
       true,
       3,
       {2s, 2s, 2s}},
      // The silence outlasts `served_for` whatever the machine's speed: the inbox was current before it.
      {"held, then closed",
       {receive("IDLE"), send("+ idling\r\n"), test::silence(2s), closed},
       1s,
       false,
       3,
       {2s, 2s, 2s}},
      {"refused, polled, then closed",
       {receive("IDLE"), send("{tag} NO not now\r\n"), receive("NOOP"), send("{tag} OK done\r\n"),
        receive("NOOP"), closed},
       1h,
       false,
       2,
       {60s, 60s, 2s, 60s, 60s, 2s}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    options_.served_for = c.served_for;
    std::vector<test::ImapScriptStep> script = {send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"),
                                                receive("LOGIN"), send("{tag} OK in\r\n"), receive("LIST"),
                                                send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n")};
    script.insert(script.end(), c.idle.begin(), c.idle.end());
    const test::ImapScriptServer server(std::move(script), &certs_, true);
    const std::string id = test::add_server_account(*state_, server.port(), "implicit_tls", "pw");
    std::uint32_t passes = 0;
    options_.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                               const FolderDto&) {
      ++passes;
      if (!c.brings_mail) return FolderSyncOutcome{};
      return FolderSyncOutcome{{fmt::format("m{}", passes)}, "Bob", "Encore", false, {passes}};
    };
    std::stop_source stop;
    test::VirtualClock clock(c.waits.size() - 1, stop);
    options_.wait = clock.wait();
    run_account_sync(stop.get_token(), *state_, id, app_, options_);
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(passes, c.passes);
    EXPECT_EQ(clock.waits(), c.waits);
    (void)delete_account(state_->db(), id);
  }
}

// A Sent copy filed on another connection (account_status.hpp) ends the task's back-off only when it
// was filed since the session was lost: one filed while the session served says nothing of a server gone
// since, and the wait after that loss is the first step whole. One filed during the wait ends it at once;
// the wait after the next loss is whole again. Each connection signs in, passes its inbox and loses its
// IDLE as it begins; the waits run on a virtual clock that tells whether each was cut short.
TEST_F(AccountSyncBackOffTest, OnlyACopyFiledSinceTheSessionWasLostEndsTheWait) {
  enum class Filed { Never, WhileServing, DuringTheFirstWait };
  struct Case {
    const char* name;
    Filed filed;
    std::vector<bool> cut_short;  // each wait's, in turn
  };
  const Case cases[] = {
      {"no copy", Filed::Never, {false, false}},
      {"a copy filed while the session served", Filed::WhileServing, {false, false}},
      {"a copy filed during the wait", Filed::DuringTheFirstWait, {true, false}},
  };
  const test::ImapScriptServer server(
      {send("* OK [CAPABILITY IMAP4rev1 IDLE] ready\r\n"), receive("LOGIN"), send("{tag} OK in\r\n"),
       receive("LIST"), send("* LIST () \"/\" INBOX\r\n{tag} OK done\r\n"), receive("IDLE"),
       send("+ idling\r\n"), test::close_connection()},
      &certs_, true);
  options_.served_for = 1h;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = test::add_server_account(*state_, server.port(), "implicit_tls", "pw");
    options_.sync_folder = [&](ImapSession&, const MailDb&, const std::filesystem::path&, const AccountDto&,
                               const FolderDto&) {
      if (c.filed == Filed::WhileServing) tell_server_answered(*state_, id);
      return FolderSyncOutcome{};
    };
    std::stop_source stop;
    std::vector<bool> cut_short;
    options_.wait = [&](std::chrono::milliseconds, std::stop_token wait_stop) {
      if (c.filed == Filed::DuringTheFirstWait && cut_short.empty()) tell_server_answered(*state_, id);
      cut_short.push_back(wait_stop.stop_requested());
      if (cut_short.size() == c.cut_short.size()) stop.request_stop();
      return !wait_stop.stop_requested();
    };
    run_account_sync(stop.get_token(), *state_, id, app_, options_);
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    EXPECT_EQ(cut_short, c.cut_short);
    (void)delete_account(state_->db(), id);
  }
}

std::string mail_from(std::string_view sender, std::string_view subject) {
  return fmt::format(
      "From: <{}>\r\nTo: alice@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\n"
      "Texte.\r\n",
      sender, subject, subject);
}

// The task on the real clock against Dovecot behind a relay that cuts chosen commands.
class AccountSyncBackOffDovecotTest : public AccountSyncBackOffTest {
 protected:
  AccountSyncBackOffDovecotTest()
      : server_(certs_, "alice", "pw"),
        proxy_(server_.implicit_tls_port(), certs_),
        id_(test::add_server_account(*state_, proxy_.port(), "implicit_tls", "pw", "alice")) {}

  void start_task() {
    task_ =
        std::jthread([this](std::stop_token stop) { run_account_sync(stop, *state_, id_, app_, options_); });
  }

  // The subjects the window lists in the folder, in UID order.
  std::string listed(const std::string& folder_id) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c,
          fmt::format("SELECT COALESCE(group_concat(subject, ','), '') FROM (SELECT subject FROM messages "
                      "WHERE folder_id = '{}' ORDER BY imap_uid)",
                      folder_id),
          [](core::RowReader& row) { return row.text(0); });
    });
    return found && *found ? **found : "<unreadable>";
  }

  std::string inbox_id() {
    auto inbox = find_folder_by_role(state_->db(), id_, "inbox");
    return inbox && *inbox ? (*inbox)->id : std::string();
  }

  bool lists(const std::string& folder_id, std::string_view subject) {
    return listed(folder_id).find(subject) != std::string::npos;
  }

  test::DovecotServer server_;
  test::ImapCommandProxy proxy_;
  std::string id_;
  std::jthread task_;  // stopped and joined first
};

// A hundred messages come while the connection is down; a rule files three of them into
// "Clients/Ana", and each of their moves is cut twice. The passes between the cuts store mail, so each
// reconnection comes after the first step of the back-off: the last message is listed within seconds
// of the last cut, not after a minute's wait, and the three end filed.
TEST_F(AccountSyncBackOffDovecotTest, MovesCutAmongAHundredHoldNoMailBack) {
  {
    ImapConnectOptions direct;
    direct.ca_file = certs_.ca_file.string();
    auto setup = imap_connect("localhost", server_.implicit_tls_port(), core::ConnectionSecurity::ImplicitTls,
                              PasswordLogin{"alice", core::SecretString("pw")}, direct);
    ASSERT_TRUE(setup && setup->create("Clients/Ana", kImapCommandLimit));
  }
  const FolderDto ana = *upsert_folder(state_->db(), id_, "Clients/Ana", "Ana", "/", "custom", "[]");
  ASSERT_TRUE(upsert_rule(state_->db(), std::nullopt, id_, "Ana", 1, true, "all",
                          {{"from_email", "contains", "ana@"}}, {{"move_folder", ana.id}}, false));
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
  start_task();
  ASSERT_EQ(test::eventually(
                true, [&] { return lists(inbox_id(), "Avant"); }, 30s),
            true);

  proxy_.set_fault("UID MOVE", test::ImapCommandProxy::Fault::Cut, 2);
  proxy_.set_down(true);
  for (int n = 1; n <= 100; ++n) {
    const bool ana_writes = n == 25 || n == 50 || n == 75;
    server_.deliver_to_inbox_maildir(
        mail_from(ana_writes ? "ana@zerbanix.test" : "bob@zerbanix.test", fmt::format("M{}", n)));
  }
  proxy_.set_down(false);

  ASSERT_EQ(test::eventually(
                6, [&] { return proxy_.faults_met(); }, 300s, 5ms),
            6);
  EXPECT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "M100"); }, 15s))
      << "the last message is not listed within 15 s of the last cut";

  // Filed as their moves come due again, in any order.
  const auto filed = [&] {
    return std::ranges::count_if(std::array{"M25", "M50", "M75"},
                                 [&](std::string_view subject) { return lists(ana.id, subject); });
  };
  EXPECT_EQ(test::eventually(std::ptrdiff_t{3}, filed, 60s), 3);
  EXPECT_FALSE(lists(inbox_id(), "M25") || lists(inbox_id(), "M50") || lists(inbox_id(), "M75"));
  EXPECT_EQ(proxy_.faults_met(), 6);
  EXPECT_EQ(test::eventually(
                std::optional<std::string>(), [&] { return sync_problems_text(state_->db(), id_); }, 10s),
            std::nullopt);
}

// A server whose IDLE is cut four times as it is asked, then lets it last: the waits between the
// connections grow, ten times faster here (the first connection's pass brought mail, so the first
// wait is the shortest), and mail that comes once the server is healthy is listed.
TEST_F(AccountSyncBackOffDovecotTest, IdleCutAtOnceWaitsLongerEachTimeThenMailComes) {
  std::mutex mutex;
  Waits waits;  // guarded by mutex
  options_.wait = [&](std::chrono::milliseconds delay, std::stop_token stop) {
    {
      const std::scoped_lock lock(mutex);
      waits.push_back(delay);
    }
    return wait_unless_stopped(delay / 10, std::move(stop));
  };
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
  proxy_.set_fault("IDLE", test::ImapCommandProxy::Fault::Cut, 4);
  start_task();
  ASSERT_EQ(test::eventually(
                4, [&] { return proxy_.faults_met(); }, 120s),
            4);
  ASSERT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "Avant"); }, 30s));
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Apres")));
  EXPECT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "Apres"); }, 60s));
  const std::scoped_lock lock(mutex);
  EXPECT_EQ(waits, (Waits{2s, 4s, 8s, 16s}));
}

// A network that drops the connection each time it has served a while (half a minute; 1 s here),
// with no mail in between: each cut is followed by the first wait, not by one that grows to a minute,
// so mail that comes just after a cut is listed within seconds. The waits run ten times faster.
TEST_F(AccountSyncBackOffDovecotTest, ACutAfterTheConnectionServedIsFollowedByTheFirstWait) {
  std::mutex mutex;
  Waits waits;  // guarded by mutex
  const auto waits_seen = [&] {
    const std::scoped_lock lock(mutex);
    return waits;
  };
  options_.served_for = 1s;
  options_.wait = [&](std::chrono::milliseconds delay, std::stop_token stop) {
    {
      const std::scoped_lock lock(mutex);
      waits.push_back(delay);
    }
    return wait_unless_stopped(delay / 10, std::move(stop));
  };
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
  start_task();
  ASSERT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "Avant"); }, 30s));
  for (int cut = 1; cut <= 4; ++cut) {
    // Its inbox current, the connection waits on it and serves for longer than `served_for`.
    ASSERT_TRUE(test::eventually(
        true, [&] { return proxy_.idles_passed() >= cut; }, 30s));
    std::this_thread::sleep_for(2s);
    proxy_.set_down(true);
    proxy_.set_down(false);
  }
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Apres")));
  EXPECT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "Apres"); }, 30s));
  EXPECT_EQ(waits_seen(), (Waits{2s, 2s, 2s, 2s}));
}

// The ordinary paths beside it, with the waits ten times faster: the server goes away for a moment or
// for 120 s (12 s here) while mail comes; the mail is listed within the longest wait (6 s here) of
// its coming back, with room for a busy machine, and mail that comes once it is healthy is listed
// too. An account that waits on its inbox sends nothing meanwhile.
TEST_F(AccountSyncBackOffDovecotTest, AfterAnOutageMailComesWithinTheLongestWait) {
  options_.wait = [](std::chrono::milliseconds delay, std::stop_token stop) {
    return wait_unless_stopped(delay / 10, std::move(stop));
  };
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Avant")));
  start_task();
  ASSERT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "Avant"); }, 30s));
  const auto sends_nothing_while_idle = [&] {
    std::this_thread::sleep_for(500ms);  // the IDLE the pass ends with
    const int before = proxy_.lines_passed();
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(proxy_.lines_passed(), before);
  };
  sends_nothing_while_idle();

  struct Outage {
    const char* name;
    std::chrono::milliseconds lasting;
  };
  for (const Outage& outage : {Outage{"a moment", 300ms}, Outage{"120 s", 12s}}) {
    SCOPED_TRACE(outage.name);
    const std::string during = fmt::format("Pendant {}", outage.name);
    proxy_.set_down(true);
    ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", during)));
    std::this_thread::sleep_for(outage.lasting);
    proxy_.set_down(false);
    EXPECT_TRUE(test::eventually(
        true, [&] { return lists(inbox_id(), during); }, 6s + 10s));
    const std::string after = fmt::format("Apres {}", outage.name);
    ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", after)));
    EXPECT_TRUE(test::eventually(
        true, [&] { return lists(inbox_id(), after); }, 30s));
    sends_nothing_while_idle();
  }
}

// The server refuses the password: the task waits a quarter of an hour after it, the account
// "reauth_required". The server then goes away and "Synchroniser" finds it out of reach: the account
// reads "offline", which is tried again within the reconnection's wait. The server comes back taking
// the password (its file rewritten): the mail is listed without another press, within that wait, while
// the quarter of an hour here never ends. The reconnection's waits run ten times faster.
TEST_F(AccountSyncBackOffDovecotTest, SynchroniserInAnOutageAfterARefusalBringsTheMailOnceTheServerIsBack) {
  struct KeptWaits {
    std::mutex mutex;
    Waits delays;  // guarded by mutex
  };
  const auto waits = std::make_shared<KeptWaits>();
  options_.wait = [waits](std::chrono::milliseconds delay, std::stop_token stop) {
    {
      const std::scoped_lock lock(waits->mutex);
      waits->delays.push_back(delay);
    }
    if (delay > kLongestBackOff) return wait_unless_stopped(std::chrono::hours(1), std::move(stop));
    return wait_unless_stopped(delay / 10, std::move(stop));
  };
  const auto waits_seen = [waits] {
    const std::scoped_lock lock(waits->mutex);
    return waits->delays;
  };
  const auto status = [&] {
    auto account = get_account(state_->db(), id_);
    return account && *account ? (*account)->sync_status : std::string("<none>");
  };
  server_.set_password("nouveau mot de passe");
  state_->set_account_task(account_sync_task(options_));
  const auto app = std::make_shared<RecordingAppHandle>();
  state_->start_account_worker(app, id_);
  ASSERT_EQ(test::eventually(Waits{kRefusedSignInWait}, waits_seen, 30s), Waits{kRefusedSignInWait})
      << server_.log();
  EXPECT_EQ(status(), "reauth_required");

  proxy_.set_down(true);
  const StartTaskAgain start_again = [&](const std::string& account_id) {
    state_->start_account_worker(app, account_id);
  };
  EXPECT_FALSE(run_sync_now(*app, *state_, std::nullopt, std::nullopt, options_, start_again));
  EXPECT_EQ(status(), "offline");

  server_.set_password("pw");
  ASSERT_TRUE(server_.deliver(mail_from("bob@zerbanix.test", "Apres la panne")));
  proxy_.set_down(false);
  EXPECT_TRUE(test::eventually(
      true, [&] { return lists(inbox_id(), "Apres la panne"); }, 30s))
      << server_.log();
  EXPECT_EQ(status(), "connected");
  const Waits seen = waits_seen();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_TRUE(std::all_of(seen.begin() + 1, seen.end(), [](auto delay) { return delay <= kLongestBackOff; }));
  state_->stop_account_worker(id_);
}

}  // namespace
}  // namespace zx::mail
