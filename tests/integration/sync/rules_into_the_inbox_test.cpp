// A filing rule whose target is the inbox itself, stored by an earlier version or made elsewhere, against
// a real Dovecot: the messages it matches stay where they are, read and starred as the rule asks, and the
// server gives them no new number, so the passes after take nothing for new mail.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mail/imap/imap_connect.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/sync/folder_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

std::string mail(std::string_view subject) {
  return fmt::format(
      "From: <client@zerbanix.test>\r\nTo: moi@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>"
      "\r\n\r\nTexte.\r\n",
      subject, subject);
}

class RulesIntoTheInbox : public test::MailDbFixture {
 protected:
  RulesIntoTheInbox()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", "pw") {
    account_ = add_account("acc", "alice@zerbanix.test");
    account_.sync_window_days = 3650;
    inbox_ = get_folder(db_, folder_id("acc", "inbox")).value().value();
    // A first pass runs no rules: the inbox is known before the mail the test is about.
    EXPECT_TRUE(server_.deliver(mail("Avant")));
    EXPECT_TRUE(pass());
  }

  ImapSession connect() {
    ImapConnectOptions options;
    options.ca_file = certs_.ca_file.string();
    auto session =
        imap_connect("localhost", server_.implicit_tls_port(), core::ConnectionSecurity::ImplicitTls,
                     PasswordLogin{"alice", core::SecretString("pw")}, options);
    if (!session) throw std::runtime_error(session.error().message);
    return std::move(*session);
  }

  std::expected<FolderSyncOutcome, FolderSyncFailure> pass() {
    ImapSession session = connect();
    return sync_folder(session, db_, dir_.path() / "blobs", account_, inbox_);
  }

  // The UID the server gives the next message of its inbox, read on a session of its own.
  std::uint32_t uid_next_on_server() {
    ImapSession session = connect();
    auto selected = session.select("INBOX", kImapCommandLimit);
    return selected && selected->uid_next ? *selected->uid_next : 0;
  }

  test::TestCertificates certs_;
  test::DovecotServer server_;
  AccountDto account_;
  FolderDto inbox_;
};

// The target names the inbox by its role, or by its name in another case on a folder stored without its
// role. Two matching deliveries: the server's next UID grows by two, once and for all; the rule counts
// its two hits and marks both messages read and starred, here and on the server.
TEST_F(RulesIntoTheInbox, LeaveTheMessageWhereItIsWithTheRulesOtherActions) {
  const FolderDto named = *upsert_folder(db_, "acc", "Inbox", "Inbox", "/", "custom", "[]");
  struct Case {
    std::string name;
    std::string target_id;
  };
  const Case cases[] = {{"by_its_role", inbox_.id}, {"by_its_name", named.id}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM rules");
    const auto rule = upsert_rule(
        db_, std::nullopt, std::string("acc"), "Chantier", 1, true, "all",
        {{"subject", "contains", "chantier"}},
        {{"move_folder", c.target_id}, {"mark_read", std::nullopt}, {"mark_starred", std::nullopt}}, true);
    ASSERT_TRUE(rule);
    const std::uint32_t before = uid_next_on_server();
    for (const char* subject : {"Chantier un", "Chantier deux"})
      ASSERT_TRUE(server_.deliver(mail(fmt::format("{} {}", subject, c.name))));

    auto first = pass();
    ASSERT_TRUE(first) << first.error().text;
    EXPECT_EQ(first->new_uids.size(), 2u);
    for (int later = 0; later < 2; ++later) {
      auto again = pass();
      ASSERT_TRUE(again) << again.error().text;
      EXPECT_TRUE(again->new_uids.empty());
    }
    EXPECT_EQ(uid_next_on_server(), before + 2);
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM messages WHERE folder_id = '{}' AND subject LIKE "
                                 "'Chantier % {}' AND is_unread = 0 AND is_starred = 1",
                                 inbox_.id, c.name)),
              2);
    EXPECT_EQ(scalar(fmt::format("SELECT hit_count FROM rules WHERE id = '{}'", rule->id)), 2);
    EXPECT_EQ(scalar(fmt::format("SELECT COUNT(*) FROM messages WHERE folder_id = '{}'", named.id)), 0);
  }
  ImapSession session = connect();
  ASSERT_TRUE(session.select("INBOX", kImapCommandLimit));
  auto flagged = session.uid_search("SEEN FLAGGED", kImapCommandLimit);
  ASSERT_TRUE(flagged);
  EXPECT_EQ(flagged->size(), 4u);
}

}  // namespace
}  // namespace zx::mail
