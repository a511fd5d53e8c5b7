// The account commands: listing, adding and removing accounts, entering and leaving demo mode,
// provider help pages and the discovery of server settings, starting an OAuth2 sign-in and the
// providers' readiness.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "account_commands_fixture.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/auth/oauth_client.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/contacts_store.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/outbox.hpp"
#include "support/loopback_browser.hpp"
#include "support/scoped_env.hpp"

namespace zx::mail::test_accounts {
namespace {

std::string stored_password(const MailState& state, const std::string& account_id) {
  auto credential = load_credential(state.vault(), account_id);
  if (!credential || !*credential) return "<none>";
  // The first star opens the result of the load, the second the optional inside it, which leaves
  // the variant. get_if answers null when the variant holds something other than a password.
  const auto* password = std::get_if<PasswordCredential>(&**credential);
  return password ? password->password.view() : "<not a password>";
}

// Address and host names are given with stray white space and capitals, the password with spaces
// of its own. The first are cleaned before they are stored, while the password must come through
// untouched, since spaces can be part of it.
TEST(AddAccount, StoresTheNormalisedAccountItsPasswordAndStartsItsWorker) {
  AccountCommands f;
  json args = password_account("  Anna.Muster@Example.CH\t");
  args["password"] = "  p w  ";
  args["imap_host"] = "  imap.example.ch ";
  args["smtp_host"] = " smtp.example.ch";
  const json account = f.ok("mail_add_account", args);

  EXPECT_EQ(account["email"], "anna.muster@example.ch");
  // With no display name or user name in the arguments, both fall back to the normalised address,
  // not to the text as typed.
  EXPECT_EQ(account["display_name"], "anna.muster@example.ch");
  EXPECT_EQ(account["username"], "anna.muster@example.ch");
  EXPECT_EQ(account["provider_id"], "imap");
  EXPECT_EQ(account["auth_mode"], "password");
  EXPECT_EQ(account["imap_host"], "imap.example.ch");
  EXPECT_EQ(account["imap_port"], 993);
  // The argument was "ssl"; the answer carries the canonical word, so readers of an account need
  // not know the accepted synonyms.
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
  // The whole objects are compared: the answer of the add command and the listing must agree on
  // every field, the sync status included.
  EXPECT_EQ(f.ok("mail_list_accounts"), json::array({account}));
  EXPECT_EQ(stored_password(*f.state, id), "  p w  ");  // exactly as typed
  // The folders exist as soon as the command has answered, before any synchronisation, since the
  // worker of this fixture only records its start and waits.
  EXPECT_EQ(list_folders(f.state->db(), id)->size(), 6u);
  // The worker runs on a thread of its own, so its start may come after the answer; started()
  // waits up to 30 seconds for it.
  EXPECT_TRUE(f.workers.started(id));
  EXPECT_TRUE(f.app->events().empty());
}

// Blank is not treated alike for all fields: a blank user name or display name gives way to the
// address, and a null badge colour to the default, while an empty provider id is kept as the empty
// text instead of becoming "imap".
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

  // A second address is needed, because the first one is now taken and would be refused as a
  // duplicate.
  args = password_account("bob@example.ch");
  args["display_name"] = "   ";
  args["badge_color"] = nullptr;
  const json second = f.ok("mail_add_account", args);
  EXPECT_EQ(second["display_name"], "bob@example.ch");
  EXPECT_EQ(second["badge_color"], "#123A63");
}

// Rows with two faults fix the order of the checks: address, password, IMAP security, then SMTP
// security. For example "anna" with an empty password must be answered with the address message,
// and an empty password with "plain" security with the password message.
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
    // update() replaces just the keys the row names, so everything else stays valid and the
    // refusal can come from nothing but the row's own faults.
    args.update(c.changes);
    EXPECT_EQ(f.error("mail_add_account", args), error_json("VALIDATION", c.message_fr)) << c.changes;
  }
  EXPECT_TRUE(f.account_emails().empty());
  // In a fresh data folder the vault file is still absent, which shows that no refused call got as
  // far as saving a password.
  EXPECT_FALSE(std::filesystem::exists(f.state->vault().file_path()));
}

// The words are matched without regard to case and after trimming, Unicode spaces such as U+2003
// included. Both "ssl" and "tls" end up as "implicit_tls", so the stored value has one spelling
// for each mode.
TEST(AddAccount, SecurityWordsAreStoredInTheirCanonicalForm) {
  const std::pair<std::string, std::string> words[] = {
      {"ssl", "implicit_tls"},          {" TLS ", "implicit_tls"}, {"Implicit_TLS", "implicit_tls"},
      {"\u2003StartTLS\n", "starttls"}, {"STARTTLS", "starttls"},
  };
  AccountCommands f;
  int n = 0;
  for (const auto& [word, stored] : words) {
    // Each word gets an address of its own, u1, u2 and so on, as a repeated address would be
    // refused before the stored words could be compared.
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

// Either the provider id or the IMAP host is enough to set the flag. The id must match exactly, so
// "Gmail" and " outlook" do not count, but the host is compared without regard to case:
// "IMAP.GMAIL.COM" counts even with no provider id given.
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
    // A row without a provider id leaves the key out altogether, which is not the same as sending
    // an empty text.
    if (c.provider_id) args["provider_id"] = *c.provider_id;
    args["imap_host"] = c.imap_host;
    args["smtp_host"] = "smtp.gmail.com";  // plays no part
    EXPECT_EQ(f.ok("mail_add_account", args)["auto_save_sent_by_server"], c.expected)
        << c.provider_id.value_or("-") << " " << c.imap_host;
  }
  // The loop used a Gmail host for SMTP throughout; this does the same with a Microsoft one,
  // beside a neutral IMAP host, and the flag must stay off.
  json other = password_account("z@example.ch");
  other["smtp_host"] = "smtp.office365.com";
  EXPECT_EQ(f.ok("mail_add_account", other)["auto_save_sent_by_server"], false);
}

// The second address differs in case and surrounding spaces only, so the comparison has to be made
// on the normalised form. The vault file must keep its exact bytes: had the new password been
// saved first, it would have changed the file.
TEST(AddAccount, ASecondAccountWithTheSameAddressIsRefusedBeforeTheVault) {
  AccountCommands f;
  f.ok("mail_add_account", password_account("anna@example.ch"));
  const std::string vault_before = file_bytes(f.state->vault().file_path());
  EXPECT_EQ(f.error("mail_add_account", password_account(" ANNA@Example.ch ")),
            error_json("VALIDATION", "Ce compte e-mail est deja configure dans Zerbanix Mail."));
  EXPECT_EQ(file_bytes(f.state->vault().file_path()), vault_before);
  EXPECT_EQ(f.account_emails(), std::vector<std::string>{"anna@example.ch"});
}

// These values pass the command's own checks and are turned down further on, by the store. By then
// a password may already have been saved, so the command has to leave the vault without an entry
// for an account that does not exist.
TEST(AddAccount, ValuesTheStoreRefusesLeaveNoCredentialBehind) {
  AccountCommands f;
  // The vault file as it is with no entry at all.
  ASSERT_TRUE(save_credential(f.state->vault(), "probe", PasswordCredential{core::SecretString("x")}));
  ASSERT_TRUE(delete_credential(f.state->vault(), "probe"));
  // Taken after one entry was saved and deleted again, so the file exists and holds nothing; a
  // size different from this one after a refusal would point to a left-over entry.
  const std::string empty_vault_size = std::to_string(file_bytes(f.state->vault().file_path()).size());

  json bad_mode = password_account();
  bad_mode["auth_mode"] = "kerberos";
  json port_zero = password_account();
  port_zero["smtp_port"] = 0;
  for (const json& args : {bad_mode, port_zero}) {
    const json error = f.error("mail_add_account", args);
    // A refusal by the store is reported as INTERNAL and retryable, unlike the VALIDATION errors
    // of the command's own checks.
    EXPECT_EQ(error["code"], "INTERNAL");
    EXPECT_EQ(error["retryable"], true);
    EXPECT_TRUE(error["message_fr"].get<std::string>().starts_with("Creation du compte echouee : ")) << error;
    EXPECT_EQ(std::to_string(file_bytes(f.state->vault().file_path()).size()), empty_vault_size);
  }
  EXPECT_TRUE(f.account_emails().empty());
}

// With a directory in place of the vault file the password cannot be stored. The account must then
// be absent too, otherwise the list would show one that has no password to sign in with.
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

// Leaving demo mode comes before the duplicate check, since it is the user's own database that
// must be searched for the address. The call may therefore fail and still have ended the demo and
// deleted its file.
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
  // SQLite may keep a write-ahead log and a shared-memory file beside the database, so both are
  // looked for as well as the main file.
  for (const char* suffix : {"", "-wal", "-shm"})
    EXPECT_FALSE(std::filesystem::exists(f.dir / ("mail-demo.sqlite3" + std::string(suffix)))) << suffix;
  EXPECT_EQ(f.account_emails(), (std::vector<std::string>{"anna@example.ch", "bob@example.ch"}));
  // After the switch back, db() must give the main database; finding the new id there shows that
  // the account was not written into the demo that was being left.
  EXPECT_TRUE(get_account(f.state->db(), added["id"].get<std::string>())->has_value());
}

// The run is repeated with delete_local_cache true, false and null, and the expectations are the
// same for all three: the flag changes nothing that is checked here.
TEST(RemoveAccount, RemovesTheAccountItsDataAndCredentialAndStopsItsWorker) {
  for (const json& cache : {json(true), json(false), json(nullptr)}) {
    AccountCommands f;
    const std::string id = f.ok("mail_add_account", password_account())["id"];
    // The second account shows that the removal is limited to the given id: its password and its
    // waiting message must both survive.
    const std::string kept = f.ok("mail_add_account", password_account("bob@example.ch"))["id"];
    ContactInput contact;
    contact.account_id = id;
    contact.source = "manual";
    contact.email = "carla@example.ch";
    ASSERT_TRUE(upsert_contact(f.state->db(), contact));
    for (const std::string& account : {id, kept}) {
      OutboxMessage waiting;
      waiting.account_id = account;
      waiting.message_id_hdr = "<" + account + "@zerbanix>";
      waiting.raw_rfc5322_relpath = "ab/" + account;
      ASSERT_TRUE(enqueue_outbox(f.state->db(), waiting, 60, 0));
    }
    // Waiting for the start makes sure that the removal meets a running worker, so the stop seen
    // below really ended one.
    ASSERT_TRUE(f.workers.started(id));

    EXPECT_EQ(f.ok("mail_remove_account", {{"account_id", id}, {"delete_local_cache", cache}}),
              json({{"ok", true}}));
    // The worker's wait has a condition that is never true, so it can return only on a stop
    // request. The id appears among the stopped ones for that reason alone.
    EXPECT_TRUE(f.workers.stopped(id)) << cache;
    EXPECT_EQ(f.account_emails(), std::vector<std::string>{"bob@example.ch"});
    EXPECT_TRUE(list_folders(f.state->db(), id)->empty());
    EXPECT_EQ(stored_password(*f.state, id), "<none>");
    EXPECT_EQ(stored_password(*f.state, kept), "secret");
    const auto contacts = list_contacts(f.state->db(), std::nullopt);
    ASSERT_EQ(contacts->size(), 1u);
    // The contact outlives its account and merely loses the link to it, so removing an account
    // does not shrink the address book.
    EXPECT_FALSE(contacts->front().account_id.has_value());
    // Other windows learn that the removed account's waiting message went with it.
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"mail:folder-counts", "mail:outbox-updated"}));
    // Two messages were queued, one for each account; one left with the removed account, so one is
    // still pending.
    EXPECT_EQ(json::parse(f.app->events().back().payload_json)["pending_count"], 1);
  }
}

// Removing an id that is not there succeeds and sends the same two events as a real removal, so a
// repeated call does no harm and listeners may be told of counts that have not changed.
TEST(RemoveAccount, AnUnknownIdIsNoError) {
  AccountCommands f;
  f.ok("mail_add_account", password_account());
  EXPECT_EQ(f.ok("mail_remove_account", {{"account_id", "no-such-account"}, {"delete_local_cache", true}}),
            json({{"ok", true}}));
  EXPECT_EQ(f.account_emails(), std::vector<std::string>{"anna@example.ch"});
  EXPECT_EQ(f.event_names(), (std::vector<std::string>{"mail:folder-counts", "mail:outbox-updated"}));
}

// Two removals are tried in demo mode: a sample account, which goes, and the user's real account
// by its id, which must have no effect on the main database or on the vault.
TEST(RemoveAccount, InDemoModeTouchesOnlyTheDemoDatabase) {
  AccountCommands f;
  const std::string id = f.ok("mail_add_account", password_account())["id"];
  f.ok("mail_enter_demo_mode");
  const std::string vault_before = file_bytes(f.state->vault().file_path());

  f.ok("mail_remove_account", {{"account_id", "demo-acc-zerbanix"}, {"delete_local_cache", true}});
  f.ok("mail_remove_account", {{"account_id", id}, {"delete_local_cache", true}});
  // There are two sample accounts and one was removed. The real id matched nothing in the demo
  // database, so one is left.
  EXPECT_EQ(f.ok("mail_list_accounts").size(), 1u);
  EXPECT_EQ(file_bytes(f.state->vault().file_path()), vault_before);

  f.ok("mail_exit_demo_mode");
  EXPECT_EQ(f.account_emails(), std::vector<std::string>{"anna@example.ch"});
  EXPECT_EQ(stored_password(*f.state, id), "secret");
}

const std::vector<std::string> kDemoAccountIds = {"demo-acc-zerbanix", "demo-acc-infomaniak"};

// Sorts the ids, as sorted() does for the expected ones, so a comparison does not depend on the
// order in which accounts are listed.
std::vector<std::string> ids_of(const json& accounts) {
  std::vector<std::string> ids;
  for (const json& account : accounts) ids.push_back(account["id"]);
  std::sort(ids.begin(), ids.end());
  return ids;
}

std::vector<std::string> sorted(std::vector<std::string> ids) {
  std::sort(ids.begin(), ids.end());
  return ids;
}

// True as soon as one of the three files is there, so a false answer means that the whole set is
// gone.
bool demo_files_exist(const AccountCommands& f) {
  for (const char* name : {"mail-demo.sqlite3", "mail-demo.sqlite3-wal", "mail-demo.sqlite3-shm"})
    if (std::filesystem::exists(f.dir / name)) return true;
  return false;
}

// The event must carry the sum of the unread counts of the accounts just answered. The user's own
// account is added first to show that it appears neither in the demo's list nor in the events, of
// which there must be exactly one.
TEST(DemoMode, EnterAnswersTheSampleAccountsAndSendsTheirUnreadTotal) {
  AccountCommands f;
  f.ok("mail_add_account", password_account());
  const json entered = f.ok("mail_enter_demo_mode");
  EXPECT_EQ(entered["demo_mode"], true);
  EXPECT_EQ(ids_of(entered["accounts"]), sorted(kDemoAccountIds));
  EXPECT_EQ(f.ok("mail_list_accounts"), entered["accounts"]);

  std::int64_t unread = 0;
  for (const json& account : entered["accounts"]) unread += account["unread_count"].get<std::int64_t>();
  // A total of zero would let an event with an uncomputed count pass, so the sample data has to
  // contain unread mail.
  EXPECT_GT(unread, 0);
  const auto events = f.app->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mail:folder-counts");
  EXPECT_EQ(json::parse(events[0].payload_json), json({{"unified_unread", unread}}));
}

// Purging is the default: an absent key and null both delete the files, and only an explicit false
// keeps them.
TEST(DemoMode, ExitPurgesTheFilesUnlessToldToKeepThem) {
  struct Case {
    std::string args;
    bool files_kept;
  };
  const Case cases[] = {
      {R"({"purge_demo":false})", true},
      {R"({"purge_demo":true})", false},
      {R"({"purge_demo":null})", false},
      {"{}", false},
  };
  for (const Case& c : cases) {
    AccountCommands f;
    f.ok("mail_add_account", password_account());
    f.ok("mail_enter_demo_mode");
    ASSERT_TRUE(demo_files_exist(f));
    // The arguments go in as raw text, so that the row "{}" really has no key and the null row
    // really has one.
    const CommandAnswer answer = f.call_text("mail_exit_demo_mode", c.args);
    ASSERT_TRUE(answer) << answer.error();
    const json left = json::parse(*answer);
    EXPECT_EQ(left["demo_mode"], false);
    ASSERT_EQ(left["accounts"].size(), 1u);
    EXPECT_EQ(left["accounts"][0]["email"], "anna@example.ch");
    EXPECT_FALSE(f.state->is_demo_mode());
    // The database file is checked by itself, because demo_files_exist() would also be satisfied
    // by a companion file left without it.
    EXPECT_EQ(std::filesystem::exists(f.dir / "mail-demo.sqlite3"), c.files_kept) << c.args;
    EXPECT_EQ(demo_files_exist(f), c.files_kept) << c.args;
    // One event comes from entering and one from leaving, as the unread total changes both times;
    // adding the account sent none.
    EXPECT_EQ(f.event_names(), (std::vector<std::string>{"mail:folder-counts", "mail:folder-counts"}));
  }
}

// Leaving when the demo is not on is no error: the command answers the user's accounts, here none,
// and still sends the counts.
TEST(DemoMode, ExitWhileOffAnswersTheUsersAccounts) {
  AccountCommands f;
  const json left = f.ok("mail_exit_demo_mode", {{"purge_demo", false}});
  EXPECT_EQ(left, json({{"demo_mode", false}, {"accounts", json::array()}}));
  EXPECT_EQ(f.event_names(), std::vector<std::string>{"mail:folder-counts"});
}

// A sample account is removed before each new entry, since a database that was merely reopened
// would show one account instead of two. The last listing checks the database itself, not just the
// answer.
TEST(DemoMode, EveryEnterStartsFromAFreshSampleDatabase) {
  AccountCommands f;
  f.ok("mail_enter_demo_mode");
  f.ok("mail_remove_account", {{"account_id", "demo-acc-zerbanix"}, {"delete_local_cache", true}});
  EXPECT_EQ(f.ok("mail_list_accounts").size(), 1u);

  // Entering again while on, and entering after an exit that kept the files, both start afresh.
  EXPECT_EQ(ids_of(f.ok("mail_enter_demo_mode")["accounts"]), sorted(kDemoAccountIds));
  f.ok("mail_remove_account", {{"account_id", "demo-acc-infomaniak"}, {"delete_local_cache", true}});
  f.ok("mail_exit_demo_mode", {{"purge_demo", false}});
  EXPECT_EQ(ids_of(f.ok("mail_enter_demo_mode")["accounts"]), sorted(kDemoAccountIds));
  EXPECT_EQ(ids_of(f.ok("mail_list_accounts")), sorted(kDemoAccountIds));
}

// The inner folder matters: an empty directory can be deleted by a plain filesystem remove, which
// would clear the way, but one with something in it cannot.
TEST(DemoMode, AnUnopenableDemoDatabaseLeavesTheModeAsItWas) {
  AccountCommands f;
  // A folder where the database file belongs cannot be removed as a file nor opened as one.
  std::filesystem::create_directories(f.dir / "mail-demo.sqlite3" / "x");
  const json error = f.error("mail_enter_demo_mode");
  EXPECT_EQ(error["code"], "INTERNAL");
  EXPECT_EQ(error["retryable"], true);
  EXPECT_TRUE(error["message_fr"].get<std::string>().starts_with("Base demo impossible : ")) << error;
  EXPECT_FALSE(f.state->is_demo_mode());
  EXPECT_TRUE(f.app->events().empty());
}

// Picks the opened addresses out of the recorded shell effects, in the order they were made.
// value() with a default lets effects without a "shell" key pass as no match instead of throwing.
std::vector<std::string> opened_urls(const RecordingAppHandle& app) {
  std::vector<std::string> urls;
  for (const std::string& line : app.lines()) {
    const json effect = json::parse(line);
    if (effect.value("shell", "") == "open_url") urls.push_back(effect["url"]);
  }
  return urls;
}

// The calls share one app, so the addresses pile up and the last one belongs to the current row.
// The final row shows that ids are trimmed and compared without regard to case.
TEST(OpenProviderHelp, EachKnownIdOpensItsProvidersPage) {
  const std::pair<std::string, std::string> pages[] = {
      {"gmail", "google.com"},          {"google", "google.com"},
      {"outlook", "microsoft.com"},     {"microsoft", "microsoft.com"},
      {"yahoo", "yahoo.com"},           {"apple", "apple.com"},
      {"icloud", "apple.com"},          {"gmx", "gmx."},
      {"infomaniak", "infomaniak.com"}, {"proton_bridge", "proton.me"},
      {"bluewin", "swisscom.ch/fr/"},   {"swisscom", "swisscom.ch/fr/"},
      {"  GMail\n", "google.com"},
  };
  AccountCommands f;
  for (const auto& [id, host] : pages) {
    EXPECT_EQ(f.ok("mail_open_provider_help", {{"provider_id", id}}), json({{"ok", true}})) << id;
    const auto urls = opened_urls(*f.app);
    ASSERT_FALSE(urls.empty());
    EXPECT_TRUE(urls.back().starts_with("https://")) << urls.back();
    EXPECT_NE(urls.back().find(host), std::string::npos) << id << " " << urls.back();
  }
  const auto urls = opened_urls(*f.app);
  EXPECT_EQ(urls[0], urls[1]);  // gmail and google share a page
  // The last row was "  GMail\n", so it must have led to the same page as the plain "gmail" of the
  // first row.
  EXPECT_EQ(urls[0], urls.back());
}

// An id must match as a whole: "proton" is refused although "proton_bridge" is known, and so is
// "gmail.com" although "gmail" is.
TEST(OpenProviderHelp, UnknownIdsOpenNothing) {
  AccountCommands f;
  for (const char* id : {"proton", "", "imap", "gmail.com"}) {
    EXPECT_EQ(f.error("mail_open_provider_help", {{"provider_id", id}}),
              error_json("VALIDATION", "Page d'aide fournisseur inconnue."))
        << id;
  }
  EXPECT_TRUE(f.app->lines().empty());
}

// A second dispatcher over the same state is given an opener that always fails. The opener's own
// text must end up in the message, so the user learns the reason.
TEST(OpenProviderHelp, ABrowserThatCannotBeOpenedIsReported) {
  AccountCommands f;
  Dispatcher dispatcher(f.state, std::make_shared<NoBrowser>());
  const auto answer =
      dispatcher.dispatch_command(CommandRequest{"mail_open_provider_help", R"({"provider_id":"gmx"})"})
          .get();
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(json::parse(answer.error()),
            error_json("INTERNAL", "Ouverture du navigateur echouee : aucun navigateur"));
}

TEST(Autodiscover, AnswersThePresetOrTheAddressRefusal) {
  AccountCommands f;
  // A provider with built-in settings is answered without any network request.
  const json found = f.ok("mail_autodiscover", {{"email", " Anna@GMail.com "}});
  EXPECT_EQ(found["imap_host"], "imap.gmail.com");
  EXPECT_EQ(found["from_preset"], true);
  EXPECT_EQ(found["provider_id"], "gmail");

  // This command needs something after the "@" to look up, so "anna@" is refused here, although
  // adding an account accepts "a@".
  for (const char* email : {"anna", "", "anna@"}) {
    EXPECT_EQ(f.error("mail_autodiscover", {{"email", email}}),
              error_json("VALIDATION", "Adresse e-mail invalide."))
        << email;
  }
  // The key is "mail", not "email", so the call fails while its arguments are read. Such an error
  // is a plain JSON string, quotes included, and not the object with code and message_fr that a
  // failing command body gives; f.error() is therefore not used.
  const CommandAnswer missing = f.call("mail_autodiscover", {{"mail", "anna@gmail.com"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(),
            R"("invalid args `email` for command `mail_autodiscover`: command mail_autodiscover missing )"
            R"(required key email")");
}

using test::ScopedEnv;

// Keeps both client ids in the environment for as long as the object lives. The Microsoft one has
// spaces around it, while the tests expect "ms-client" in the login address, so the value has to
// be trimmed before use.
struct BothConfigured {
  ScopedEnv google{"ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "google-client.apps"};
  ScopedEnv microsoft{"ZERBANIX_MAIL_MICROSOFT_CLIENT_ID", "  ms-client  "};
};

// Looks for "&key=", so the first parameter, which follows "?", is not found. The value is
// returned still percent-encoded. In "?a=1&state=xy" the match is at 4, and 4 + 5 + 2 = 11 is
// where "xy" starts.
std::string query_value(const std::string& url, const std::string& key) {
  const auto at = url.find("&" + key + "=");
  if (at == std::string::npos) return "<absent>";
  const auto start = at + key.size() + 2;
  // When no "&" follows, find() gives npos and the difference is a huge count, which substr() cuts
  // off at the end of the text; the last parameter is thus read correctly.
  return url.substr(start, url.find('&', start) - start);
}

// Answers 0 for an address that lacks the expected start or end, which callers treat as a failure.
// stoi() stops at the first non-digit, so "51234/oauth2/callback" gives 51234.
std::uint16_t port_of(const std::string& redirect_uri) {
  const std::string prefix = "http://127.0.0.1:";
  if (!redirect_uri.starts_with(prefix) || !redirect_uri.ends_with("/oauth2/callback")) return 0;
  return static_cast<std::uint16_t>(std::stoi(redirect_uri.substr(prefix.size())));
}

// Polls up to 600 times with 50 ms between, about 30 seconds, because the events come from another
// thread. It returns what is there even when the time runs out, so the caller must check the
// count.
std::vector<RecordingAppHandle::Event> wait_for_events(const RecordingAppHandle& app, std::size_t count) {
  for (int i = 0; i < 600 && app.events().size() < count; ++i) std::this_thread::sleep_for(50ms);
  return app.events();
}

TEST(OAuthStatus, ReportsWhichProvidersHaveAClientId) {
  AccountCommands f;
  {
    // Bound to the inner block, so these values no longer apply when the blank Microsoft id is set
    // below.
    BothConfigured configured;
    EXPECT_EQ(f.ok("mail_oauth_status"),
              json({{"google_oauth_ready", true}, {"microsoft_oauth_ready", true}}));
  }
  ScopedEnv blank("ZERBANIX_MAIL_MICROSOFT_CLIENT_ID", " \t ");
  ScopedEnv google("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "google-client.apps");
  // A client id built into the program would make Microsoft ready in spite of the blank variable,
  // so the rest could not hold in such a build.
  if (oauth_client_id(OAuthProvider::Microsoft)) GTEST_SKIP() << "this build carries a Microsoft client id";
  EXPECT_EQ(f.ok("mail_oauth_status"),
            json({{"google_oauth_ready", true}, {"microsoft_oauth_ready", false}}));
  EXPECT_EQ(
      f.error("mail_start_oauth2_flow", {{"provider", "outlook"}}),
      error_json("OAUTH_NOT_CONFIGURED",
                 "Microsoft exige la connexion securisee OAuth2 en 1 clic, qui arrive dans la mise a jour "
                 "v2.0.1 de Zerbanix Mail."));
}

TEST(StartOAuth2Flow, AGoogleLoginWithoutClientIdIsNotConfigured) {
  ScopedEnv blank("ZERBANIX_MAIL_GOOGLE_CLIENT_ID", "");
  if (oauth_client_id(OAuthProvider::Google)) GTEST_SKIP() << "this build carries a Google client id";
  AccountCommands f;
  EXPECT_EQ(f.error("mail_start_oauth2_flow", {{"provider", "gmail"}}),
            error_json("OAUTH_NOT_CONFIGURED",
                       "La connexion Google en 1 clic arrive dans la mise a jour v2.0.1. Vous pouvez deja "
                       "connecter Gmail avec un mot de passe d'application Google."));
  // The refusal comes before anything is opened: no shell effect may be recorded.
  EXPECT_TRUE(f.app->lines().empty());
}

TEST(StartOAuth2Flow, UnknownProvidersAreRefused) {
  // Both client ids are present, so the refusal can only be due to the provider's name and not to
  // a missing configuration.
  BothConfigured configured;
  AccountCommands f;
  for (const char* provider : {"", "  ", "yahoo", "oauth2", "google workspace"}) {
    EXPECT_EQ(f.error("mail_start_oauth2_flow", {{"provider", provider}}),
              error_json("VALIDATION", "Fournisseur OAuth2 inconnu (google ou microsoft)."))
        << provider;
  }
  EXPECT_TRUE(f.app->lines().empty());
}

// Follows a sign-in from the command to its end: the answer names the login address and the local
// port, the shell is told to open that address, and a request to the port plays the browser coming
// back. The result then arrives as an event, since the command answered long before the user could
// have finished.
TEST(StartOAuth2Flow, OpensTheProvidersLoginAndHandsTheListenerToTheJob) {
  BothConfigured configured;
  struct Case {
    std::string provider;
    std::string client_id;
    std::string endpoint_host;
  };
  const Case cases[] = {
      {" Google ", "google-client.apps", "accounts.google.com"},
      {"oauth2_google", "google-client.apps", "accounts.google.com"},
      {"HOTMAIL", "ms-client", "login.microsoftonline.com"},
      {"m365", "ms-client", "login.microsoftonline.com"},
      {"office365", "ms-client", "login.microsoftonline.com"},
  };
  for (const Case& c : cases) {
    AccountCommands f;
    const json started =
        f.ok("mail_start_oauth2_flow", {{"provider", c.provider}, {"email_hint", " anna@x.ch "}});
    EXPECT_EQ(started["ok"], true);
    // No account exists yet at this point; the command has only started the sign-in.
    EXPECT_TRUE(started["account"].is_null());
    EXPECT_EQ(
        started["message_fr"],
        "Validez la connexion dans votre navigateur systeme : Zerbanix Mail basculera automatiquement.");
    const std::string url = started["auth_url"];
    const std::uint16_t port = port_of(started["redirect_uri"]);
    ASSERT_NE(port, 0) << started;
    EXPECT_NE(url.find(c.endpoint_host), std::string::npos) << url;
    // The "&" after the id makes the match exact at its end, so trailing spaces left on the
    // configured value would be noticed.
    EXPECT_NE(url.find("client_id=" + c.client_id + "&"), std::string::npos) << url;
    // The provider sends the browser to the address inside this URL, so its port must be the one
    // on which the job listens. The colon appears as %3A because the address is itself a query
    // value.
    EXPECT_NE(url.find("127.0.0.1%3A" + std::to_string(port)), std::string::npos) << url;
    EXPECT_EQ(query_value(url, "login_hint"), "anna%40x.ch") << url;
    EXPECT_EQ(query_value(url, "code_challenge_method"), "S256");

    const auto lines = f.app->lines();
    // Exactly one effect, opening the same address that the answer gave: a second browser window
    // for one sign-in would fail here.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0]), json({{"shell", "open_url"}, {"url", url}}));

    // The job waits on that port for the state the URL carries.
    const std::string page =
        test::browse_loopback(port, "GET /oauth2/callback?state=" + query_value(url, "state") +
                                        "&error=access_denied HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(page.starts_with("HTTP/1.1 ")) << page;
    // The job sends its event from its own thread, possibly after the page has been delivered, so
    // the test has to wait for it.
    const auto events = wait_for_events(*f.app, 1);
    ASSERT_EQ(events.size(), 1u) << c.provider;
    EXPECT_EQ(events[0].name, "mail:oauth-result");
    const json result = json::parse(events[0].payload_json);
    EXPECT_EQ(result["ok"], false);
    EXPECT_NE(result["error_fr"].get<std::string>().find("access_denied"), std::string::npos) << result;
  }
}

// The parameter must be left out, not sent empty: query_value() would give an empty text for
// "login_hint=" and gives "<absent>" only when the key is missing.
TEST(StartOAuth2Flow, ABlankHintAddsNoLoginHint) {
  BothConfigured configured;
  AccountCommands f;
  for (const json& hint : {json(" \t"), json(nullptr)}) {
    const json started = f.ok("mail_start_oauth2_flow", {{"provider", "google"}, {"email_hint", hint}});
    EXPECT_EQ(query_value(started["auth_url"], "login_hint"), "<absent>") << started;
  }
}

TEST(StartOAuth2Flow, ABrowserThatCannotBeOpenedClosesTheListener) {
  BothConfigured configured;
  AccountCommands f;
  auto app = std::make_shared<NoBrowser>();
  {
    // The dispatcher lives in an inner block, so it is gone before the port is tried.
    Dispatcher dispatcher(f.state, app);
    const auto answer =
        dispatcher.dispatch_command(CommandRequest{"mail_start_oauth2_flow", R"({"provider":"microsoft"})"})
            .get();
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(json::parse(answer.error()),
              error_json("INTERNAL", "Ouverture navigateur systeme echouee : aucun navigateur"));
  }
  ASSERT_EQ(app->urls().size(), 1u);
  const std::string redirect = query_value(app->urls()[0], "redirect_uri");
  const auto port_at = redirect.find("127.0.0.1%3A");
  ASSERT_NE(port_at, std::string::npos) << redirect;
  const auto port = static_cast<std::uint16_t>(std::stoi(redirect.substr(port_at + 12)));
  // The failed command must not leave its listener behind: a connection to the port it had chosen
  // has to be refused.
  EXPECT_EQ(test::browse_loopback(port, "GET /oauth2/callback HTTP/1.1\r\n\r\n"), "connect failed");
  // The failure was already reported in the command's answer, so no sign-in result may follow as
  // an event.
  EXPECT_TRUE(app->events().empty());
}

}  // namespace
}  // namespace zx::mail::test_accounts
