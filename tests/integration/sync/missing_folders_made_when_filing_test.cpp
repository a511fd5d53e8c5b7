// A Dovecot whose configuration names the special folders but makes none, as many servers' default
// does: the account's server holds INBOX alone. What is first filed into a special folder makes it on
// the server, where the server keeps the user's folders, and lands there: the copy of a sent message,
// listed then in "Envoyes", and a rule's move to the archive or junk. A copy that still cannot be made
// is told. The server is read with doveadm, not with the client under test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mail/engine/dispatcher.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/sync/sent_folder_pass.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/smtp_test_server.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

constexpr std::string_view kUser = "me@zerbanix.ch";
constexpr std::string_view kPassword = "s3cret";

// One account on its own Dovecot, in one of the two layouts, holding only INBOX unless asked otherwise,
// sending through the suite's SMTP peer.
class AccountOnServer {
 public:
  AccountOnServer(const test::TestCertificates& certs, test::DovecotLayout layout,
                  test::DovecotSpecialFolders special, std::uint16_t smtp_port)
      : server_(certs, std::string(kUser), std::string(kPassword), layout, special),
        state_(test::open_test_mail_state(dir_.path() / "data")),
        account_(test::add_server_account(*state_, server_.implicit_tls_port(), "implicit_tls",
                                          std::string(kPassword), std::string(kUser))),
        dispatcher_(state_, app_) {
    connect_.ca_file = certs.ca_file.string();
    exec(fmt::format("UPDATE accounts SET email = '{}', smtp_port = {}", kUser, smtp_port));
  }

  void exec(const std::string& sql) {
    auto guard = lock_mail_db(state_->db());
    ASSERT_TRUE(guard && guard->connection().exec(sql)) << sql;
  }

  void sync() {
    AccountSyncOptions options;
    options.connect = connect_;
    ASSERT_TRUE(run_sync_now(*app_, *state_, account_, std::nullopt, options)) << server_.log();
  }

  // Queued by the page's command and handed to the outbox sender as the running program does.
  OutboxItemDto send(std::string_view subject, const std::string& smtp_ca_file) {
    const auto queued = test::call_command_json(
        dispatcher_, "mail_queue_send",
        fmt::format(R"({{"account_id":"{}","to":[{{"email":"ann@x.ch"}}],"subject":"{}",)"
                    R"("body_text":"Bonjour","undo_delay_secs":0}})",
                    account_, subject));
    EXPECT_TRUE(queued.ok) << queued.value;
    OutboxSenderOptions options;
    options.copy_to_sent = imap_sent_copier(connect_, [&](ImapSession& session, const AccountDto& account) {
      sync_sent_folder(session, *state_, account);
    });
    options.smtp.ca_file = smtp_ca_file;
    EXPECT_EQ(OutboxSender(*state_, app_, options).run_pass(), 1u);
    auto item = get_outbox_item(state_->db(), queued.value["id"].get<std::string>());
    EXPECT_TRUE(item && *item);
    return item && *item ? **item : OutboxItemDto{};
  }

  std::vector<std::string> listed_subjects(const std::string& args) {
    const test::JsonAnswer page = test::call_command_json(dispatcher_, "mail_list_messages", args);
    EXPECT_TRUE(page.ok) << args << " -> " << page.value;
    std::vector<std::string> subjects;
    for (const auto& item : page.value.value("items", nlohmann::json::array()))
      subjects.push_back(item.value("subject", ""));
    return subjects;
  }

  std::string folder_id(std::string_view role) {
    auto folder = find_folder_by_role(state_->db(), account_, role);
    return folder && *folder ? (*folder)->id : "<none>";
  }

  test::TempDir dir_;
  test::DovecotServer server_;
  std::shared_ptr<MailState> state_;
  std::string account_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  Dispatcher dispatcher_;
  ImapConnectOptions connect_;
};

class MissingFoldersMadeWhenFiling : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    certs_ =
        new test::TestCertificates(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_->path()));
    smtp_ = new test::SmtpTestPeer(test::SmtpTestPeer::Mode::ImplicitTls, *certs_, dir_->path(),
                                   std::string(kUser), std::string(kPassword), "unused");
  }
  static void TearDownTestSuite() {
    delete smtp_;
    delete certs_;
    delete dir_;
  }

  static std::unique_ptr<AccountOnServer> account_on(
      test::DovecotLayout layout,
      test::DovecotSpecialFolders special = test::DovecotSpecialFolders::NamedOnly) {
    return std::make_unique<AccountOnServer>(*certs_, layout, special, smtp_->port());
  }
  static std::string smtp_ca() { return certs_->ca_file.string(); }

  static test::TempDir* dir_;
  static test::TestCertificates* certs_;
  static test::SmtpTestPeer* smtp_;
};

test::TempDir* MissingFoldersMadeWhenFiling::dir_ = nullptr;
test::TestCertificates* MissingFoldersMadeWhenFiling::certs_ = nullptr;
test::SmtpTestPeer* MissingFoldersMadeWhenFiling::smtp_ = nullptr;

struct Layout {
  const char* name;
  test::DovecotLayout layout;
  std::string prefix;  // of the server's personal namespace
};

const Layout kLayouts[] = {{"root", test::DovecotLayout::Root, ""},
                           {"below INBOX", test::DovecotLayout::BelowInbox, "INBOX."}};

// The copy goes to the server's own sent folder, marked or not, and makes it where the server lacks it;
// either way it is listed in "Envoyes", and the server holds no other folder for it.
TEST_F(MissingFoldersMadeWhenFiling, TheSentCopyMakesTheSentFolderIfNeededAndIsListedInEnvoyes) {
  using Special = test::DovecotSpecialFolders;
  const std::vector<std::string> made = {"Drafts", "Junk", "Sent", "Trash"};
  for (const Layout& l : kLayouts) {
    for (const Special special : {Special::NamedOnly, Special::Made}) {
      const std::string name = fmt::format("{} {}", l.name, special == Special::Made ? "made" : "named only");
      auto a = account_on(l.layout, special);
      a->sync();
      std::vector<std::string> expected = {"INBOX"};
      for (const std::string& folder : special == Special::Made ? made : std::vector<std::string>{"Sent"})
        expected.push_back(l.prefix + folder);
      std::sort(expected.begin(), expected.end());

      const OutboxItemDto item = a->send("Premier envoi", smtp_ca());
      EXPECT_EQ(item.status, "sent") << name;
      EXPECT_TRUE(item.appended_to_sent) << name;
      EXPECT_EQ(item.last_error_fr, std::nullopt) << name;
      std::vector<std::string> mailboxes = a->server_.mailboxes();
      std::sort(mailboxes.begin(), mailboxes.end());
      EXPECT_EQ(mailboxes, expected) << name;
      const std::string sent = l.prefix + "Sent";
      EXPECT_EQ(a->server_.subjects(sent), std::vector<std::string>{"Premier envoi"})
          << name << a->server_.log();
      EXPECT_NE(a->server_.fetch_json(sent, "flags").find("\\Seen"), std::string::npos) << name;

      const std::vector<std::string> listed = {"Premier envoi"};
      EXPECT_EQ(a->listed_subjects(R"({"view":"sent"})"), listed) << name;
      EXPECT_EQ(
          a->listed_subjects(fmt::format(R"({{"view":"folder","folder_id":"{}"}})", a->folder_id("sent"))),
          listed)
          << name;
      EXPECT_EQ(test::folder_holding(a->state_->db(), "Premier envoi"), sent) << name;
      a->sync();  // the server's listing keeps the one sent folder
      EXPECT_EQ(a->listed_subjects(R"({"view":"sent"})"), listed) << name;
    }
  }
}

// The rule's first filing makes the folder; the message leaves the inbox on both sides. Also when the
// account has no folder of the role stored, where the filing used to do nothing and say nothing.
TEST_F(MissingFoldersMadeWhenFiling, ARuleFilingIntoAMissingArchiveOrJunkMakesItAndFiles) {
  struct Case {
    const Layout& layout;
    RuleAction action;  // its folder id, when it names one, is the role's: filled below
    std::string role;
    bool stored;  // the account has a folder of the role
    std::string mailbox;
  };
  const std::vector<Case> cases = {
      {kLayouts[0], {"archive", std::nullopt}, "archive", true, "Archive"},
      {kLayouts[0], {"mark_spam", std::nullopt}, "junk", true, "Junk"},
      {kLayouts[0], {"mark_spam", std::nullopt}, "junk", false, "Junk"},
      {kLayouts[1], {"archive", std::nullopt}, "archive", true, "INBOX.Archive"},
      {kLayouts[1], {"archive", std::nullopt}, "archive", false, "INBOX.Archive"},
      {kLayouts[1], {"move_folder", std::string()}, "archive", true, "INBOX.Archive"},
  };
  for (const Case& c : cases) {
    const std::string name =
        fmt::format("{} {}{}", c.layout.name, c.action.type, c.stored ? "" : " unstored");
    auto a = account_on(c.layout.layout);
    a->sync();  // the inbox's first pass runs no rule
    if (!c.stored) a->exec(fmt::format("DELETE FROM folders WHERE special_use = '{}'", c.role));
    RuleAction action = c.action;
    if (action.folder_id) action.folder_id = a->folder_id(c.role);
    ASSERT_TRUE(upsert_rule(a->state_->db(), std::nullopt, a->account_, "Tri", 1, true, "all",
                            {{"from_email", "ends_with", "@tri.ch"}}, {action}, false))
        << name;
    ASSERT_TRUE(a->server_.deliver("From: a@tri.ch\r\nSubject: A classer\r\n\r\nTexte.\r\n")) << name;
    ASSERT_TRUE(a->server_.deliver("From: b@ami.ch\r\nSubject: A garder\r\n\r\nTexte.\r\n")) << name;
    a->sync();

    EXPECT_EQ(a->server_.subjects(c.mailbox), std::vector<std::string>{"A classer"})
        << name << a->server_.log();
    EXPECT_EQ(a->server_.subjects("INBOX"), std::vector<std::string>{"A garder"}) << name;
    EXPECT_EQ(test::folder_holding(a->state_->db(), "A classer"), c.mailbox) << name;
    auto account = get_account(a->state_->db(), a->account_);
    ASSERT_TRUE(account && *account);
    EXPECT_EQ((*account)->sync_status, "connected") << name << " " << (*account)->last_error_fr.value_or("");
  }
}

// A sent folder recorded outside the namespace of a server that keeps every folder below INBOX: the
// server refuses both the copy and the folder. The message is sent all the same, and the user is told
// both refusals, the copy's and then the folder's, on the item and on the account; the outbox lists the
// item with them until the user dismisses it.
TEST_F(MissingFoldersMadeWhenFiling, ASentCopyThatStillCannotBeMadeIsTold) {
  auto a = account_on(test::DovecotLayout::BelowInbox);
  a->exec("UPDATE folders SET remote_name = 'Envoyes' WHERE special_use = 'sent'");
  const OutboxItemDto item = a->send("Sans copie", smtp_ca());
  EXPECT_EQ(item.status, "sent");
  EXPECT_FALSE(item.appended_to_sent);
  const std::string told = item.last_error_fr.value_or("<none>");
  EXPECT_TRUE(told.starts_with(
      sent_copy_missing_text("APPEND Envoyes : le serveur a refuse d'ajouter le message : ")))
      << told;
  EXPECT_NE(told.find(" ; CREATE Envoyes : refus du serveur (NO) : "), std::string::npos) << told;
  EXPECT_EQ(a->server_.mailboxes(), std::vector<std::string>{"INBOX"});
  auto account = get_account(a->state_->db(), a->account_);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->sync_status, "error");
  EXPECT_EQ((*account)->last_error_fr, told);
  bool delivered = false;
  for (const auto& mail : smtp_->received()) delivered |= mail.data.find("Sans copie") != std::string::npos;
  EXPECT_TRUE(delivered);

  const auto listed = test::call_command_json(a->dispatcher_, "mail_list_outbox", "{}");
  ASSERT_TRUE(listed.ok && listed.value.size() == 1u) << listed.value;
  EXPECT_EQ(listed.value[0]["id"], item.id);
  EXPECT_EQ(listed.value[0]["last_error_fr"], told);
  const auto dismissed = test::call_command_json(
      a->dispatcher_, "mail_cancel_outbox", fmt::format(R"({{"outbox_id":"{}","dismiss":true}})", item.id));
  EXPECT_TRUE(dismissed.ok) << dismissed.value;
  EXPECT_TRUE(dismissed.value["restored_draft"].is_null()) << dismissed.value;
  EXPECT_EQ(test::call_command_json(a->dispatcher_, "mail_list_outbox", "{}").value, nlohmann::json::array());
}

}  // namespace
}  // namespace zx::mail
