// Why a sent message's copy is not filed, against scripted servers that refuse it: the reason told on
// the item, on the account and in the account's news gives every refusal that left the copy out of the
// sent folder, each naming its command and folder, whatever words the server chose. A copy an earlier
// APPEND may have filed is looked for first, and appended only where the server said it is not.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail/outbox/outbox_sender.hpp"
#include "mail/outbox/waiting_copy_retry.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"
#include "support/imap_script_server.hpp"
#include "support/outbox_sender_fixture.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_ca.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::receive;
using test::send;
using Script = std::vector<test::ImapScriptStep>;

Script logged_in(Script then) {
  Script script = {send("* OK [CAPABILITY IMAP4rev1] ready\r\n"), receive("LOGIN"),
                   send("{tag} OK logged in\r\n")};
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

// The copy refused, then the folder's making refused.
Script refused_twice(const std::string& append_answer, const std::string& create_answer) {
  return {receive("APPEND"), send("{tag} " + append_answer + "\r\n"), receive("CREATE"),
          send("{tag} " + create_answer + "\r\n")};
}

class SentCopyRefusal : public test::OutboxSenderFixture {
 protected:
  SentCopyRefusal()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        smtp_(test::SmtpTestPeer::Mode::StartTls, certs_, dir_.path(), "me@zerbanix.ch", "s3cret", "unused") {
    connect_.ca_file = certs_.ca_file.string();
    connect_.limits.inactivity = 5s;
    add_account("acc-1", "me@zerbanix.ch");
    save_password("acc-1", "s3cret");
    exec(
        fmt::format("UPDATE accounts SET smtp_host = 'localhost', smtp_port = {}, smtp_security = 'starttls'",
                    smtp_.port()));
  }

  // A message sent while the server plays `script` for its copy into the folder `sent_name`: the
  // reason its item tells, which the account and its news must tell too; the commands the copy sent
  // after logging in.
  std::string told_after(Script script, std::string_view sent_name, std::vector<std::string>& commands) {
    test::ImapScriptServer server(logged_in(std::move(script)), &certs_, true);
    exec(
        fmt::format("UPDATE accounts SET imap_host = 'localhost', imap_port = {}, sync_status = 'connected', "
                    "last_error_fr = NULL",
                    server.port()));
    exec(fmt::format("UPDATE folders SET remote_name = '{}' WHERE special_use = 'sent'", sent_name));
    OutboxSenderOptions options;
    options.smtp.ca_file = certs_.ca_file.string();
    options.copy_to_sent = imap_sent_copier(connect_);
    // No try of its own follows the send's: a copy left waiting (the folder's making cut) is told on the
    // account as one refused for good is.
    set_copy_retry_pauses({.retries = 0});
    const auto queued = queue("acc-1");
    EXPECT_EQ(sender(std::move(options)).run_pass(), 1u);
    set_copy_retry_pauses({});
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    commands = server.commands_after_login();

    const std::optional<std::string> told = item(queued.id).last_error_fr;
    EXPECT_EQ(item(queued.id).status, "sent");
    EXPECT_EQ(scalar_text("SELECT sync_status FROM accounts"), told ? "error" : "connected");
    EXPECT_EQ(scalar_text("SELECT last_error_fr FROM accounts"), told);
    EXPECT_EQ(last_status_news(), told);
    return told.value_or("<filed>");
  }

  // The words of the account's last status news, none when there was none.
  std::optional<std::string> last_status_news() const {
    std::optional<std::string> words;
    for (const auto& event : app_->events()) {
      if (event.name != kEventSyncStatus) continue;
      const nlohmann::json error = nlohmann::json::parse(event.payload_json)["error_fr"];
      words = error.is_string() ? std::optional(error.get<std::string>()) : std::nullopt;
    }
    return words;
  }

  // The copy filed on a server that plays `script`, looked for first as a waiting one is, or not as at
  // its send: how the filing ended, and the commands it sent after logging in.
  std::expected<void, SentCopyFailure> looked_for_then_filed(Script script,
                                                             std::vector<std::string>& commands,
                                                             bool look_first = true) {
    test::ImapScriptServer server(logged_in(std::move(script)), &certs_, true);
    exec(fmt::format("UPDATE accounts SET imap_host = 'localhost', imap_port = {}", server.port()));
    exec("UPDATE folders SET remote_name = 'Sent' WHERE special_use = 'sent'");
    auto account = get_account(state_->db(), "acc-1");
    if (!account || !*account) return std::unexpected(SentCopyFailure{});
    const LoginCredential credential = PasswordLogin{"me@zerbanix.ch", core::SecretString("s3cret")};
    const std::string raw =
        "From: <me@zerbanix.ch>\r\nTo: a@x.ch\r\nMessage-ID: <copie@zerbanix.ch>\r\n\r\nBonjour\r\n";
    auto filed =
        imap_sent_copier(connect_)({state_->db(), **account, credential, "Sent", raw, {}, look_first});
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    commands = server.commands_after_login();
    return filed;
  }

  test::TestCertificates certs_;
  test::SmtpTestPeer smtp_;
  ImapConnectOptions connect_;
};

TEST_F(SentCopyRefusal, TheReasonToldGivesEveryRefusalThatLeftTheCopyUnfiled) {
  const std::string missing = "[TRYCREATE] Mailbox doesn't exist: Sent";
  const std::string over_quota = "[OVERQUOTA] Quota exceeded";
  const std::string copy_refused = "APPEND Sent : le serveur a refuse d'ajouter le message : ";
  const std::string folder_refused = "CREATE Sent : refus du serveur (NO) : ";
  // A server's long sentence is told whole, as the item keeps it for the user to read when opened.
  std::string long_words = "[OVERQUOTA] La boite de lea@atelier-morges.ch a atteint son quota de 2 Go.";
  while (long_words.size() < 344) long_words += " Videz la corbeille ou archivez vos anciens messages.";
  long_words = long_words.substr(0, 352) + "!";
  struct Case {
    std::string what;
    Script script;
    std::string told;
    std::vector<std::string> commands = {"APPEND", "CREATE"};  // their first words
    std::string sent_name = "Sent";
  };
  const auto both = [&](const std::string& append_words, const std::string& create_words) {
    return Case{create_words, refused_twice("NO " + append_words, "NO " + create_words),
                copy_refused + append_words + " ; " + folder_refused + create_words};
  };
  // The copy refused because the folder is missing, the folder's making refused in words that say it is
  // there, or that it is not, or nothing of it: both answers are told, the CREATE's after the APPEND's.
  // Only RFC 5530's code says for sure that it is there (below).
  std::vector<Case> cases;
  for (const char* words :
       {"Mailbox already exists", "MAILBOX EXISTS.", "Can't create mailbox \"Sent\": mailbox already exists",
        "Folder already exists on server", "Duplicate folder name", "Mailbox name already in use",
        "Le dossier existe déjà", "Ordner existiert bereits", "File exists",
        "Cannot create: name exists in another namespace",
        "Cannot create mailbox: a file of that name exists", "[CANNOT] Parent exists but cannot hold folders",
        "No such mailbox exists", "[NOPERM] Permission denied",
        "[CANNOT] Name clashes with an existing file"})
    cases.push_back(both(missing, words));
  cases.insert(cases.end(),
               {
                   // A full quota is the copy's own refusal: no folder is made for it.
                   {"a full quota",
                    {receive("APPEND"), send("{tag} NO " + over_quota + "\r\n")},
                    copy_refused + over_quota,
                    {"APPEND"}},
                   {"the folder's making cut",
                    {receive("APPEND"), send("{tag} NO " + missing + "\r\n"), receive("CREATE"),
                     test::close_connection()},
                    copy_refused + missing + " ; CREATE Sent : connexion fermee par le serveur"},
                   // Made by another client since the APPEND's refusal: the copy is appended to it, and
                   // that APPEND's answer is the one told (refused here for a full quota, to end the
                   // script; a real server files it, sent_copies_table_dovecot_test.cpp).
                   {"the folder there after all",
                    {receive("APPEND"), send("{tag} NO " + missing + "\r\n"), receive("CREATE"),
                     send("{tag} NO [ALREADYEXISTS] Mailbox already exists\r\n"), receive("APPEND"),
                     send("{tag} NO " + over_quota + "\r\n")},
                    copy_refused + over_quota,
                    {"APPEND", "CREATE", "APPEND"}},
                   {"made, the folder still refuses the copy",
                    {receive("APPEND"), send("{tag} NO " + missing + "\r\n"), receive("CREATE"),
                     send("{tag} OK made\r\n"), receive("SUBSCRIBE"), send("{tag} OK done\r\n"),
                     receive("APPEND"), send("{tag} NO " + over_quota + "\r\n")},
                    copy_refused + over_quota,
                    {"APPEND", "CREATE", "SUBSCRIBE", "APPEND"}},
                   {"a long refusal of the copy",
                    {receive("APPEND"), send("{tag} NO " + long_words + "\r\n")},
                    copy_refused + long_words,
                    {"APPEND"}},
                   {"a long refusal of the folder", refused_twice("NO " + missing, "NO " + long_words),
                    copy_refused + missing + " ; " + folder_refused + long_words},
                   // A folder name as the server listed it, control characters and all, is told without them.
                   {"a folder name holding control characters",
                    refused_twice("NO " + missing, "NO [NOPERM] Permission denied"),
                    "APPEND Envoyes?[2J? : le serveur a refuse d'ajouter le message : " + missing +
                        " ; CREATE Envoyes?[2J? : refus du serveur (NO) : [NOPERM] Permission denied",
                    {"APPEND", "CREATE"},
                    "Envoyes\x1b[2J\x07"},
               });
  for (const Case& c : cases) {
    std::vector<std::string> commands;
    EXPECT_EQ(told_after(c.script, c.sent_name, commands), sent_copy_missing_text(c.told)) << c.what;
    std::vector<std::string> verbs;
    for (const std::string& line : commands) {
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "APPEND" || verb == "CREATE" || verb == "SUBSCRIBE") verbs.push_back(verb);
    }
    EXPECT_EQ(verbs, c.commands) << c.what;
  }
}

// The copy's APPEND refused: a refusal that says try again (RFC 5530's passing codes but LIMIT, which an
// APPEND meets for this message) leaves the copy waiting, for the APPEND or the folder's making alike; the
// sent folder is made only when the server said it is missing, by its refusal's code or, a refusal without
// one, by a LIST that does not name it; any other refusal is the server's final word, told without a folder
// made for it.
TEST_F(SentCopyRefusal, OnlyAMissingFolderIsMadeAndARefusalForAMomentLeavesTheCopyWaiting) {
  const auto refused = [](const std::string& code) {
    return Script{receive("APPEND"), send("{tag} NO [" + code + "] Refus du serveur\r\n")};
  };
  const auto folder_missing = [](const std::string& code, const std::string& create_answer) {
    return refused_twice("NO [" + code + "] Mailbox doesn't exist: Sent", create_answer);
  };
  struct Case {
    std::string what;
    Script script;
    SentCopyFault ended;  // Refused: the server's final word, told on the item; else the copy waits
    std::vector<std::string> commands;  // their first words
  };
  const std::vector<std::string> append_only = {"APPEND"};
  const std::vector<std::string> then_made = {"APPEND", "CREATE"};
  const Case cases[] = {
      {"unavailable", refused("UNAVAILABLE"), SentCopyFault::RefusedForNow, append_only},
      {"in use", refused("INUSE"), SentCopyFault::RefusedForNow, append_only},
      // On an APPEND, LIMIT is this message's own (too large for the server, say): refused for good.
      {"the message's limit", refused("LIMIT"), SentCopyFault::Refused, append_only},
      {"a server bug", refused("SERVERBUG"), SentCopyFault::RefusedForNow, append_only},
      {"a full quota", refused("OVERQUOTA"), SentCopyFault::Refused, append_only},
      {"no permission", refused("NOPERM"), SentCopyFault::Refused, append_only},
      {"no code, the folder listed",
       {receive("APPEND"), send("{tag} NO Refus du serveur\r\n"), receive("LIST \"\" \"Sent\""),
        send("* LIST () \"/\" \"Sent\"\r\n{tag} OK done\r\n")},
       SentCopyFault::Refused,
       {"APPEND", "LIST"}},
      {"no code, the folder not listed",
       {receive("APPEND"), send("{tag} NO Refus du serveur\r\n"), receive("LIST \"\" \"Sent\""),
        send("{tag} OK done\r\n"), receive("CREATE"), send("{tag} NO [NOPERM] Permission denied\r\n")},
       SentCopyFault::Refused,
       {"APPEND", "LIST", "CREATE"}},
      {"no code, the listing cut",
       {receive("APPEND"), send("{tag} NO Refus du serveur\r\n"), receive("LIST"), test::close_connection()},
       SentCopyFault::Unanswered,
       {"APPEND", "LIST"}},
      {"to be made", folder_missing("TRYCREATE", "NO Mailbox exists"), SentCopyFault::Refused, then_made},
      // Another client made it meanwhile: the APPEND that follows decides.
      {"made by another client meanwhile",
       {receive("APPEND"), send("{tag} NO [TRYCREATE] Mailbox doesn't exist: Sent\r\n"), receive("CREATE"),
        send("{tag} NO [ALREADYEXISTS] Mailbox exists\r\n"), receive("APPEND"),
        send("{tag} NO [UNAVAILABLE] Try later\r\n")},
       SentCopyFault::RefusedForNow,
       {"APPEND", "CREATE", "APPEND"}},
      {"nonexistent", folder_missing("NONEXISTENT", "NO [NOPERM] Permission denied"), SentCopyFault::Refused,
       then_made},
      {"its making refused for a moment", folder_missing("TRYCREATE", "NO [UNAVAILABLE] Try later"),
       SentCopyFault::RefusedForNow, then_made},
  };
  for (const Case& c : cases) {
    std::vector<std::string> commands;
    const auto filed = looked_for_then_filed(c.script, commands, false);
    ASSERT_FALSE(filed) << c.what;
    EXPECT_EQ(filed.error().kind, c.ended) << c.what << " : " << filed.error().why;
    std::vector<std::string> verbs;
    for (const std::string& line : commands)
      if (!line.starts_with("LOGOUT")) verbs.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(verbs, c.commands) << c.what;
  }
}

// An EXAMINE refused says "not there" only of a folder the server lacks: its code says so, or LIST does
// not name it; the APPEND then goes out (refused here for a full quota, to end the script). A refusal
// that says try again, one of a folder the server lists, or a look-up that fails leaves the copy's
// presence unknown: nothing is appended, and the copy waits for a look-up that answers.
TEST_F(SentCopyRefusal, ACopyLookedForFirstIsAppendedOnlyWhereTheServerSaidItIsNot) {
  const Script appended = {receive("APPEND"), send("{tag} NO [OVERQUOTA] Quota exceeded\r\n")};
  const auto then = [](Script first, const Script& after) {
    first.insert(first.end(), after.begin(), after.end());
    return first;
  };
  const Script examine_refused_by_list = {receive("EXAMINE"), send("{tag} NO Mailbox not found\r\n"),
                                          receive("LIST \"\" \"Sent\"")};
  struct Case {
    std::string what;
    Script script;
    std::optional<SentCopyFault> ended;  // none: the copy was appended (and refused for the quota)
    std::vector<std::string> commands;   // their first words
  };
  const std::vector<std::string> looked_then_appended = {"EXAMINE", "APPEND"};
  const Case cases[] = {
      {"the folder does not exist",
       then({receive("EXAMINE"), send("{tag} NO [NONEXISTENT] Mailbox doesn't exist: Sent\r\n")}, appended),
       std::nullopt, looked_then_appended},
      {"the folder is to be made",
       then({receive("EXAMINE"), send("{tag} NO [TRYCREATE] Mailbox doesn't exist: Sent\r\n")}, appended),
       std::nullopt, looked_then_appended},
      {"LIST does not name the folder",
       then(then(examine_refused_by_list, {send("{tag} OK done\r\n")}), appended),
       std::nullopt,
       {"EXAMINE", "LIST", "APPEND"}},
      {"LIST names it only as a phantom",
       then(then(examine_refused_by_list,
                 {send("* LIST (\\NonExistent) \"/\" \"Sent\"\r\n{tag} OK done\r\n")}),
            appended),
       std::nullopt,
       {"EXAMINE", "LIST", "APPEND"}},
      {"EXAMINE refused for a moment",
       {receive("EXAMINE"), send("{tag} NO [UNAVAILABLE] Try later\r\n")},
       SentCopyFault::NotLookedUp,
       {"EXAMINE"}},
      {"EXAMINE refused, the server busy",
       {receive("EXAMINE"), send("{tag} NO [INUSE] Locked\r\n")},
       SentCopyFault::NotLookedUp,
       {"EXAMINE"}},
      {"EXAMINE refused on a folder LIST names",
       then(examine_refused_by_list, {send("* LIST () \"/\" \"Sent\"\r\n{tag} OK done\r\n")}),
       SentCopyFault::NotLookedUp,
       {"EXAMINE", "LIST"}},
      {"LIST refused too",
       then(examine_refused_by_list, {send("{tag} NO [UNAVAILABLE] Try later\r\n")}),
       SentCopyFault::NotLookedUp,
       {"EXAMINE", "LIST"}},
      {"EXAMINE cut",
       {receive("EXAMINE"), test::close_connection()},
       SentCopyFault::NotLookedUp,
       {"EXAMINE"}},
      {"the search refused for a moment",
       {receive("EXAMINE"), send("{tag} OK [READ-ONLY] done\r\n"), receive("UID SEARCH"),
        send("{tag} NO [UNAVAILABLE] Try later\r\n")},
       SentCopyFault::NotLookedUp,
       {"EXAMINE", "UID"}},
      {"the hits' Message-IDs refused",
       {receive("EXAMINE"), send("{tag} OK [READ-ONLY] done\r\n"), receive("UID SEARCH"),
        send("* SEARCH 4\r\n{tag} OK done\r\n"), receive("UID FETCH"), send("{tag} NO [SERVERBUG] Oops\r\n")},
       SentCopyFault::NotLookedUp,
       {"EXAMINE", "UID", "UID"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> commands;
    const auto filed = looked_for_then_filed(c.script, commands);
    ASSERT_FALSE(filed) << c.what;
    EXPECT_EQ(filed.error().kind, c.ended.value_or(SentCopyFault::Refused))
        << c.what << " : " << filed.error().why;
    std::vector<std::string> verbs;
    for (const std::string& line : commands)
      if (!line.starts_with("LOGOUT")) verbs.push_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(verbs, c.commands) << c.what;
  }
}

}  // namespace
}  // namespace zx::mail
