// Why a sent message's copy is not filed, against scripted servers that refuse it: the reason told on
// the item, on the account and in the account's news is the refusal that left the copy out of the sent
// folder, naming its command and folder.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/events.hpp"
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
    const auto queued = queue("acc-1");
    EXPECT_EQ(sender(std::move(options)).run_pass(), 1u);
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

  test::TestCertificates certs_;
  test::SmtpTestPeer smtp_;
  ImapConnectOptions connect_;
};

TEST_F(SentCopyRefusal, TheReasonToldIsTheRefusalThatLeftTheCopyUnfiled) {
  const std::string missing = "NO [TRYCREATE] Mailbox doesn't exist: Sent";
  const std::string over_quota = "NO [OVERQUOTA] Quota exceeded";
  const std::string copy_refused = "APPEND Sent : le serveur a refuse d'ajouter le message : ";
  const std::string folder_refused = "CREATE Sent : refus du serveur (NO) : ";
  // A server's long sentence is told whole, as the item keeps it for the user to read when opened.
  std::string long_words = "[OVERQUOTA] La boite de lea@atelier-morges.ch a atteint son quota de 2 Go.";
  while (long_words.size() < 344) long_words += " Videz la corbeille ou archivez vos anciens messages.";
  long_words = long_words.substr(0, 352) + "!";
  struct Case {
    const char* what;
    Script script;
    std::string told;
    std::vector<std::string> commands = {"APPEND", "CREATE"};  // their first words
    std::string sent_name = "Sent";
  };
  const std::vector<Case> cases = {
      {"the server refuses to make the folder", refused_twice(missing, "NO [NOPERM] Permission denied"),
       folder_refused + "[NOPERM] Permission denied"},
      {"made, the folder still refuses the copy",
       {receive("APPEND"), send("{tag} " + missing + "\r\n"), receive("CREATE"), send("{tag} OK made\r\n"),
        receive("SUBSCRIBE"), send("{tag} OK done\r\n"), receive("APPEND"),
        send("{tag} " + over_quota + "\r\n")},
       copy_refused + "[OVERQUOTA] Quota exceeded",
       {"APPEND", "CREATE", "SUBSCRIBE", "APPEND"}},
      // The folder is there: the copy's own refusal stands, whether the server says so by its code or
      // in words only, in any letter case.
      {"ALREADYEXISTS", refused_twice(over_quota, "NO [ALREADYEXISTS] Mailbox already exists"),
       copy_refused + "[OVERQUOTA] Quota exceeded"},
      {"already exists", refused_twice(over_quota, "NO Mailbox already exists"),
       copy_refused + "[OVERQUOTA] Quota exceeded"},
      {"already existing", refused_twice(over_quota, "NO Mailbox already existing"),
       copy_refused + "[OVERQUOTA] Quota exceeded"},
      {"exists, upper case", refused_twice(over_quota, "NO MAILBOX EXISTS."),
       copy_refused + "[OVERQUOTA] Quota exceeded"},
      {"exists, lower case, after the command's own words",
       refused_twice(over_quota, "NO Can't create mailbox \"Sent\": mailbox already exists"),
       copy_refused + "[OVERQUOTA] Quota exceeded"},
      // "Exists" said of something else, or of nothing: the folder's refusal is the cause.
      {"another namespace", refused_twice(missing, "NO Cannot create: name exists in another namespace"),
       folder_refused + "Cannot create: name exists in another namespace"},
      {"a file", refused_twice(missing, "NO Cannot create mailbox: a file of that name exists"),
       folder_refused + "Cannot create mailbox: a file of that name exists"},
      {"the parent", refused_twice(missing, "NO [CANNOT] Parent exists but cannot hold folders"),
       folder_refused + "[CANNOT] Parent exists but cannot hold folders"},
      {"no such mailbox", refused_twice(missing, "NO No such mailbox exists"),
       folder_refused + "No such mailbox exists"},
      {"an existing file", refused_twice(missing, "NO [CANNOT] Name clashes with an existing file"),
       folder_refused + "[CANNOT] Name clashes with an existing file"},
      {"a long refusal of the copy",
       refused_twice("NO " + long_words, "NO [ALREADYEXISTS] Mailbox already exists"),
       copy_refused + long_words},
      {"a long refusal of the folder", refused_twice(missing, "NO " + long_words),
       folder_refused + long_words},
      // A folder name as the server listed it, control characters and all, is told without them.
      {"a folder name holding control characters",
       refused_twice(missing, "NO [NOPERM] Permission denied"),
       "CREATE Envoyes?[2J? : refus du serveur (NO) : [NOPERM] Permission denied",
       {"APPEND", "CREATE"},
       "Envoyes\x1b[2J\x07"},
  };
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

}  // namespace
}  // namespace zx::mail
