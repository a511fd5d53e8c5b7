#include "mail/store/folder_roles.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zx::mail {
namespace {

const FolderPlace kSlashRoot{"/", ""};
const FolderPlace kBelowInbox{".", "INBOX."};
const FolderPlace kUntold{".", std::nullopt};

struct Case {
  std::string remote_name;
  std::vector<std::string> attributes;
  std::string role;
  std::string display_name;
  FolderPlace place = kSlashRoot;
};

TEST(FolderRoles, RoleAndDisplayNameOfListedFolders) {
  const std::vector<Case> cases = {
      // The top-level inbox wins over any attribute, in any case.
      {"inbox", {"\\Trash"}, "inbox", "Boîte de réception"},
      {"INBOX", {}, "inbox", "Boîte de réception"},
      {"INBOX.Sent", {}, "sent", "Envoyés", kBelowInbox},
      {"INBOX.Sent", {}, "sent", "Envoyés", kUntold},
      {"INBOX.Sent", {}, "custom", "Sent", {".", ""}},
      // \All and \Flagged name no role: the name lists decide.
      {"Mail/All Mail", {"\\All"}, "archive", "Archives"},
      {"Tous les messages", {"\\All"}, "custom", "Tous les messages"},
      {"Suivis", {"\\Flagged"}, "custom", "Suivis"},
      // Attributes in server order; extension attributes by the words they contain.
      {"Poubelle", {"\\HasNoChildren", "\\Trash"}, "trash", "Corbeille"},
      {"Boite", {"\\XSpamBox"}, "junk", "Indésirables"},
      {"Divers", {"\\Unsent"}, "sent", "Envoyés"},
      {"Envoi", {"\\sent"}, "sent", "Envoyés"},
      {"Vieux", {"\\Noselect", "\\Archive"}, "archive", "Archives"},
      // A name gives a role only at the top of the user's folders; below another folder it is the
      // user's own, unless the server marks it.
      {"Clients/Corbeille", {}, "custom", "Corbeille"},
      {"Projets/Spam", {"\\HasNoChildren"}, "custom", "Spam"},
      {"Clients/Archives", {}, "custom", "Archives"},
      {"INBOX/Trash", {}, "custom", "Trash"},
      {"INBOX.Clients.Corbeille", {}, "custom", "Corbeille", kBelowInbox},
      {"INBOX.Trash", {"\\HasNoChildren"}, "trash", "Corbeille", kBelowInbox},
      {"Clients.Corbeille", {}, "custom", "Corbeille"},
      {"Clients/Poubelle", {"\\Trash"}, "trash", "Corbeille"},
      {"Projets/Inbox", {}, "custom", "Inbox"},
      {"Spam", {}, "junk", "Indésirables", {std::nullopt, ""}},
      // Custom folders show their last segment, "/" or "." whichever is last.
      {"Archive/2023", {}, "custom", "2023"},
      {"Clients.Suisse", {}, "custom", "Suisse"},
      {"Clients/", {}, "custom", ""},
      {"a.b/c", {}, "custom", "c"},
      // Names are trimmed and ASCII lower-cased; modified UTF-7 is not decoded here.
      {" Spam\u3000", {}, "junk", "Indésirables"},
      {"SPAM", {}, "junk", "Indésirables"},
      {"Indésirables", {}, "junk", "Indésirables"},
      {"Ind&AOk-sirables", {}, "custom", "Ind&AOk-sirables"},
      {"Corbeille", {}, "trash", "Corbeille"},
      {"Trash", {}, "trash", "Corbeille"},
      {"Brouillons", {}, "drafts", "Brouillons"},
      {"Deleted Items", {}, "trash", "Corbeille"},
      {"Inboxes", {}, "custom", "Inboxes"},
  };
  for (const Case& c : cases) {
    const FolderRole role = detect_folder_role(c.remote_name, c.attributes, c.place);
    EXPECT_EQ(folder_role_word(role), c.role) << c.remote_name;
    EXPECT_EQ(folder_display_name(c.remote_name, role), c.display_name) << c.remote_name;
  }
}

}  // namespace
}  // namespace zx::mail
