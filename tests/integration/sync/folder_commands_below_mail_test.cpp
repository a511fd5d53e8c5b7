// An account on a Dovecot that keeps the user's folders below a folder of its own (personal namespace
// "Mail/", delimiter "/"), which it lists as "Mail" \Noselect: that level is no folder and no target,
// the folders below it are listed, synchronised and filed into. The server is read with doveadm.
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

class FolderCommandsBelowMail : public ::testing::Test {
 protected:
  FolderCommandsBelowMail()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, std::string(kUser), std::string(kPassword), test::DovecotLayout::BelowMail),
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

  // The special folders, or the one folder given, as "Synchroniser" does.
  void sync(std::optional<std::string> folder = std::nullopt) {
    AccountSyncOptions options;
    options.connect = network_.connect;
    ASSERT_TRUE(run_sync_now(*app_, *state_, account_, folder, options)) << server_.log();
  }

  // Remote name -> role of every stored folder of the account.
  std::map<std::string, std::string> stored_folders() {
    std::map<std::string, std::string> out;
    for (const FolderDto& folder : list_folders(state_->db(), account_).value_or(std::vector<FolderDto>{}))
      out.emplace(folder.remote_name, folder.special_use);
    return out;
  }

  std::string folder_id(std::string_view remote) {
    for (const FolderDto& folder : list_folders(state_->db(), account_).value_or(std::vector<FolderDto>{}))
      if (folder.remote_name == remote) return folder.id;
    return "<none>";
  }

  std::string message_id(std::string_view subject) {
    return test::message_with_subject(state_->db(), subject);
  }

  // The folders listing a message with `subject`, one entry per row.
  std::vector<std::string> listed_in(std::string_view subject) {
    auto rows = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_rows(
          c,
          "SELECT f.remote_name FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.subject = ?1"
          " ORDER BY f.remote_name",
          [](core::RowReader& row) { return row.text(0); }, subject);
    });
    return rows.value_or(std::vector<std::string>{"<store failure>"});
  }

  test::JsonAnswer move(std::string_view subject, std::string_view target_remote) {
    return test::call_command_json(*dispatcher_, "mail_move_messages",
                                   fmt::format(R"({{"message_ids":["{}"],"target_folder_id":"{}"}})",
                                               message_id(subject), folder_id(target_remote)));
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

TEST_F(FolderCommandsBelowMail, TheNamespacesLevelIsNoFolderAndTheFoldersBelowItWork) {
  auto projects = create_folder(*app_, *state_, {account_, "Projets", std::nullopt}, network_);
  ASSERT_TRUE(projects) << projects.error().message_fr << server_.log();
  EXPECT_EQ(projects->remote_name, "Mail/Projets");
  ASSERT_TRUE(server_.deliver(mail("Arrive dans Projets"), "Mail/Projets")) << server_.log();
  ASSERT_TRUE(server_.deliver(mail("A classer")));
  sync();
  const std::map<std::string, std::string> expected = {{"INBOX", "inbox"},        {"Mail/Drafts", "drafts"},
                                                       {"Mail/Sent", "sent"},     {"Mail/Archive", "archive"},
                                                       {"Mail/Junk", "junk"},     {"Mail/Trash", "trash"},
                                                       {"Mail/Projets", "custom"}};
  EXPECT_EQ(stored_folders(), expected);
  sync(folder_id("Mail/Projets"));
  EXPECT_EQ(listed_in("Arrive dans Projets"), std::vector<std::string>{"Mail/Projets"});

  const test::JsonAnswer moved = move("A classer", "Mail/Projets");
  EXPECT_TRUE(moved.ok) << moved.value;
  const std::vector<std::string> filed = {"A classer", "Arrive dans Projets"};
  EXPECT_EQ(test::eventually(
                filed, [&] { return server_.subjects("Mail/Projets"); }, 60s, 100ms),
            filed)
      << server_.log();
  sync();
  EXPECT_EQ(listed_in("A classer"), std::vector<std::string>{"Mail/Projets"});
  EXPECT_EQ(stored_folders(), expected);
}

// Once a folder is made below it, Dovecot lists "Mail" as a level with children, no more \Noselect, and
// SELECT opens it on the inbox. The build before stored it as a folder and offered it as a target: a
// message moved there stayed in the inbox under a new UID and was listed twice.
TEST_F(FolderCommandsBelowMail, TheLevelStoredBeforeGoesAtTheNextRefreshAndTakesNoMove) {
  ASSERT_TRUE(create_folder(*app_, *state_, {account_, "Projets", std::nullopt}, network_));
  ASSERT_TRUE(server_.deliver(mail("Garde")));
  sync();
  ASSERT_TRUE(upsert_folder(state_->db(), account_, "Mail", "Mail", "/", "custom", "[]"));
  const std::string stale_level = folder_id("Mail");
  ASSERT_TRUE(move("Garde", "Mail").ok);  // as the build before let it
  const auto placed = [&] {
    auto uid = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(c, "SELECT imap_uid FROM messages WHERE subject = 'Garde'",
                       [](core::RowReader& row) { return row.integer(0); });
    });
    return uid && *uid && **uid > 0;
  };
  ASSERT_TRUE(test::eventually(true, placed, 60s, 100ms)) << server_.log();
  sync();
  EXPECT_FALSE(stored_folders().contains("Mail"));
  EXPECT_EQ(listed_in("Garde"), std::vector<std::string>{"INBOX"});

  // A page that still shows the level is refused, and nothing moves.
  const test::JsonAnswer again = test::call_command_json(
      *dispatcher_, "mail_move_messages",
      fmt::format(R"({{"message_ids":["{}"],"target_folder_id":"{}"}})", message_id("Garde"), stale_level));
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.value.value("message_fr", ""), "Dossier de destination introuvable.") << again.value;
  sync();
  EXPECT_EQ(listed_in("Garde"), std::vector<std::string>{"INBOX"});
  EXPECT_EQ(server_.subjects("INBOX"), std::vector<std::string>{"Garde"});
}

}  // namespace
}  // namespace zx::mail
