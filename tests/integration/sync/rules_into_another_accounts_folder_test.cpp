// A filing rule whose target is a folder of another account, as the rules' dialog offers every account's
// folders: a global rule, or the account's own, pointing at the first account's "Chantiers", run by the
// second account against a real Dovecot. That server files by name: the store must list the message where
// the server put it, in the second account's own "Chantiers", or leave it in the inbox when the account
// has no folder of that name; never in the inbox once the server moved it.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "mail/imap/imap_connect.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

std::string mail(std::string subject) {
  std::string id = subject;
  std::ranges::replace(id, ' ', '-');
  return fmt::format(
      "From: <chef@chantier.test>\r\nTo: bob@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@chantier.test>"
      "\r\n\r\nTexte.\r\n",
      subject, id);
}

class RulesIntoAnotherAccountsFolder : public test::MailDbFixture {
 protected:
  RulesIntoAnotherAccountsFolder()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "bob", "pw") {
    add_account("a", "alice@zerbanix.test");
    theirs_ = upsert_folder(db_, "a", "Chantiers", "Chantiers", "/", "custom", "[]").value();
    account_ = add_account("b", "bob@zerbanix.test");
    account_.sync_window_days = 3650;
    inbox_ = get_folder(db_, folder_id("b", "inbox")).value().value();
    // A first pass runs no rules: the inbox is known before the mail the test is about.
    EXPECT_TRUE(server_.deliver(mail("Avant")));
    EXPECT_TRUE(pass(inbox_));
  }

  ImapSession connect() {
    ImapConnectOptions options;
    options.ca_file = certs_.ca_file.string();
    auto session =
        imap_connect("localhost", server_.implicit_tls_port(), core::ConnectionSecurity::ImplicitTls,
                     PasswordLogin{"bob", core::SecretString("pw")}, options);
    if (!session) throw std::runtime_error(session.error().message);
    return std::move(*session);
  }

  std::expected<FolderSyncOutcome, FolderSyncFailure> pass(const FolderDto& folder) {
    ImapSession session = connect();
    return sync_folder(session, db_, dir_.path() / "blobs", account_, folder);
  }

  // The folders of the store listing the message, by account and name.
  std::vector<std::string> listed_in(std::string_view subject) {
    std::vector<std::string> where;
    const std::vector<FolderDto> folders = list_folders(db_, std::nullopt).value();
    for (const FolderDto& folder : folders) {
      const std::int64_t rows = scalar(fmt::format(
          "SELECT COUNT(*) FROM messages WHERE folder_id = '{}' AND subject = '{}'", folder.id, subject));
      for (std::int64_t k = 0; k < rows; ++k) where.push_back(folder.account_id + ":" + folder.remote_name);
    }
    return where;
  }

  test::TestCertificates certs_;
  test::DovecotServer server_;
  FolderDto theirs_;
  AccountDto account_;
  FolderDto inbox_;
};

// Without a "Chantiers" of its own the second account keeps the message in its inbox, here as on the
// server, with the rule's other action done and no refusal told; once it holds one, the server files
// the message there and so does the store, also after the passes that follow, the target's included.
TEST_F(RulesIntoAnotherAccountsFolder, TheMessageIsListedWhereTheServerPutIt) {
  struct Case {
    std::string name;
    std::optional<std::string> rule_account;  // none: a global rule
    bool holds_chantiers;                     // the second account's own; made once, for the later cases
  };
  const Case cases[] = {
      {"global_without", std::nullopt, false},
      {"own_without", "b", false},
      {"global_with", std::nullopt, true},
      {"own_with", "b", true},
  };
  std::optional<FolderDto> own;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.holds_chantiers && !own) {
      ASSERT_TRUE(connect().create("Chantiers", kImapCommandLimit));
      own = upsert_folder(db_, "b", "Chantiers", "Chantiers", "/", "custom", "[]").value();
      ASSERT_TRUE(pass(*own));
    }
    exec("DELETE FROM rules");
    ASSERT_TRUE(upsert_rule(db_, std::nullopt, c.rule_account, "Chantier", 1, true, "all",
                            {{"subject", "contains", c.name}},
                            {{"move_folder", theirs_.id}, {"mark_read", std::nullopt}}, true));
    const std::string subject = "Chantier " + c.name;
    ASSERT_TRUE(server_.deliver(mail(subject)));

    for (int round = 0; round < 2; ++round) {
      auto inbox = pass(inbox_);
      ASSERT_TRUE(inbox) << inbox.error().text;
      EXPECT_EQ(inbox->new_uids.size(), round == 0 ? 1u : 0u);
      // No move was asked that the server refused.
      EXPECT_EQ(get_sync_cursor(db_, inbox_.id).value().value().last_error_fr, std::nullopt);
      if (own) {
        ASSERT_TRUE(pass(*own));
      }
    }
    const std::vector<std::string> on_server = server_.subjects(c.holds_chantiers ? "Chantiers" : "INBOX");
    EXPECT_NE(std::ranges::find(on_server, subject), on_server.end());
    EXPECT_EQ(listed_in(subject), std::vector<std::string>{c.holds_chantiers ? "b:Chantiers" : "b:INBOX"});
    EXPECT_EQ(scalar(fmt::format("SELECT is_unread FROM messages WHERE subject = '{}'", subject)), 0);
  }
  const std::vector<std::string> mailboxes = server_.mailboxes();
  EXPECT_EQ(std::ranges::count(mailboxes, "Chantiers"), 1);
}

}  // namespace
}  // namespace zx::mail
