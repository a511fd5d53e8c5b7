// The message commands with their real mirror jobs against a real Dovecot: what the server holds once
// the jobs are done (flags, where the messages are), and how many connections a burst opens.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <thread>

#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/sync/folder_sync.hpp"
#include "support/command_call.hpp"
#include "support/counting_tcp_proxy.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/message_store_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using core::ConnectionSecurity;
using Flags = std::map<std::uint32_t, std::vector<std::string>>;  // UID -> flags, sorted

std::string message(int n) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: Message {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\nTexte.\r\n", n,
      n);
}

class MirrorJobsDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    certs_ =
        new test::TestCertificates(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_->path()));
    server_ = new test::DovecotServer(*certs_, "me", "pw");
  }
  static void TearDownTestSuite() {
    delete server_;
    delete certs_;
    delete dir_;
  }

  // An account on the server (through `port` when given), and commands whose jobs trust the test CA.
  void open_account(std::uint16_t port = 0) {
    account_id = test::add_server_account(*state, port ? port : server_->implicit_tls_port(), "implicit_tls",
                                          "pw", "me");
    MirrorJobOptions options;
    options.connect.ca_file = certs_->ca_file.string();
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options));
    dispatcher = std::make_unique<Dispatcher>(state, app, std::move(bodies));
  }

  static ImapSession connect() {
    ImapConnectOptions options;
    options.ca_file = certs_->ca_file.string();
    auto session = imap_connect("localhost", server_->implicit_tls_port(), ConnectionSecurity::ImplicitTls,
                                PasswordLogin{"me", core::SecretString("pw")}, options);
    EXPECT_TRUE(session) << session.error().message;
    return std::move(*session);
  }

  // A mailbox on the server with `count` messages (UIDs 1..count), known to the store as a folder
  // with a message "<mailbox>-<uid>" for each; answers the folder's id.
  std::string mailbox_with_messages(const std::string& mailbox, int count, std::string role = "custom") {
    std::uint32_t uid_validity = 0;  // the rows name their messages as the server's folder does
    {
      ImapSession session = connect();
      EXPECT_TRUE(session.create(mailbox, kImapCommandLimit));
      auto selected = session.select(mailbox, kImapCommandLimit);
      if (selected) uid_validity = selected->uid_validity.value_or(0);
      imap_logout(std::move(session));
    }
    for (int n = 1; n <= count; ++n) EXPECT_TRUE(server_->deliver(message(n), mailbox)) << server_->log();
    auto folder = upsert_folder(state->db(), account_id, mailbox, mailbox, "/", role, "[]");
    EXPECT_TRUE(folder) << folder.error();
    for (int n = 1; n <= count; ++n) {
      ParsedMessage m = test::MessageStore::message(account_id, folder->id, static_cast<std::uint32_t>(n));
      m.id = fmt::format("{}-{}", mailbox, n);
      m.uid_validity = uid_validity;
      EXPECT_TRUE(upsert_synced_message(state->db(), m));
    }
    return folder->id;
  }

  static void create_mailboxes(std::initializer_list<const char*> names) {
    ImapSession session = connect();
    for (const char* name : names) (void)session.create(name, kImapCommandLimit);
    imap_logout(std::move(session));
  }

  static Flags flags_in(const std::string& mailbox) {
    Flags out;
    ImapSession session = connect();
    if (!session.select(mailbox, kImapCommandLimit)) return out;
    auto pending = session.issue_uid_fetch("1:*", "(UID FLAGS)", kImapCommandLimit);
    if (!pending) return out;
    auto fetches = session.read_fetches(std::move(*pending));
    if (!fetches) return out;
    for (const ImapFetch& f : *fetches) {
      auto flags = f.flags.value_or(std::vector<std::string>{});
      std::erase_if(flags, [](const std::string& flag) { return flag == "\\Recent"; });
      std::sort(flags.begin(), flags.end());
      out[f.uid.value_or(0)] = flags;
    }
    imap_logout(std::move(session));
    return out;
  }

  // Messages per mailbox; -1 for a mailbox that does not exist.
  static std::map<std::string, int> counts(const std::vector<std::string>& mailboxes) {
    std::map<std::string, int> out;
    ImapSession session = connect();
    for (const auto& mailbox : mailboxes) {
      auto selected = session.select(mailbox, kImapCommandLimit);
      out[mailbox] = selected ? static_cast<int>(selected->exists) : -1;
    }
    imap_logout(std::move(session));
    return out;
  }

  // Asks `read` until it answers `expected` (the jobs run in the background), for at most `limit`: a
  // loaded machine takes seconds over each job's TLS login, a job left waiting takes for ever.
  template <class T, class Read>
  static T eventually(const T& expected, Read read, std::chrono::milliseconds limit = 120s) {
    return test::eventually(expected, read, limit, 100ms);
  }

  void ok(std::string name, std::string args) {
    test::JsonAnswer answer = test::call_command_json(*dispatcher, name, args);
    EXPECT_TRUE(answer.ok && answer.value == nlohmann::json({{"ok", true}}))
        << name << " " << args << " -> " << answer.value;
  }

  static test::TempDir* dir_;
  static test::TestCertificates* certs_;
  static test::DovecotServer* server_;

  test::TempDir data;
  std::shared_ptr<MailState> state = test::open_test_mail_state(data.path());
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::string account_id;
  std::unique_ptr<Dispatcher> dispatcher;
};

test::TempDir* MirrorJobsDovecot::dir_ = nullptr;
test::TestCertificates* MirrorJobsDovecot::certs_ = nullptr;
test::DovecotServer* MirrorJobsDovecot::server_ = nullptr;

TEST_F(MirrorJobsDovecot, ReadAndStarFlagsReachTheServer) {
  open_account();
  mailbox_with_messages("Lecture", 3);
  ok("mail_mark_read", R"({"message_ids":["Lecture-1","Lecture-2","Lecture-3"],"read":true})");
  ok("mail_mark_read", R"({"message_ids":["Lecture-3"],"read":false})");
  ok("mail_toggle_star", R"({"message_ids":["Lecture-2","Lecture-3"],"starred":true})");
  ok("mail_toggle_star", R"({"message_ids":["Lecture-3"],"starred":false})");
  const Flags expected = {{1, {"\\Seen"}}, {2, {"\\Flagged", "\\Seen"}}, {3, {}}};
  EXPECT_EQ(eventually(expected, [] { return flags_in("Lecture"); }), expected) << server_->log();
}

TEST_F(MirrorJobsDovecot, MovesDeletesArchiveAndSpamReachTheServer) {
  create_mailboxes({"Junk", "Trash"});
  open_account();
  mailbox_with_messages("Tri", 6);
  const std::string projets = mailbox_with_messages("Projets", 0);
  ok("mail_move_messages", R"({"message_ids":["Tri-1"],"target_folder_id":")" + projets + R"("})");
  ok("mail_delete_messages", R"({"message_ids":["Tri-2"],"permanent":true})");
  ok("mail_delete_messages", R"({"message_ids":["Tri-3"]})");
  // The account's archive folder exists only locally until the first archive creates it.
  ok("mail_archive_messages", R"({"message_ids":["Tri-4","Tri-5"]})");
  ok("mail_mark_spam", R"({"message_ids":["Tri-6"],"is_spam":true})");
  const std::map<std::string, int> expected = {
      {"Tri", 0}, {"Projets", 1}, {"Trash", 1}, {"Junk", 1}, {"Archive", 2}};
  EXPECT_EQ(eventually(expected,
                       [] {
                         return counts({"Tri", "Projets", "Trash", "Junk", "Archive"});
                       }),
            expected)
      << server_->log();
}

TEST_F(MirrorJobsDovecot, SpamGoesIntoAJunkFolderThatExistedOnlyLocally) {
  open_account();
  mailbox_with_messages("Courrier", 1);
  // The account's junk folder has a name the server has never heard of.
  ASSERT_TRUE(with_mail_db(state->db(), [](core::Connection& c) {
    return execute(c, "UPDATE folders SET remote_name = 'Pourriel' WHERE special_use = 'junk'");
  }));
  ok("mail_mark_spam", R"({"message_ids":["Courrier-1"],"is_spam":true})");
  const std::map<std::string, int> expected = {{"Courrier", 0}, {"Pourriel", 1}};
  EXPECT_EQ(eventually(expected,
                       [] {
                         return counts({"Courrier", "Pourriel"});
                       }),
            expected)
      << server_->log();
}

// A message without a Message-ID, synchronised, moved, then its new folder synchronised: one row.
TEST_F(MirrorJobsDovecot, AMovedMessageWithoutMessageIdComesBackOnce) {
  open_account();
  const std::string source = mailbox_with_messages("SansId", 0);
  const std::string target = mailbox_with_messages("Classement", 0);
  ASSERT_TRUE(
      server_->deliver("From: a@zerbanix.test\r\nSubject: Sans identifiant\r\n"
                       "Date: Mon, 7 Dec 2026 10:00:00 +0000\r\n\r\nTexte.\r\n",
                       "SansId"))
      << server_->log();
  const auto sync = [&](const std::string& folder_id) {
    ImapSession session = connect();
    auto outcome =
        sync_folder(session, state->db(), state->blobs_dir(), *get_account(state->db(), account_id).value(),
                    *get_folder(state->db(), folder_id).value());
    EXPECT_TRUE(outcome) << outcome.error().text;
    imap_logout(std::move(session));
  };
  const auto rows_in = [&](const std::string& folder_id) {
    auto listed = with_mail_db(state->db(), [&](core::Connection& c) {
      return query_rows(
          c, "SELECT id FROM messages WHERE folder_id = ?1", [](core::RowReader& r) { return r.text(0); },
          folder_id);
    });
    return listed ? *listed : std::vector<std::string>{};
  };
  sync(source);
  const std::vector<std::string> moved = rows_in(source);
  ASSERT_EQ(moved.size(), 1u);
  ok("mail_move_messages",
     R"({"message_ids":[")" + moved[0] + R"("],"target_folder_id":")" + target + R"("})");
  const std::map<std::string, int> expected = {{"SansId", 0}, {"Classement", 1}};
  ASSERT_EQ(eventually(expected, [] { return counts({"SansId", "Classement"}); }), expected);
  sync(target);
  EXPECT_EQ(rows_in(target), moved);
}

TEST_F(MirrorJobsDovecot, ABurstOfFiftyCommandsIsSentOnOneSessionInTheOrderOfTheCommands) {
  test::CountingTcpProxy proxy(server_->implicit_tls_port());
  open_account(proxy.port());
  for (int f = 1; f <= 5; ++f) mailbox_with_messages(fmt::format("Rafale{}", f), 2);
  // Ten messages, each starred, unstarred and starred again...: the last command of each wins only
  // when the changes of one folder reach the server in the order of the commands.
  for (int i = 0; i < 50; ++i) {
    const int k = i % 10;
    ok("mail_toggle_star", fmt::format(R"({{"message_ids":["Rafale{}-{}"],"starred":{}}})", k / 2 + 1,
                                       k % 2 + 1, (i / 10) % 2 == 0 ? "true" : "false"));
  }
  const Flags starred = {{1, {"\\Flagged"}}, {2, {"\\Flagged"}}};
  for (int f = 1; f <= 5; ++f) {
    const std::string mailbox = fmt::format("Rafale{}", f);
    EXPECT_EQ(eventually(
                  starred, [&] { return flags_in(mailbox); }, 120s),
              starred)
        << mailbox;
  }
  // The session logs out once nothing more comes. A machine so loaded that the burst paused longer than
  // the session waits may sign in again: a few, never one a command.
  EXPECT_EQ(eventually(
                0, [&] { return proxy.open(); }, 120s),
            0);
  EXPECT_LE(proxy.total(), 3);
}

}  // namespace
}  // namespace zx::mail
