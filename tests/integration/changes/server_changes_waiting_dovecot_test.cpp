// Changes the user makes while the server cannot be told (its password refused, or out of reach) are
// kept and reach a real Dovecot once the account signs in again: reads, a star, an archive and a
// deletion, each message once, the later of two opposite reads alone; a sign-in refused to a change
// asks the user to sign in again, and the changes after it wait without signing in. The server is read
// with doveadm, not with the client under test.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>

#include "core/blob_store.hpp"
#include "mail/auth/credential_resolution.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/outbox/waiting_copy_filing.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/command_call.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

std::string mail(std::string_view subject) {
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: {0}\r\nMessage-ID: <{0}@zerbanix.test>\r\n\r\nTexte.\r\n", subject);
}

enum class Outage { PasswordRefused, OutOfReach };

class ServerChangesWaiting : public test::ChangesDovecotFixture {
 protected:
  ServerChangesWaiting() : ChangesDovecotFixture({.limit = 60s}) {}
  // The filing of waiting copies is the process's: a test that gives it leaves none to the next.
  void TearDown() override { file_waiting_copies_with({}); }

  void sync() {
    ASSERT_TRUE(run_sync_now(*app_, *state_, account_, std::nullopt, sync_options())) << server_.log();
  }

  void ok(std::string_view name, const std::string& args) {
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, std::string(name), args);
    EXPECT_TRUE(answer.ok) << name << " " << args << " -> " << answer.value;
  }

  std::string id_of(std::string_view subject) { return test::message_with_subject(state_->db(), subject); }

  // Subject -> the server's flags of it in `mailbox`, each message listed.
  std::vector<std::pair<std::string, std::string>> server_flags(const std::string& mailbox) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& message : nlohmann::json::parse(server_.fetch_json(mailbox, "flags hdr.subject"))) {
      std::string flags = message.value("flags", "");
      std::string kept;  // the flags the test changes, in a fixed order
      for (const char* flag : {"\\Seen", "\\Flagged"})
        if (flags.find(flag) != std::string::npos) kept += kept.empty() ? flag : std::string(" ") + flag;
      out.emplace_back(message.value("hdr.subject", ""), kept);
    }
    std::ranges::sort(out);
    return out;
  }

  // The rows the store lists under `subject`: their count, and whether each has its server UID.
  std::pair<std::int64_t, std::int64_t> stored_rows(std::string_view subject) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT count(*), COALESCE(SUM(imap_uid > 0), 0) FROM messages WHERE subject = ?1",
          [](core::RowReader& row) {
            return std::pair{row.integer(0), row.integer(1)};
          },
          subject);
    });
    return found && *found ? **found : std::pair<std::int64_t, std::int64_t>{-1, -1};
  }

  // The password the program signs in with, as the user's vault keeps it: a wrong one is refused by the
  // server as a password the server's owner changed.
  void keep_password(const std::string& password) {
    ASSERT_TRUE(save_credential(state_->vault(), account_, PasswordCredential{core::SecretString(password)}));
  }
};

TEST_F(ServerChangesWaiting, ChangesMadeWhileTheServerCouldNotBeToldReachItOnceWhenTheAccountSignsInAgain) {
  for (const Outage outage : {Outage::PasswordRefused, Outage::OutOfReach}) {
    SCOPED_TRACE(outage == Outage::PasswordRefused ? "password refused" : "out of reach");
    const std::string tag = outage == Outage::PasswordRefused ? "P" : "R";
    const auto subject = [&](std::string_view name) { return fmt::format("{} {}", name, tag); };
    for (const char* name : {"Lu", "Etoile", "Classe", "Efface", "Relu"})
      ASSERT_TRUE(server_.deliver(mail(subject(name))));
    sync();
    const std::size_t refusals_before = server_.failed_sign_ins();
    if (outage == Outage::PasswordRefused)
      keep_password("autre");
    else
      set_port(1);

    const auto ids = [&](std::string_view name) {
      return fmt::format(R"({{"message_ids":["{}"])", id_of(subject(name)));
    };
    ok("mail_mark_read", ids("Lu") + R"(,"read":true})");
    if (outage == Outage::PasswordRefused) {
      EXPECT_EQ(test::eventually(
                    std::string("reauth_required"), [&] { return account().sync_status; }, 60s),
                "reauth_required")
          << server_.log();
    }
    ok("mail_toggle_star", ids("Etoile") + R"(,"starred":true})");
    ok("mail_archive_messages", ids("Classe") + "}");
    ok("mail_delete_messages", ids("Efface") + R"(,"permanent":true})");
    ok("mail_mark_read", ids("Relu") + R"(,"read":true})");
    ok("mail_mark_read", ids("Relu") + R"(,"read":false})");
    ASSERT_EQ(test::eventually(
                  std::int64_t{6}, [&] { return account().changes_waiting; }, 60s),
              6);
    if (outage == Outage::PasswordRefused) {
      EXPECT_EQ(server_.failed_sign_ins() - refusals_before, 1u) << server_.log();
    }
    const auto tagged_inbox = [&] {
      auto seen = server_flags("INBOX");
      std::erase_if(seen, [&](const auto& m) { return !m.first.ends_with(" " + tag); });
      return seen;
    };
    EXPECT_EQ(tagged_inbox().size(), 5u);

    if (outage == Outage::PasswordRefused)
      keep_password(std::string(kPassword));
    else
      set_port(server_.implicit_tls_port());
    sync();
    const std::vector<std::pair<std::string, std::string>> inbox = {
        {subject("Etoile"), "\\Flagged"}, {subject("Lu"), "\\Seen"}, {subject("Relu"), ""}};
    EXPECT_EQ(test::eventually(inbox, tagged_inbox, 60s), inbox) << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return account().changes_waiting; }, 60s),
              0);
    const auto archived = server_.subjects("Archive");
    EXPECT_EQ(std::ranges::count(archived, subject("Classe")), 1);
    EXPECT_EQ(stored_rows(subject("Classe")), (std::pair<std::int64_t, std::int64_t>{1, 1}));
    EXPECT_EQ(stored_rows(subject("Efface")), (std::pair<std::int64_t, std::int64_t>{0, 0}));
    EXPECT_EQ(account().sync_status, "connected");
  }
}

// The store still says the password was refused when the program starts again with the right one: a
// change made at once is kept, and the account's task sends it when it signs in.
TEST_F(ServerChangesWaiting, AChangeMadeAtStartBeforeTheTaskSignsInReachesTheServer) {
  ASSERT_TRUE(server_.deliver(mail("Demarrage")));
  sync();
  ASSERT_TRUE(update_account_sync_status(state_->db(), account_, "reauth_required",
                                         std::string("Identifiant ou mot de passe refuse"), std::nullopt));
  open_state();
  ok("mail_mark_read", fmt::format(R"({{"message_ids":["{}"],"read":true}})", id_of("Demarrage")));
  EXPECT_EQ(account().changes_waiting, 1);
  state_->set_account_task(account_sync_task(sync_options()));
  state_->start_account_worker(app_, account_);
  const std::vector<std::pair<std::string, std::string>> read = {{"Demarrage", "\\Seen"}};
  EXPECT_EQ(test::eventually(
                read, [&] { return server_flags("INBOX"); }, 60s),
            read)
      << server_.log();
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return account().changes_waiting; }, 60s),
            0);
}

// A delivered message whose copy the server could not be asked to file (the password refused) waits,
// and is filed once in "Sent" when the account signs in again; its row then leaves the outbox.
TEST_F(ServerChangesWaiting, ASentCopyRefusedItsSignInIsFiledOnceTheAccountSignsInAgain) {
  sync();
  ImapConnectOptions connect;
  connect.ca_file = certs_.ca_file.string();
  file_waiting_copies_with(imap_sent_copier(connect));
  auto blob = core::store_blob(state_->blobs_dir(), mail("Copie"));
  ASSERT_TRUE(blob);
  OutboxMessage message;
  message.account_id = account_;
  message.message_id_hdr = "<Copie@zerbanix.test>";
  message.subject = "Copie";
  message.raw_rfc5322_relpath = blob->relpath;
  auto item = enqueue_outbox(state_->db(), message, 0);
  ASSERT_TRUE(item) << item.error();
  ASSERT_TRUE(mark_outbox_sent(state_->db(), item->id, false));

  keep_password("autre");
  const AccountDto signed_out = account();
  auto credential = resolve_account_credential(*state_, *app_, signed_out);
  ASSERT_TRUE(credential);
  const std::string raw = mail("Copie");
  auto copied = imap_sent_copier(connect)({state_->db(), signed_out, *credential, "Sent", raw, {}});
  ASSERT_FALSE(copied);
  EXPECT_FALSE(copy_refused_by_server(copied.error())) << copied.error().why;
  ASSERT_TRUE(note_sent_copy_missing(state_->db(), item->id, sent_copy_missing_text(copied.error().why)));
  note_sent_copy_waiting(*state_, *app_, account_, item->id);
  EXPECT_EQ(account().changes_waiting, 1);

  keep_password(std::string(kPassword));
  sync();
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return account().changes_waiting; }, 60s),
            0);
  EXPECT_EQ(server_.subjects("Sent"), std::vector<std::string>{"Copie"});
  EXPECT_EQ(list_sent_copies_missing(state_->db()).value_or(std::vector<OutboxItemDto>{{}}).size(), 0u);
}

// The account's task keeps its session open while new sign-ins are refused: the first change's sign-in
// is refused and makes the account ask for the password; the changes after it, also those made after
// the open session brought new mail, wait without signing in.
TEST_F(ServerChangesWaiting, WhileTheOpenSessionServesOnlyOneSignInIsRefusedForSeveralChanges) {
  for (const char* name : {"Un", "Deux", "Trois", "Quatre"}) ASSERT_TRUE(server_.deliver(mail(name)));
  sync();
  state_->set_account_task(account_sync_task(sync_options()));
  state_->start_account_worker(app_, account_);
  const auto logins = [&] {
    const std::string log = server_.log();
    std::size_t count = 0;
    for (std::size_t at = log.find("Login: "); at != std::string::npos; at = log.find("Login: ", at + 1))
      ++count;
    return count;
  };
  ASSERT_EQ(test::eventually(std::size_t{2}, logins, 60s), 2u) << server_.log();
  keep_password("autre");
  const auto read = [&](std::string_view name) {
    ok("mail_mark_read", fmt::format(R"({{"message_ids":["{}"],"read":true}})", id_of(name)));
  };
  read("Un");
  EXPECT_EQ(test::eventually(
                std::string("reauth_required"), [&] { return account().sync_status; }, 60s),
            "reauth_required");
  read("Deux");
  read("Trois");
  ASSERT_TRUE(server_.deliver(mail("Nouveau")));
  EXPECT_TRUE(test::eventually(
      true, [&] { return id_of("Nouveau") != "<none>"; }, 60s))
      << server_.log();
  read("Quatre");
  EXPECT_EQ(test::eventually(
                std::int64_t{4}, [&] { return account().changes_waiting; }, 60s),
            4);
  EXPECT_EQ(server_.failed_sign_ins(), 1u) << server_.log();
  EXPECT_EQ(account().sync_status, "reauth_required");
}

// Another client removed the messages while their changes waited (or a move the server made lost its
// answer, to be sent again): the changes are dropped without telling an error, once.
TEST_F(ServerChangesWaiting, ChangesWhoseMessagesTheServerNoLongerHoldsAreDroppedQuietly) {
  for (const char* name : {"Parti", "Range", "Jete"}) ASSERT_TRUE(server_.deliver(mail(name)));
  sync();
  const auto uid_of = [&](std::string_view subject) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT imap_uid FROM messages WHERE subject = ?1",
          [](core::RowReader& row) { return static_cast<std::uint32_t>(row.integer(0)); }, subject);
    });
    return found && *found ? **found : 0u;
  };
  const std::vector<std::uint32_t> uids = {uid_of("Parti"), uid_of("Range"), uid_of("Jete")};
  set_port(1);
  const auto ids = [&](std::string_view name) {
    return fmt::format(R"({{"message_ids":["{}"])", id_of(name));
  };
  ok("mail_mark_read", ids("Parti") + R"(,"read":true})");
  ok("mail_archive_messages", ids("Range") + "}");
  ok("mail_delete_messages", ids("Jete") + R"(,"permanent":true})");
  ASSERT_EQ(test::eventually(
                std::int64_t{3}, [&] { return account().changes_waiting; }, 60s),
            3);
  set_port(server_.implicit_tls_port());
  const AccountDto other = account();
  auto credential = resolve_account_credential(*state_, *app_, other);
  ASSERT_TRUE(credential);
  ImapConnectOptions connect;
  connect.ca_file = certs_.ca_file.string();
  auto session = connect_and_select(other, *credential, "INBOX", connect);
  ASSERT_TRUE(session) << session.error();
  ASSERT_TRUE(store_flags(*session, uids, kFlagDeleted));
  ASSERT_TRUE(expunge_uids(*session, uids));
  imap_logout(std::move(*session));

  sync();
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return account().changes_waiting; }, 60s),
            0)
      << server_.log();
  EXPECT_EQ(account().sync_status, "connected") << account().last_error_fr.value_or("");
  EXPECT_TRUE(server_.subjects("INBOX").empty());
}

// A read that waited while the server was out of reach, then a later change of the same message made
// once it is back, before the account signed in again: the server ends with both in the order made, as
// the window shows it (an unread is not undone by the older read; a move does not leave the read behind).
TEST_F(ServerChangesWaiting, AChangeMadeOnceTheServerIsBackFollowsAnOlderOneThatWaited) {
  struct Case {
    std::string subject;
    std::string later;     // a command on the message
    std::string argument;  // besides its id
    std::string mailbox;
    std::string flags;
  };
  const std::vector<Case> cases = {
      {"Relu", "mail_mark_read", R"(,"read":false)", "INBOX", ""},
      {"Classe", "mail_archive_messages", "", "Archive", "\\Seen"},
  };
  const auto statuses = [&] {
    return std::ranges::count_if(app_->events(), [](const auto& e) { return e.name == "mail:sync-status"; });
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_TRUE(server_.deliver(mail(c.subject)));
    sync();
    const std::string ids = fmt::format(R"({{"message_ids":["{}"])", id_of(c.subject));
    set_port(1);
    const auto before = statuses();
    ok("mail_mark_read", ids + R"(,"read":true})");
    // The read's exchange could not sign in: it waits.
    ASSERT_TRUE(test::eventually(
        true, [&] { return statuses() > before; }, 60s));
    set_port(server_.implicit_tls_port());
    ok(c.later, ids + c.argument + "}");
    sync();
    const std::vector<std::pair<std::string, std::string>> expected = {{c.subject, c.flags}};
    const auto on_server = [&] {
      auto listed = server_flags(c.mailbox);
      std::erase_if(listed, [&](const auto& m) { return m.first != c.subject; });
      return listed;
    };
    EXPECT_EQ(test::eventually(expected, on_server, 60s), expected) << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return account().changes_waiting; }, 60s),
              0);
  }
}

}  // namespace
}  // namespace zx::mail
