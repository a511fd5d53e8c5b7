// Listing, adding and removing accounts.
#include <gtest/gtest.h>

#include "account_commands_fixture.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/folders.hpp"

namespace zx::mail::test_accounts {
namespace {

std::string stored_password(const MailState& state, const std::string& account_id) {
  auto credential = load_credential(state.vault(), account_id);
  if (!credential || !*credential) return "<none>";
  const auto* password = std::get_if<PasswordCredential>(&**credential);
  return password ? password->password.view() : "<not a password>";
}

TEST(AddAccount, StoresTheNormalisedAccountItsPasswordAndStartsItsWorker) {
  AccountCommands f;
  json args = password_account("  Anna.Muster@Example.CH\t");
  args["password"] = "  p w  ";
  args["imap_host"] = "  imap.example.ch ";
  args["smtp_host"] = " smtp.example.ch";
  const json account = f.ok("mail_add_account", args);

  EXPECT_EQ(account["email"], "anna.muster@example.ch");
  EXPECT_EQ(account["display_name"], "anna.muster@example.ch");
  EXPECT_EQ(account["username"], "anna.muster@example.ch");
  EXPECT_EQ(account["provider_id"], "imap");
  EXPECT_EQ(account["auth_mode"], "password");
  EXPECT_EQ(account["imap_host"], "imap.example.ch");
  EXPECT_EQ(account["imap_port"], 993);
  EXPECT_EQ(account["imap_security"], "implicit_tls");
  EXPECT_EQ(account["smtp_host"], "smtp.example.ch");
  EXPECT_EQ(account["smtp_port"], 587);
  EXPECT_EQ(account["smtp_security"], "starttls");
  EXPECT_EQ(account["badge_color"], "#123A63");
  EXPECT_EQ(account["sync_status"], "syncing");
  EXPECT_EQ(account["auto_save_sent_by_server"], false);
  EXPECT_EQ(account["is_enabled"], true);
  EXPECT_TRUE(account["last_error_fr"].is_null());
  EXPECT_EQ(account["id"].get<std::string>().size(), 36u);

  const std::string id = account["id"];
  EXPECT_EQ(f.ok("mail_list_accounts"), json::array({account}));
  EXPECT_EQ(stored_password(*f.state, id), "  p w  ");  // exactly as typed
  EXPECT_EQ(list_folders(f.state->db(), id)->size(), 6u);
  EXPECT_TRUE(f.workers.started(id));
  EXPECT_TRUE(f.app->events().empty());
}

TEST(AddAccount, OptionalTextsAreKeptAsGivenUnlessBlank) {
  AccountCommands f;
  json args = password_account();
  args["display_name"] = "  Anna  ";
  args["username"] = " \u00a0";  // blank counts Unicode white space
  args["provider_id"] = "";
  args["badge_color"] = "#B3402F";
  const json account = f.ok("mail_add_account", args);
  EXPECT_EQ(account["display_name"], "Anna");  // the store trims names
  EXPECT_EQ(account["username"], "anna@example.ch");
  EXPECT_EQ(account["provider_id"], "");
  EXPECT_EQ(account["badge_color"], "#B3402F");

  args = password_account("bob@example.ch");
  args["display_name"] = "   ";
  args["badge_color"] = nullptr;
  const json second = f.ok("mail_add_account", args);
  EXPECT_EQ(second["display_name"], "bob@example.ch");
  EXPECT_EQ(second["badge_color"], "#123A63");
}

TEST(AddAccount, RefusesInTheOrderOfItsChecksAndWritesNothing) {
  struct Case {
    json changes;
    std::string message_fr;
  };
  const Case cases[] = {
      {{{"email", "anna.example.ch"}}, "Adresse e-mail invalide."},
      {{{"email", "  "}}, "Adresse e-mail invalide."},
      {{{"email", "anna"}, {"password", ""}}, "Adresse e-mail invalide."},
      {{{"password", ""}}, "Mot de passe requis."},
      {{{"password", ""}, {"imap_security", "plain"}}, "Mot de passe requis."},
      {{{"imap_security", "none"}}, "Mode de chiffrement IMAP invalide."},
      {{{"imap_security", ""}}, "Mode de chiffrement IMAP invalide."},
      {{{"imap_security", "ssl/tls"}, {"smtp_security", "x"}}, "Mode de chiffrement IMAP invalide."},
      {{{"smtp_security", "start tls"}}, "Mode de chiffrement SMTP invalide."},
  };
  AccountCommands f;
  for (const Case& c : cases) {
    json args = password_account();
    args.update(c.changes);
    EXPECT_EQ(f.error("mail_add_account", args), error_json("VALIDATION", c.message_fr)) << c.changes;
  }
  EXPECT_TRUE(f.account_emails().empty());
  EXPECT_FALSE(std::filesystem::exists(f.state->vault().file_path()));
}

TEST(AddAccount, SecurityWordsAreStoredInTheirCanonicalForm) {
  const std::pair<std::string, std::string> words[] = {
      {"ssl", "implicit_tls"},          {" TLS ", "implicit_tls"}, {"Implicit_TLS", "implicit_tls"},
      {"\u2003StartTLS\n", "starttls"}, {"STARTTLS", "starttls"},
  };
  AccountCommands f;
  int n = 0;
  for (const auto& [word, stored] : words) {
    json args = password_account("u" + std::to_string(++n) + "@example.ch");
    args["imap_security"] = word;
    args["smtp_security"] = word;
    const json account = f.ok("mail_add_account", args);
    EXPECT_EQ(account["imap_security"], stored) << word;
    EXPECT_EQ(account["smtp_security"], stored) << word;
  }
  // One letter and "@" is an address as far as this command is concerned.
  EXPECT_EQ(f.ok("mail_add_account", password_account("a@"))["email"], "a@");
}

TEST(AddAccount, ServerFiledSentCopiesFollowTheProviderOrTheImapHost) {
  struct Case {
    std::optional<std::string> provider_id;
    std::string imap_host;
    bool expected;
  };
  const Case cases[] = {
      {"gmail", "imap.example.ch", true},     {"outlook", "imap.example.ch", true},
      {"Gmail", "imap.example.ch", false},    {" outlook", "imap.example.ch", false},
      {std::nullopt, "IMAP.GMAIL.COM", true}, {"imap", "outlook.Office365.com", true},
      {"imap", "imap.example.ch", false},     {"gmail", "smtp.gmail.com", true},
  };
  AccountCommands f;
  int n = 0;
  for (const Case& c : cases) {
    json args = password_account("u" + std::to_string(++n) + "@example.ch");
    if (c.provider_id) args["provider_id"] = *c.provider_id;
    args["imap_host"] = c.imap_host;
    args["smtp_host"] = "smtp.gmail.com";  // plays no part
    EXPECT_EQ(f.ok("mail_add_account", args)["auto_save_sent_by_server"], c.expected)
        << c.provider_id.value_or("-") << " " << c.imap_host;
  }
  json other = password_account("z@example.ch");
  other["smtp_host"] = "smtp.office365.com";
  EXPECT_EQ(f.ok("mail_add_account", other)["auto_save_sent_by_server"], false);
}

TEST(AddAccount, ASecondAccountWithTheSameAddressIsRefusedBeforeTheVault) {
  AccountCommands f;
  f.ok("mail_add_account", password_account("anna@example.ch"));
  const std::string vault_before = file_bytes(f.state->vault().file_path());
  EXPECT_EQ(f.error("mail_add_account", password_account(" ANNA@Example.ch ")),
            error_json("VALIDATION", "Ce compte e-mail est deja configure dans Zerbanix Mail."));
  EXPECT_EQ(file_bytes(f.state->vault().file_path()), vault_before);
  EXPECT_EQ(f.account_emails(), std::vector<std::string>{"anna@example.ch"});
}

TEST(AddAccount, ValuesTheStoreRefusesLeaveNoCredentialBehind) {
  AccountCommands f;
  // The vault file as it is with no entry at all.
  ASSERT_TRUE(save_credential(f.state->vault(), "probe", PasswordCredential{core::SecretString("x")}));
  ASSERT_TRUE(delete_credential(f.state->vault(), "probe"));
  const std::string empty_vault_size = std::to_string(file_bytes(f.state->vault().file_path()).size());

  json bad_mode = password_account();
  bad_mode["auth_mode"] = "kerberos";
  json port_zero = password_account();
  port_zero["smtp_port"] = 0;
  for (const json& args : {bad_mode, port_zero}) {
    const json error = f.error("mail_add_account", args);
    EXPECT_EQ(error["code"], "INTERNAL");
    EXPECT_EQ(error["retryable"], true);
    EXPECT_TRUE(error["message_fr"].get<std::string>().starts_with("Creation du compte echouee : ")) << error;
    EXPECT_EQ(std::to_string(file_bytes(f.state->vault().file_path()).size()), empty_vault_size);
  }
  EXPECT_TRUE(f.account_emails().empty());
}

TEST(AddAccount, AVaultThatCannotBeWrittenLeavesNoAccount) {
  AccountCommands f;
  std::filesystem::create_directories(f.state->vault().file_path());  // unreadable as a file
  const json error = f.error("mail_add_account", password_account());
  EXPECT_EQ(error["code"], "INTERNAL");
  EXPECT_EQ(error["retryable"], true);
  EXPECT_TRUE(error["message_fr"].get<std::string>().starts_with("Stockage coffre echoue : StorageIo(\""))
      << error;
  EXPECT_TRUE(f.account_emails().empty());
}

TEST(AddAccount, LeavesDemoModeEvenWhenRefusedAsADuplicate) {
  AccountCommands f;
  f.ok("mail_add_account", password_account("anna@example.ch"));
  const auto demo_file = f.dir / "mail-demo.sqlite3";

  f.ok("mail_enter_demo_mode");
  ASSERT_TRUE(std::filesystem::exists(demo_file));
  EXPECT_EQ(f.error("mail_add_account", password_account("anna@example.ch"))["message_fr"],
            "Ce compte e-mail est deja configure dans Zerbanix Mail.");
  EXPECT_FALSE(f.state->is_demo_mode());
  EXPECT_FALSE(std::filesystem::exists(demo_file));

  f.ok("mail_enter_demo_mode");
  // The demo's own sample address is free in the main database.
  const json added = f.ok("mail_add_account", password_account("bob@example.ch"));
  EXPECT_FALSE(f.state->is_demo_mode());
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(f.dir / ("mail-demo.sqlite3" + std::string(suffix)))) << suffix;
  EXPECT_EQ(f.account_emails(), (std::vector<std::string>{"anna@example.ch", "bob@example.ch"}));
  EXPECT_TRUE(get_account(f.state->db(), added["id"].get<std::string>())->has_value());
}

TEST(RemoveAccount, RemovesTheAccountItsDataAndCredentialAndStopsItsWorker) {
  for (const json& cache : {json(true), json(false), json(nullptr)}) {
    AccountCommands f;
    const std::string id = f.ok("mail_add_account", password_account())["id"];
    const std::string kept = f.ok("mail_add_account", password_account("bob@example.ch"))["id"];
    ContactInput contact;
    contact.account_id = id;
    contact.source = "manual";
    contact.email = "carla@example.ch";
    ASSERT_TRUE(upsert_contact(f.state->db(), contact));
    ASSERT_TRUE(f.workers.started(id));

    EXPECT_EQ(f.ok("mail_remove_account", {{"account_id", id}, {"delete_local_cache", cache}}),
              json({{"ok", true}}));
    EXPECT_TRUE(f.workers.stopped(id)) << cache;
    EXPECT_EQ(f.account_emails(), std::vector<std::string>{"bob@example.ch"});
    EXPECT_TRUE(list_folders(f.state->db(), id)->empty());
    EXPECT_EQ(stored_password(*f.state, id), "<none>");
    EXPECT_EQ(stored_password(*f.state, kept), "secret");
    const auto contacts = list_contacts(f.state->db(), std::nullopt);
    ASSERT_EQ(contacts->size(), 1u);
    EXPECT_FALSE(contacts->front().account_id.has_value());
    EXPECT_EQ(f.event_names(), std::vector<std::string>{"mail:folder-counts"});
  }
}

TEST(RemoveAccount, AnUnknownIdIsNoError) {
  AccountCommands f;
  f.ok("mail_add_account", password_account());
  EXPECT_EQ(f.ok("mail_remove_account", {{"account_id", "no-such-account"}, {"delete_local_cache", true}}),
            json({{"ok", true}}));
  EXPECT_EQ(f.account_emails(), std::vector<std::string>{"anna@example.ch"});
  EXPECT_EQ(f.event_names(), std::vector<std::string>{"mail:folder-counts"});
}

TEST(RemoveAccount, InDemoModeTouchesOnlyTheDemoDatabase) {
  AccountCommands f;
  const std::string id = f.ok("mail_add_account", password_account())["id"];
  f.ok("mail_enter_demo_mode");
  const std::string vault_before = file_bytes(f.state->vault().file_path());

  f.ok("mail_remove_account", {{"account_id", "demo-acc-zerbanix"}, {"delete_local_cache", true}});
  f.ok("mail_remove_account", {{"account_id", id}, {"delete_local_cache", true}});
  EXPECT_EQ(f.ok("mail_list_accounts").size(), 1u);
  EXPECT_EQ(file_bytes(f.state->vault().file_path()), vault_before);

  f.ok("mail_exit_demo_mode");
  EXPECT_EQ(f.account_emails(), std::vector<std::string>{"anna@example.ch"});
  EXPECT_EQ(stored_password(*f.state, id), "secret");
}

}  // namespace
}  // namespace zx::mail::test_accounts
