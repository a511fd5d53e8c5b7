// An account on a Dovecot that keeps every folder below INBOX (namespace "INBOX.", delimiter "."), as
// many hosting servers do: its folders for each role are the server's, and deleting, junk, archive and a
// new folder reach the server. The server is read with doveadm, not with the client under test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "mail/changes/mirror_jobs.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/folders.hpp"
#include "mail/sync/folder_commands.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kUser = "me@zerbanix.ch";
constexpr std::string_view kPassword = "s3cret";

std::string mail(std::string_view subject) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: {0}\r\nMessage-ID: <{0}@zerbanix.test>\r\n\r\nTexte.\r\n", subject);
}

class FolderCommandsBelowInbox : public ::testing::Test {
 protected:
  FolderCommandsBelowInbox()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, std::string(kUser), std::string(kPassword), test::DovecotLayout::BelowInbox),
        state_(test::open_test_mail_state(dir_.path() / "data")),
        account_(test::add_server_account(*state_, server_.implicit_tls_port(), "implicit_tls",
                                          std::string(kPassword), std::string(kUser))) {
    network_.connect.ca_file = certs_.ca_file.string();
    MirrorJobOptions options;
    options.connect = network_.connect;
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options));
    dispatcher_ = std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }

  void sync() {
    AccountSyncOptions options;
    options.connect = network_.connect;
    ASSERT_TRUE(run_sync_now(*app_, *state_, account_, std::nullopt, options)) << server_.log();
  }

  // Role -> remote name of every stored folder of the account (a role held twice shows twice).
  std::multimap<std::string, std::string> stored_folders() {
    std::multimap<std::string, std::string> out;
    for (const FolderDto& folder : list_folders(state_->db(), account_).value_or(std::vector<FolderDto>{}))
      out.emplace(folder.special_use, folder.remote_name);
    return out;
  }

  std::string message_id(std::string_view subject) {
    return test::message_with_subject(state_->db(), subject);
  }

  void ok(std::string name, std::string args) {
    test::JsonAnswer answer = test::call_command_json(*dispatcher_, name, args);
    EXPECT_TRUE(answer.ok && answer.value == nlohmann::json({{"ok", true}}))
        << name << " " << args << " -> " << answer.value;
  }

  // Mailbox -> the subjects the server holds there.
  std::map<std::string, std::vector<std::string>> server_subjects(const std::vector<std::string>& mailboxes) {
    std::map<std::string, std::vector<std::string>> out;
    for (const std::string& mailbox : mailboxes) out[mailbox] = server_.subjects(mailbox);
    return out;
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  std::shared_ptr<MailState> state_;
  std::string account_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  FolderCommandNetwork network_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// One folder per role, the server's; the archive it lacks goes where the server keeps folders. A
// "Corbeille" the user makes later beside the server's Trash, holding mail, stays a folder of the user's.
TEST_F(FolderCommandsBelowInbox, TheFirstSynchronisationTakesTheServersFolderForEachRole) {
  sync();
  std::multimap<std::string, std::string> expected = {{"inbox", "INBOX"},     {"drafts", "INBOX.Drafts"},
                                                      {"sent", "INBOX.Sent"}, {"archive", "INBOX.Archive"},
                                                      {"junk", "INBOX.Junk"}, {"trash", "INBOX.Trash"}};
  EXPECT_EQ(stored_folders(), expected);
  sync();  // and nothing changes on the next pass
  EXPECT_EQ(stored_folders(), expected);

  ASSERT_TRUE(create_folder(*app_, *state_, {account_, "Corbeille", std::nullopt}, network_));
  ASSERT_TRUE(server_.deliver(mail("Garde"), "INBOX.Corbeille")) << server_.log();
  sync();
  expected.emplace("custom", "INBOX.Corbeille");
  EXPECT_EQ(stored_folders(), expected);
}

TEST_F(FolderCommandsBelowInbox, DeletingJunkArchiveAndANewFolderReachTheServer) {
  for (const char* subject : {"Effacer", "Pourriel", "Classer"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  sync();
  ok("mail_delete_messages", fmt::format(R"({{"message_ids":["{}"]}})", message_id("Effacer")));
  ok("mail_mark_spam", fmt::format(R"({{"message_ids":["{}"],"is_spam":true}})", message_id("Pourriel")));
  ok("mail_archive_messages", fmt::format(R"({{"message_ids":["{}"]}})", message_id("Classer")));
  const std::map<std::string, std::vector<std::string>> expected = {{"INBOX", {}},
                                                                    {"INBOX.Trash", {"Effacer"}},
                                                                    {"INBOX.Junk", {"Pourriel"}},
                                                                    {"INBOX.Archive", {"Classer"}}};
  const std::vector<std::string> mailboxes = {"INBOX", "INBOX.Trash", "INBOX.Junk", "INBOX.Archive"};
  EXPECT_EQ(test::eventually(
                expected, [&] { return server_subjects(mailboxes); }, 20s, 100ms),
            expected)
      << server_.log();

  auto folder = create_folder(*app_, *state_, {account_, "Projets", std::nullopt}, network_);
  ASSERT_TRUE(folder) << folder.error().message_fr << server_.log();
  EXPECT_EQ(folder->remote_name, "INBOX.Projets");
  EXPECT_EQ(folder->delimiter, ".");
  EXPECT_EQ(folder->display_name, "Projets");
  const auto names = server_.mailboxes();
  EXPECT_NE(std::find(names.begin(), names.end(), "INBOX.Projets"), names.end())
      << ::testing::PrintToString(names);
}

// A name typed with the namespace's prefix names the folder the user means, as if typed without it;
// INBOX is one name in any letter case, so is the prefix's. INBOX itself is the inbox, not a new folder.
TEST_F(FolderCommandsBelowInbox, ANameTypedWithTheNamespacesPrefixIsTakenAsWritten) {
  struct Case {
    const char* typed;
    const char* remote;  // none: refused with `refusal`
    const char* shown;
    const char* refusal = "";
  };
  const std::string empty_level =
      "Nom de dossier invalide : il ne peut ni commencer ni finir par \".\", ni contenir \"..\".";
  const Case cases[] = {
      {"Projets", "INBOX.Projets", "Projets"},
      {"INBOX.Nouveau", "INBOX.Nouveau", "Nouveau"},
      {"inbox.Clients", "INBOX.Clients", "Clients"},
      {"Inbox.Factures", "INBOX.Factures", "Factures"},
      {"INBOX.", nullptr, nullptr, empty_level.c_str()},
      {"inbox.", nullptr, nullptr, empty_level.c_str()},
      {"INBOX", nullptr, nullptr, "Nom de dossier invalide : \"INBOX\" est deja la boite de reception."},
      {"inbox", nullptr, nullptr, "Nom de dossier invalide : \"inbox\" est deja la boite de reception."},
      {"Inbox.INBOX", nullptr, nullptr,
       "Nom de dossier invalide : \"INBOX\" est deja la boite de reception."},
  };
  const std::vector<std::string> before = server_.mailboxes();
  for (const Case& c : cases) {
    auto folder = create_folder(*app_, *state_, {account_, c.typed, std::nullopt}, network_);
    if (!c.remote) {
      ASSERT_FALSE(folder) << c.typed;
      EXPECT_EQ(folder.error().code, "VALIDATION") << c.typed;
      EXPECT_EQ(folder.error().message_fr, c.refusal) << c.typed;
      continue;
    }
    ASSERT_TRUE(folder) << c.typed << " " << folder.error().message_fr << server_.log();
    EXPECT_EQ(folder->remote_name, c.remote) << c.typed;
    EXPECT_EQ(folder->display_name, c.shown) << c.typed;
  }
  std::vector<std::string> made = server_.mailboxes();
  std::erase_if(made, [&](const std::string& name) {
    return std::find(before.begin(), before.end(), name) != before.end();
  });
  std::sort(made.begin(), made.end());
  const std::vector<std::string> expected = {"INBOX.Clients", "INBOX.Factures", "INBOX.Nouveau",
                                             "INBOX.Projets"};
  EXPECT_EQ(made, expected);
  sync();  // and the server's listing shows them under the same names
  std::vector<std::string> custom;
  for (const auto& [role, remote] : stored_folders())
    if (role == "custom") custom.push_back(remote);
  std::sort(custom.begin(), custom.end());
  EXPECT_EQ(custom, expected);
}

}  // namespace
}  // namespace zx::mail
