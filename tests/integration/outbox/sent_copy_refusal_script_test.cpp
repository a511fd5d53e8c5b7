// Why a sent message's copy is not filed, against scripted servers that refuse it: the reason told is the
// refusal that left the copy out of the sent folder, naming its command and folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/outbox/outbox_sender.hpp"
#include "support/imap_script_server.hpp"
#include "support/mail_db_fixture.hpp"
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

class SentCopyRefusal : public test::MailDbFixture {
 protected:
  SentCopyRefusal() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {
    connect_.ca_file = certs_.ca_file.string();
    connect_.limits.inactivity = 5s;
    add_account("acc-1", "me@zerbanix.ch");
    exec("UPDATE folders SET remote_name = 'Sent' WHERE special_use = 'sent'");
  }

  // What the copier answers when the server plays `script`; the commands it sent after logging in.
  std::string refusal_of(Script script, std::vector<std::string>& commands) {
    test::ImapScriptServer server(logged_in(std::move(script)), &certs_, true);
    exec(fmt::format("UPDATE accounts SET imap_host = 'localhost', imap_port = {}", server.port()));
    const AccountDto account = *get_account(db_, "acc-1").value();
    const LoginCredential credential = PasswordLogin{"me@zerbanix.ch", core::SecretString("pw")};
    const auto copied = imap_sent_copier(connect_)(
        {db_, account, credential, "Sent", "Subject: Essai\r\n\r\nTexte.\r\n", {}});
    EXPECT_EQ(server.mismatches(), std::vector<std::string>{});
    commands = server.commands_after_login();
    return copied ? "<filed>" : copied.error();
  }

  test::TestCertificates certs_;
  ImapConnectOptions connect_;
};

TEST_F(SentCopyRefusal, TheReasonToldIsTheRefusalThatLeftTheCopyUnfiled) {
  const std::string missing = "{tag} NO [TRYCREATE] Mailbox doesn't exist\r\n";
  const std::string over_quota = "{tag} NO [OVERQUOTA] Quota exceeded\r\n";
  // A server's long sentence is told whole, as the item keeps it for the user to read when opened.
  std::string long_words = "[OVERQUOTA] La boite de lea@atelier-morges.ch a atteint son quota de 2 Go.";
  while (long_words.size() < 344) long_words += " Videz la corbeille ou archivez vos anciens messages.";
  long_words = long_words.substr(0, 352) + "!";
  struct Case {
    const char* what;
    Script script;
    std::vector<std::string> commands;  // their first words
    std::string told;
  };
  const std::vector<Case> cases = {
      {"the server refuses to make the folder",
       {receive("APPEND"), send(missing), receive("CREATE"), send("{tag} NO [NOPERM] Permission denied\r\n")},
       {"APPEND", "CREATE"},
       "CREATE Sent : refus du serveur (NO) : [NOPERM] Permission denied"},
      {"made, the folder still refuses the copy",
       {receive("APPEND"), send(missing), receive("CREATE"), send("{tag} OK made\r\n"), receive("SUBSCRIBE"),
        send("{tag} OK done\r\n"), receive("APPEND"), send(over_quota)},
       {"APPEND", "CREATE", "SUBSCRIBE", "APPEND"},
       "APPEND Sent : le serveur a refuse d'ajouter le message : [OVERQUOTA] Quota exceeded"},
      {"the folder is there: the copy's own refusal stands",
       {receive("APPEND"), send(over_quota), receive("CREATE"),
        send("{tag} NO [ALREADYEXISTS] Mailbox already exists\r\n")},
       {"APPEND", "CREATE"},
       "APPEND Sent : le serveur a refuse d'ajouter le message : [OVERQUOTA] Quota exceeded"},
      {"the folder is there, said in words only",
       {receive("APPEND"), send(over_quota), receive("CREATE"), send("{tag} NO Mailbox already exists\r\n")},
       {"APPEND", "CREATE"},
       "APPEND Sent : le serveur a refuse d'ajouter le message : [OVERQUOTA] Quota exceeded"},
      {"the folder is there, said in other words and letters",
       {receive("APPEND"), send(over_quota), receive("CREATE"), send("{tag} NO MAILBOX EXISTS.\r\n")},
       {"APPEND", "CREATE"},
       "APPEND Sent : le serveur a refuse d'ajouter le message : [OVERQUOTA] Quota exceeded"},
      {"a long refusal of the copy",
       {receive("APPEND"), send("{tag} NO " + long_words + "\r\n"), receive("CREATE"),
        send("{tag} NO [ALREADYEXISTS] Mailbox already exists\r\n")},
       {"APPEND", "CREATE"},
       "APPEND Sent : le serveur a refuse d'ajouter le message : " + long_words},
      {"a long refusal of the folder",
       {receive("APPEND"), send(missing), receive("CREATE"), send("{tag} NO " + long_words + "\r\n")},
       {"APPEND", "CREATE"},
       "CREATE Sent : refus du serveur (NO) : " + long_words},
      {"a refusal naming something existing is no folder found there",
       {receive("APPEND"), send(missing), receive("CREATE"),
        send("{tag} NO [CANNOT] Name clashes with an existing file\r\n")},
       {"APPEND", "CREATE"},
       "CREATE Sent : refus du serveur (NO) : [CANNOT] Name clashes with an existing file"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> commands;
    EXPECT_EQ(refusal_of(c.script, commands), c.told) << c.what;
    std::vector<std::string> verbs;
    for (const std::string& line : commands) {
      const std::string verb = line.substr(0, line.find(' '));
      if (verb == "APPEND" || verb == "CREATE" || verb == "SUBSCRIBE") verbs.push_back(verb);
    }
    EXPECT_EQ(verbs, c.commands) << c.what;
  }
}

}  // namespace
}  // namespace zx::mail
