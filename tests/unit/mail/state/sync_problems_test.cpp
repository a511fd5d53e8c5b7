// The account's status text built from its folders' failures.
#include "mail/state/sync_problems.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/store/folders.hpp"
#include "mail/store/rule_moves_waiting.hpp"
#include "mail/store/sync_cursors.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

class SyncProblems : public test::MailDbFixture {
 protected:
  SyncProblems() { add_account("acc", "moi@zerbanix.test"); }

  void fail(std::string_view role, const std::string& text) {
    ASSERT_TRUE(record_sync_error(db_, folder_id("acc", role), "acc", text));
  }
};

// The first failing folder in the folder list's order tells the cause, the others are counted; a
// special folder bears the name the folder list gives its role, even before the list was first read
// (the inbox is stored as "Boite de reception" until then).
TEST_F(SyncProblems, TheFirstFolderTellsTheCauseAndTheOthersAreCounted) {
  struct Case {
    std::vector<std::string> failing;  // roles
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {{}, std::nullopt},
      {{"inbox"}, "Boîte de réception : Erreur IMAP UID SEARCH : refus du serveur (NO) : busy"},
      {{"sent"}, "Envoyés : Erreur IMAP UID SEARCH : refus du serveur (NO) : busy"},
      {{"trash", "inbox"},
       "Boîte de réception : Erreur IMAP UID SEARCH : refus du serveur (NO) : busy ; 1 autre dossier en "
       "erreur"},
      {{"inbox", "sent", "drafts", "archive", "junk", "trash"},
       "Boîte de réception : Erreur IMAP UID SEARCH : refus du serveur (NO) : busy ; 5 autres dossiers en "
       "erreur"},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM sync_cursors");
    for (const std::string& role : c.failing)
      fail(role, "Erreur IMAP UID SEARCH : refus du serveur (NO) : busy");
    EXPECT_EQ(sync_problems_text(db_, "acc"), c.text);
  }
}

// A rule's filing given up on is told for as long as its message stays where the rule found it, whatever
// passes end well meanwhile; one still being tried is not, and one the user filed or deleted since is
// no longer. Messages held back by the same move are counted.
TEST_F(SyncProblems, AGivenUpFilingIsToldWhileItsMessageStaysInTheInbox) {
  const std::string inbox = folder_id("acc", "inbox");
  const std::string lost =
      "Modification non appliquee sur le serveur : deplacement vers Ana : connexion perdue";
  struct Case {
    std::string name;
    std::vector<std::string> given_up;  // the messages given up on, all into Ana
    std::vector<std::string> waiting;   // still being tried
    std::vector<std::string> filed_by_the_user;
    std::optional<std::string> text;
  };
  const std::vector<Case> cases = {
      {"still tried", {}, {"m1"}, {}, std::nullopt},
      {"given up", {"m1"}, {}, {}, lost},
      {"two given up", {"m1", "m2"}, {"m3"}, {}, lost + " (2 messages)"},
      {"filed by the user since", {"m1"}, {}, {"m1"}, std::nullopt},
      {"one of two filed by the user", {"m1", "m2"}, {}, {"m2"}, lost},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM rule_moves_waiting");
    exec("DELETE FROM messages");
    std::uint32_t uid = 0;
    auto keep = [&](const std::string& id, bool given_up) {
      add_message(id, "acc", inbox, ++uid, 1000);
      const WaitingRuleMove move{inbox,
                                 "acc",
                                 7,
                                 uid,
                                 id,
                                 folder_id("acc", "archive"),
                                 1000,
                                 given_up ? 9 : 2,
                                 given_up ? std::nullopt : std::optional<std::int64_t>(1005),
                                 given_up ? std::optional<std::string>(lost) : std::nullopt};
      ASSERT_TRUE(save_waiting_rule_move(db_, move));
    };
    for (const std::string& id : c.given_up) keep(id, true);
    for (const std::string& id : c.waiting) keep(id, false);
    for (const std::string& id : c.filed_by_the_user)
      exec("UPDATE messages SET folder_id = '" + folder_id("acc", "archive") + "' WHERE id = '" + id + "'");
    EXPECT_EQ(sync_problems_text(db_, "acc"), c.text);
  }
}

}  // namespace
}  // namespace zx::mail
