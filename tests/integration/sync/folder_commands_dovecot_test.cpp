// Creating and emptying folders on a real Dovecot, and filing into them by rules: what the server holds
// afterwards, and the store.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "core/text.hpp"
#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/rules_store.hpp"
#include "mail/sync/folder_commands.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/dovecot_server.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

// The Dovecot instance, the stored account and the sessions of connect() take their login from
// these two constants, so the three stay in step. mail_from() writes the address out again in its
// To header.
constexpr std::string_view kUser = "me@zerbanix.ch";
constexpr std::string_view kPassword = "s3cret";

// Joins a live Dovecot, a mail state on disk and an account that points at the server's implicit
// TLS port. The commands under test go through state_, while connect() and server_ give a second
// view of the mailboxes that does not pass through the store.
class FolderCommandsDovecotTest : public ::testing::Test {
 protected:
  FolderCommandsDovecotTest()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, std::string(kUser), std::string(kPassword)),
        state_(test::open_test_mail_state(dir_.path() / "data")),
        account_(test::add_server_account(*state_, server_.implicit_tls_port(), "implicit_tls",
                                          std::string(kPassword), std::string(kUser))) {
    // The server's certificate comes from the test's own CA, so the client has to be given that CA
    // file for the handshake to verify. connect(), sync() and the folder commands take it from
    // network_.
    network_.connect.ca_file = certs_.ca_file.string();
  }

  // Opens a session apart from the commands under test, to prepare mailboxes or to look at them.
  // The check is an EXPECT because a gtest ASSERT cannot be used in a function that returns a
  // value.
  ImapSession connect() {
    auto session = imap_connect(
        "localhost", server_.implicit_tls_port(), core::ConnectionSecurity::ImplicitTls,
        PasswordLogin{std::string(kUser), core::SecretString(std::string(kPassword))}, network_.connect);
    EXPECT_TRUE(session) << session.error().message << server_.log();
    return std::move(*session);
  }

  // "*" matches across hierarchy levels, so nested mailboxes are listed under their full path.
  // Names come back in the server's modified UTF-7 form, the form that remote_name holds. A new
  // login per call means the answer is not one remembered by an earlier session.
  std::vector<std::string> server_mailboxes() {
    ImapSession session = connect();
    auto pending = session.issue_list("", "*", kImapCommandLimit);
    EXPECT_TRUE(pending);
    auto entries = session.read_list(std::move(*pending));
    EXPECT_TRUE(entries);
    std::vector<std::string> names;
    for (const ImapListEntry& entry : *entries) names.push_back(entry.name);
    imap_logout(std::move(session));
    return names;
  }

  // Must stay void for ASSERT_TRUE to compile. A failed assertion returns from this helper alone
  // and the calling test runs on. The nullopt stands where the trash test passes a folder id.
  void sync() {
    AccountSyncOptions options;
    options.connect = network_.connect;
    ASSERT_TRUE(run_sync_now(app_, *state_, account_, std::nullopt, options)) << server_.log();
  }

  // Compares the full remote name, not the display name. A listing that fails is treated as an
  // empty one, so both cases end in the recorded failure and an empty id.
  std::string folder_named(std::string_view remote) {
    auto folders = list_folders(state_->db(), account_);
    for (const FolderDto& folder : folders.value_or(std::vector<FolderDto>{}))
      if (folder.remote_name == remote) return folder.id;
    ADD_FAILURE() << "no folder " << remote;
    return {};
  }

  void file_sender_into(std::string_view domain, std::string_view remote) {
    ASSERT_TRUE(upsert_rule(state_->db(), std::nullopt, account_, domain, 1, true, "all",
                            {{"from_email", "ends_with", std::string(domain)}},
                            {{"move_folder", folder_named(remote)}}, false));
  }

  std::string stored_in(std::string_view subject) { return test::folder_holding(state_->db(), subject); }

  // Counts since the start of the test, syncs included. A test that syncs first has to compare
  // with an earlier count instead of expecting an absolute number.
  std::size_t count_events() const {
    const auto events = app_.events();
    return std::count_if(events.begin(), events.end(),
                         [](const auto& event) { return event.name == "mail:folder-counts"; });
  }

  // Declaration order is construction order here: the certificates are written below dir_, the
  // server needs the certificates, and the account needs both the state and the server's port.
  // Destruction runs the other way, so the directory outlives what was opened in it.
  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  std::shared_ptr<MailState> state_;
  std::string account_;
  RecordingAppHandle app_;
  FolderCommandNetwork network_;
};

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

TEST_F(FolderCommandsDovecotTest, CreatesAFolderWithAccentsUnderItsUtf7Name) {
  auto folder =
      create_folder(app_, *state_, {account_, " Factures r\u00e9gl\u00e9es ", std::nullopt}, network_);
  ASSERT_TRUE(folder) << folder.error().message_fr << server_.log();
  // "é" is U+00E9, in UTF-16 the bits 00000000 11101001. Cut in sixes and padded they are 0, 14
  // and 36, which base64 writes "AOk"; "&" and "-" enclose the run. The blanks typed around the
  // name are gone.
  EXPECT_EQ(folder->remote_name, "Factures r&AOk-gl&AOk-es");
  EXPECT_EQ(folder->display_name, "Factures r\u00e9gl\u00e9es");
  EXPECT_EQ(folder->delimiter, "/");
  EXPECT_EQ(folder->special_use, "custom");

  // The parent is given by its remote name, already encoded. It must reach the server unchanged:
  // encoded again, its "&" would become "&-" and name another mailbox.
  auto child = create_folder(app_, *state_, {account_, "2026", folder->remote_name}, network_);
  ASSERT_TRUE(child) << child.error().message_fr;
  EXPECT_EQ(child->remote_name, "Factures r&AOk-gl&AOk-es/2026");
  EXPECT_EQ(child->display_name, "2026");

  const auto names = server_mailboxes();
  EXPECT_TRUE(holds(names, "Factures r&AOk-gl&AOk-es")) << ::testing::PrintToString(names);
  EXPECT_TRUE(holds(names, "Factures r&AOk-gl&AOk-es/2026")) << ::testing::PrintToString(names);
  // One event for the parent and one for the child.
  EXPECT_EQ(count_events(), 2u);

  // The server already has it: its refusal is the answer, and the stored folder is left as it was.
  auto again = create_folder(app_, *state_, {account_, "Factures r\u00e9gl\u00e9es", std::nullopt}, network_);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "NETWORK");
  EXPECT_TRUE(again.error().message_fr.starts_with("Creation dossier IMAP refusee : "))
      << again.error().message_fr;
  auto folders = list_folders(state_->db(), account_);
  ASSERT_TRUE(folders);
  EXPECT_EQ(std::count_if(folders->begin(), folders->end(),
                          [](const FolderDto& f) { return f.remote_name == "Factures r&AOk-gl&AOk-es"; }),
            1);
}

// Dovecot makes "Clients" for "Clients/": stored as typed, the folder would be one the server lacks.
TEST_F(FolderCommandsDovecotTest, RefusesANameWithAnEmptyLevelBeforeAskingTheServer) {
  // Taken through a login, which also makes Dovecot create its special mailboxes; otherwise they
  // could show up later as a difference.
  const auto before = server_mailboxes();
  // The last two names have a middle level made of blanks, an ordinary space and the ideographic
  // space U+3000. Such a level counts as empty, just like the one in "Clients//Factures".
  for (const char* name : {"Clients/", "/Clients", "Clients//Factures", "/", "a/ /b", "a/\u3000/b"}) {
    auto folder = create_folder(app_, *state_, {account_, name, std::nullopt}, network_);
    ASSERT_FALSE(folder) << name;
    EXPECT_EQ(folder.error().code, "VALIDATION") << name;
    EXPECT_EQ(folder.error().message_fr,
              "Nom de dossier invalide : il ne peut ni commencer ni finir par \"/\", ni contenir \"//\".");
  }
  EXPECT_EQ(server_mailboxes(), before);
  auto folders = list_folders(state_->db(), account_);
  ASSERT_TRUE(folders);
  EXPECT_TRUE(std::none_of(folders->begin(), folders->end(),
                           [](const FolderDto& f) { return f.remote_name.starts_with("Clients"); }));
  EXPECT_EQ(count_events(), 0u);

  // Levels with names are the server's own, made at once.
  auto nested = create_folder(app_, *state_, {account_, "Clients/Factures", std::nullopt}, network_);
  ASSERT_TRUE(nested) << nested.error().message_fr;
  EXPECT_EQ(nested->remote_name, "Clients/Factures");
  EXPECT_TRUE(holds(server_mailboxes(), "Clients/Factures"));
}

// INBOX is the inbox in any letter case: the program says so rather than pass on the server's refusal.
// Below another folder it is a name like any other.
TEST_F(FolderCommandsDovecotTest, RefusesTheInboxInAnyLetterCaseBeforeAskingTheServer) {
  const auto before = server_mailboxes();
  // The blanks around " Inbox " go before the comparison, and the message quotes the trimmed name
  // in the letter case that was typed.
  for (const char* name : {"INBOX", "inbox", " Inbox "}) {
    auto folder = create_folder(app_, *state_, {account_, name, std::nullopt}, network_);
    ASSERT_FALSE(folder) << name;
    EXPECT_EQ(folder.error().code, "VALIDATION") << name;
    EXPECT_EQ(folder.error().message_fr, fmt::format("Nom de dossier invalide : \"{}\" est deja la boite de "
                                                     "reception.",
                                                     core::trim(name)));
  }
  EXPECT_EQ(server_mailboxes(), before);
  EXPECT_EQ(count_events(), 0u);

  // "Clients" was not created beforehand: a parent unknown to the store and the server is
  // accepted, and Dovecot makes the path.
  auto below = create_folder(app_, *state_, {account_, "inbox", std::string("Clients")}, network_);
  ASSERT_TRUE(below) << below.error().message_fr << server_.log();
  EXPECT_EQ(below->remote_name, "Clients/inbox");
  EXPECT_TRUE(holds(server_mailboxes(), "Clients/inbox"));
}

TEST_F(FolderCommandsDovecotTest, EmptiesTheTrashOnTheServerThenLocally) {
  (void)server_mailboxes();  // the first login creates the special mailboxes
  for (const char* subject : {"Un", "Deux"})
    ASSERT_TRUE(
        server_.deliver(std::string("From: a@x.ch\r\nSubject: ") + subject + "\r\n\r\nTexte.\r\n", "Trash"))
        << server_.log();
  auto trash = find_folder_by_role(state_->db(), account_, "trash");
  ASSERT_TRUE(trash && *trash);
  AccountSyncOptions options;
  options.connect = network_.connect;
  ASSERT_TRUE(run_sync_now(app_, *state_, account_, (*trash)->id, options));
  // Makes sure that the store knows both messages, so that the zero after emptying proves a
  // removal.
  ASSERT_EQ((*get_folder(state_->db(), (*trash)->id))->total_count, 2);
  // Read after the sync, which may send count events of its own; the emptying must then add
  // exactly one.
  const std::size_t events_before = count_events();

  auto emptied = empty_folder(app_, *state_, (*trash)->id, network_);
  ASSERT_TRUE(emptied) << emptied.error().message_fr << server_.log();
  EXPECT_EQ(emptied->deleted_count, 2u);
  EXPECT_EQ((*get_folder(state_->db(), (*trash)->id))->total_count, 0);
  EXPECT_EQ(count_events(), events_before + 1);

  // The local count says nothing about the server, so a separate session reads how many messages
  // the mailbox still has.
  ImapSession session = connect();
  auto selected = session.select("Trash", kImapCommandLimit);
  ASSERT_TRUE(selected);
  EXPECT_EQ(selected->exists, 0u);
}

std::string mail_from(std::string_view sender, std::string_view subject) {
  return fmt::format("From: {}\r\nTo: me@zerbanix.ch\r\nSubject: {}\r\n\r\nTexte.\r\n", sender, subject);
}

// Another client deleted the rule's folder: the server refuses the move, and the message stays in the
// inbox here too, with the refusal told on the account; a healthy folder takes its message on both sides.
TEST_F(FolderCommandsDovecotTest, ARuleMoveTheServerRefusesLeavesTheMessageInTheInboxAndIsTold) {
  {
    // The mailboxes must exist before the first sync, since the rules below need the ids that this
    // sync gives them.
    ImapSession setup = connect();
    for (const char* mailbox : {"Temp", "Suivi"}) ASSERT_TRUE(setup.create(mailbox, kImapCommandLimit));
    imap_logout(std::move(setup));
  }
  sync();  // the folders are listed; the inbox's first pass runs no rule
  file_sender_into("@temp.ch", "Temp");
  file_sender_into("@suivi.ch", "Suivi");
  {
    // Deleted after the rules were saved and behind the program's back: the store still has its
    // "Temp" folder, so the rule has a valid local target that fails at the server alone.
    ImapSession other_client = connect();
    ASSERT_TRUE(other_client.run(*ImapCommandWriter("DELETE").quoted("Temp").finish(), kImapCommandLimit));
    imap_logout(std::move(other_client));
  }
  ASSERT_TRUE(server_.deliver(mail_from("a@temp.ch", "Pour Temp")));
  ASSERT_TRUE(server_.deliver(mail_from("b@suivi.ch", "Pour Suivi")));

  sync();
  EXPECT_EQ(stored_in("Pour Temp"), "INBOX");
  EXPECT_EQ(stored_in("Pour Suivi"), "Suivi");
  EXPECT_NE(server_.fetch_json("INBOX", "hdr.subject").find("Pour Temp"), std::string::npos);
  // Absent from the inbox and present in "Suivi": the message was moved, not copied.
  EXPECT_EQ(server_.fetch_json("INBOX", "hdr.subject").find("Pour Suivi"), std::string::npos);
  EXPECT_NE(server_.fetch_json("Suivi", "hdr.subject").find("Pour Suivi"), std::string::npos);
  auto account = get_account(state_->db(), account_);
  ASSERT_TRUE(account && *account);
  EXPECT_EQ((*account)->sync_status, "error");
  // The text names the folder being synced, then the change and its target; the server's own words
  // follow, so the prefix alone is compared.
  EXPECT_TRUE((*account)->last_error_fr.value_or("").starts_with(
      "Boîte de réception : Modification non appliquee sur le serveur : deplacement vers Temp : "))
      << (*account)->last_error_fr.value_or("<none>");
  // The inbox's counts are the server's: the refused message is counted there.
  auto inbox = find_folder_by_role(state_->db(), account_, "inbox");
  ASSERT_TRUE(inbox && *inbox);
  // Two messages were delivered and one was moved away: 2 - 1 = 1.
  EXPECT_EQ((*inbox)->total_count, 1);
}

}  // namespace
}  // namespace zx::mail
