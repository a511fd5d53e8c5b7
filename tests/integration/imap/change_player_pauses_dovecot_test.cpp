// The player of an account's waiting changes on a real Dovecot behind a relay, when a try of it fails: a
// command the server took and never answered is given up at the answer limit and the changes behind it
// reach the server on a new session of their own, without a press; a store that cannot forget what the
// server took (a full disk) makes the player pause, not send the same changes again and again, and once
// it has room every change is on the server and nothing waits. The limits and pauses are the tests'
// (seconds, not minutes); the server is read with doveadm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/imap/mirror_jobs.hpp"
#include "mail/imap/sync_now.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/server_changes_waiting.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/full_disk.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;

constexpr std::string_view kPassword = "pw";
// Long enough for a few exchanges and pauses on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 60s;

std::string mail(std::string_view subject) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: {0}\r\nMessage-ID: <{0}@zerbanix.test>\r\n\r\nTexte.\r\n", subject);
}

// Subject -> "mailbox flags" of its one copy on the server, the flags the tests change in a fixed order.
using Places = std::map<std::string, std::string>;

class ChangePlayerPauses : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { test::FullDisk::install(); }  // before the fixture's database opens

  ChangePlayerPauses()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", std::string(kPassword)),
        relay_(server_.implicit_tls_port(), certs_),
        state_(test::open_test_mail_state(dir_.path() / "data")) {
    account_ =
        test::add_server_account(*state_, relay_.port(), "implicit_tls", std::string(kPassword), "alice");
    app_ = std::make_shared<RecordingAppHandle>([this](const std::string& line) {
      if (line.starts_with(R"({"event":"mail:sync-status")")) note_most_waiting();
    });
    options_.connect.ca_file = certs_.ca_file.string();
    options_.answer_limit = 2s;
    // A pause of a tenth of a second doubling to under half a second: a try every 0.4 s at most, and
    // enough of them that the player is still trying when the test gives the store room again.
    options_.pauses = {100ms, 400ms, 200};
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options_));
    dispatcher_ = std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }
  ~ChangePlayerPauses() override {
    test::FullDisk::free_space();
    dispatcher_.reset();
    state_.reset();  // its players end before the relay and the server go
  }

  AccountDto account() {
    auto found = get_account(state_->db(), account_);
    return found && *found ? **found : AccountDto{};
  }
  // The account's changes still in the journal, held or not.
  std::size_t in_journal() {
    auto waiting = waiting_server_changes(state_->db(), account_);
    return waiting ? waiting->size() : 9999;
  }
  void note_most_waiting() {
    const std::int64_t now = account().changes_waiting;
    for (std::int64_t seen = most_waiting_.load();
         now > seen && !most_waiting_.compare_exchange_weak(seen, now);) {
    }
  }

  std::string folder_id(std::string_view remote_name) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT id FROM folders WHERE account_id = ?1 AND remote_name = ?2",
          [](core::RowReader& row) { return row.text(0); }, account_, remote_name);
    });
    return found && *found ? **found : "<no folder " + std::string(remote_name) + ">";
  }

  void synchronise(std::optional<std::string_view> folder = std::nullopt) {
    AccountSyncOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    const auto folder_given = folder ? std::optional(folder_id(*folder)) : std::nullopt;
    auto done = run_sync_now(*app_, *state_, account_, folder_given, options);
    ASSERT_TRUE(done) << (done ? "" : done.error().message_fr);
  }

  void command(std::string_view name, std::string_view subject, std::string_view argument) {
    const std::string args = fmt::format(R"({{"message_ids":["{}"]{}}})",
                                         test::message_with_subject(state_->db(), subject), argument);
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, std::string(name), args);
    EXPECT_TRUE(answer.ok) << name << " " << args << " -> " << answer.value;
  }
  void read(std::string_view subject) { command("mail_mark_read", subject, R"(,"read":true)"); }
  void star(std::string_view subject) { command("mail_toggle_star", subject, R"(,"starred":true)"); }
  void move(std::string_view subject, std::string_view folder) {
    command("mail_move_messages", subject, fmt::format(R"(,"target_folder_id":"{}")", folder_id(folder)));
  }

  Places on_server() {
    Places out;
    for (const auto& m : nlohmann::json::parse(server_.fetch_json_everywhere("mailbox flags hdr.subject"))) {
      const std::string flags = m.value("flags", "");
      std::string place = m.value("mailbox", "");
      for (const char* flag : {"\\Seen", "\\Flagged"})
        if (flags.find(flag) != std::string::npos) place += std::string(" ") + flag;
      out[m.value("hdr.subject", "")] = place;
    }
    return out;
  }
  // Waits until each message of `expected` is as it says on the server; answers those that are not.
  Places astray_on_server(const Places& expected) {
    return test::eventually(
        Places{},
        [&] {
          Places seen = on_server();
          Places astray;
          for (const auto& [subject, place] : expected)
            if (seen[subject] != place) astray[subject] = seen[subject];
          return astray;
        },
        kLimit);
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  test::ImapCommandProxy relay_;
  std::shared_ptr<MailState> state_;
  std::string account_;
  std::atomic<std::int64_t> most_waiting_ = 0;  // the most changes counted waiting at a status told
  std::shared_ptr<RecordingAppHandle> app_;
  MirrorJobOptions options_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// The server takes a read and never answers it, the connection left open; a read, a move and a star are
// made behind it. The unanswered exchange is given up at the answer limit, the account counts what waits,
// and everything reaches the server on a new session without a press.
TEST_F(ChangePlayerPauses, AnUnansweredCommandHoldsTheLaterChangesBackOnlyUntilItsLimit) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Bloque", "Lu", "Range", "Etoile"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  relay_.set_fault("UID STORE", Fault::PassThenHold);
  read("Bloque");
  ASSERT_EQ(test::eventually(
                1, [&] { return relay_.answers_kept(); }, kLimit),
            1)
      << server_.log();
  relay_.set_fault("", Fault::None);
  read("Lu");
  move("Range", "Projets");
  star("Etoile");
  const Places expected = {{"Bloque", "INBOX \\Seen"},
                           {"Lu", "INBOX \\Seen"},
                           {"Range", "Projets"},
                           {"Etoile", "INBOX \\Flagged"}};
  EXPECT_EQ(astray_on_server(expected), Places{}) << server_.log();
  EXPECT_EQ(test::eventually(
                std::size_t{0}, [&] { return in_journal(); }, kLimit),
            0u);
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return account().changes_waiting; }, kLimit),
            0);
  EXPECT_GT(most_waiting_.load(), 0) << "the changes held back were never counted on the account";
}

// Six changes in two folders wait while the server is out of reach; the disk fills, the server comes back
// and the account signs in. The first change reaches the server and the journal cannot forget it: the
// player pauses instead of sending the changes again, and once the disk has room every change is on the
// server and nothing waits, without a press.
TEST_F(ChangePlayerPauses, AStoreThatCannotForgetPausesThePlayerInsteadOfSendingAgain) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Boite 1", "Boite 2", "Boite 3"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  for (const char* subject : {"Projet 1", "Projet 2", "Projet 3"})
    ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  synchronise();
  synchronise("Projets");
  relay_.set_down(true);
  read("Boite 1");
  read("Projet 1");
  star("Boite 2");
  star("Projet 2");
  read("Boite 3");
  star("Projet 3");
  ASSERT_EQ(test::eventually(
                std::int64_t{6}, [&] { return account().changes_waiting; }, kLimit),
            6);

  test::FullDisk::fill();
  relay_.set_down(false);
  const int lines_before = relay_.lines_passed();
  replay_server_changes(app_, *state_, account_, options_);  // as the account's task once signed in
  ASSERT_EQ(astray_on_server({{"Boite 1", "INBOX \\Seen"}}), Places{}) << server_.log();
  // How often the player sends is seen over a span: ten of its longest pauses.
  std::this_thread::sleep_for(10 * options_.pauses.longest);
  EXPECT_LE(relay_.lines_passed() - lines_before, 24) << "commands sent while the store could not forget";

  test::FullDisk::free_space();
  const Places expected = {{"Boite 1", "INBOX \\Seen"},       {"Boite 2", "INBOX \\Flagged"},
                           {"Boite 3", "INBOX \\Seen"},       {"Projet 1", "Projets \\Seen"},
                           {"Projet 2", "Projets \\Flagged"}, {"Projet 3", "Projets \\Flagged"}};
  EXPECT_EQ(astray_on_server(expected), Places{}) << server_.log();
  EXPECT_EQ(test::eventually(
                std::size_t{0}, [&] { return in_journal(); }, kLimit),
            0u);
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return account().changes_waiting; }, kLimit),
            0);
}

}  // namespace
}  // namespace zx::mail
