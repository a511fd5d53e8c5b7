// The account's status text built from its folders' failures.
#include "mail/imap/sync_problems.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mail/store/folders.hpp"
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

}  // namespace
}  // namespace zx::mail
