/*
 * Checks how folder rows are stored, listed, counted and matched with the server's own list. A
 * role such as trash decides a folder's sort order and where messages are filed, so much of the
 * testing is about which folder holds a role when several qualify. Three kinds of evidence are
 * combined: a role attribute from the server, presence in the server's current list, and a
 * sync_cursors row left by an earlier synchronisation. Default folders created with the account
 * take part in this too, and they may be renamed, demoted to custom or removed, but not at the
 * cost of a message or rule that depends on them.
 */
#include "mail/store/folders.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "mail/store/default_folders.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

using FoldersStore = test::MailDbFixture;

// Prefixes each name with its account, so one comparison checks both the order and the owner of
// the folders.
std::vector<std::string> names(const std::vector<FolderDto>& folders) {
  std::vector<std::string> out;
  for (const auto& f : folders) out.push_back(f.account_id + ":" + f.display_name);
  return out;
}

TEST_F(FoldersStore, UpsertKeepsOneRowAndItsCounts) {
  add_account("a1", "a@x");
  // The account and remote name identify the row. The second call below repeats both with
  // different details, so it has to update this row and keep its id.
  const auto first = upsert_folder(db_, "a1", "Projets", "Projets", "/", "custom", "[]");
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->sort_order, 100);
  // The counts are set by hand because upsert_folder takes none; a later upsert must leave them as
  // they are.
  exec("UPDATE folders SET unread_count = 3, total_count = 7 WHERE remote_name = 'Projets'");
  const auto second =
      upsert_folder(db_, "a1", "Projets", "Projets 2026", ".", "archive", "[\"\\\\Archive\"]");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->display_name, "Projets 2026");
  EXPECT_EQ(second->delimiter, ".");
  EXPECT_EQ(second->special_use, "archive");
  // The sort order follows the role: it was 100 for custom and becomes 40 for archive.
  EXPECT_EQ(second->sort_order, 40);
  EXPECT_EQ(second->unread_count, 3);
  EXPECT_EQ(second->total_count, 7);
  EXPECT_EQ(scalar_text("SELECT attributes_json FROM folders WHERE remote_name = 'Projets'"),
            "[\"\\\\Archive\"]");
}

TEST_F(FoldersStore, UnknownRoleOrAccountFailsWithSqlitesText) {
  add_account("a1", "a@x");
  const auto role = upsert_folder(db_, "a1", "X", "X", "/", "Inbox", "[]");  // roles are case-sensitive
  ASSERT_FALSE(role);
  EXPECT_TRUE(role.error().starts_with("CHECK constraint failed")) << role.error();
  // The role is valid this time, so the missing account is what makes the insert fail.
  const auto account = upsert_folder(db_, "nobody", "X", "X", "/", "custom", "[]");
  ASSERT_FALSE(account);
  EXPECT_EQ(account.error(), "FOREIGN KEY constraint failed");
}

TEST_F(FoldersStore, ListingOrder) {
  add_account("a1", "a@x");
  add_account("a2", "b@x");
  // These three share the sort order of custom folders, so their names decide. They are inserted
  // out of order to show that insertion order plays no part.
  ASSERT_TRUE(upsert_folder(db_, "a1", "zeta", "zeta", "/", "custom", "[]"));
  ASSERT_TRUE(upsert_folder(db_, "a1", "Alpha", "Alpha", "/", "custom", "[]"));
  ASSERT_TRUE(upsert_folder(db_, "a1", "beta", "beta", "/", "custom", "[]"));
  const auto one = list_folders(db_, std::string("a1"));
  ASSERT_TRUE(one);
  const std::vector<std::string> expected_one = {
      "a1:Boite de reception", "a1:Brouillons", "a1:Envoyes", "a1:Archives", "a1:Indesirables",
      "a1:Corbeille",          "a1:Alpha",      "a1:beta",    "a1:zeta"};
  EXPECT_EQ(names(*one), expected_one);
  const auto all = list_folders(db_, std::nullopt);
  ASSERT_TRUE(all);
  // a1 has six default folders and three custom ones, a2 has its six: 9 + 6 = 15.
  ASSERT_EQ(all->size(), 15u);
  // Index 8 is the last folder of a1 and index 9 the first of a2, so folders are grouped by
  // account before the sort order applies.
  EXPECT_EQ((*all)[8].display_name, "zeta");
  EXPECT_EQ((*all)[9].account_id, "a2");
}

TEST_F(FoldersStore, RecountAddsDraftsAndAnswersAllInboxes) {
  add_account("a1", "a@x");
  add_account("a2", "b@x");
  const auto drafts = folder_id("a1", "drafts");
  // One unread and one read message are placed in the drafts folder itself. With the three rows of
  // the drafts table below, the total has to be 5, while unread stays 1 because local drafts don't
  // count as unread.
  add_message("m1", "a1", drafts, 1, 1, true);
  add_message("m2", "a1", drafts, 2, 1, false);
  for (int i = 0; i < 3; ++i) {
    exec(
        fmt::format("INSERT INTO drafts (id, account_id, auto_saved_at, created_at, updated_at)"
                    " VALUES ('d{}', 'a1', 1, 1, 1)",
                    i));
  }
  add_message("m3", "a2", folder_id("a2", "inbox"), 1, 1, true);
  add_message("m4", "a1", folder_id("a1", "inbox"), 1, 1, true);

  // The account argument limits which folders are recounted, not what is answered. The answer adds
  // up the cached unread counts of all inboxes: 1 for a1 and still 0 for a2.
  EXPECT_EQ(recount_folders(db_, std::string("a1")).value(), 1);  // a2's inbox is not recounted yet
  const auto folder = get_folder(db_, drafts);
  ASSERT_TRUE(folder && *folder);
  EXPECT_EQ((*folder)->total_count, 5);
  EXPECT_EQ((*folder)->unread_count, 1);
  EXPECT_EQ(recount_folders(db_, std::nullopt).value(), 2);
  EXPECT_EQ(recount_folders(db_, std::string("a1")).value(), 2);  // still the total of all inboxes
  // With no inbox left, the sum has to come out as 0 and not as an error.
  exec("DELETE FROM accounts");
  EXPECT_EQ(recount_folders(db_, std::nullopt).value(), 0);
}

TEST_F(FoldersStore, FindByRole) {
  add_account("a1", "a@x");
  exec("DELETE FROM folders WHERE special_use = 'junk'");
  // A role that no folder holds gives a successful result with an empty optional, as an unknown
  // folder id does.
  EXPECT_EQ(find_folder_by_role(db_, "a1", "junk").value(), std::nullopt);
  EXPECT_EQ(find_folder_by_role(db_, "a1", "sent").value()->remote_name, "Sent");
  EXPECT_EQ(get_folder(db_, "nothing").value(), std::nullopt);
}

// Filing uses one folder per role: the one the server marks with the role's attribute, then one the
// server holds (synchronised once) over a default kept beside it, then the oldest.
TEST_F(FoldersStore, FindByRolePrefersTheMarkedFolderThenTheHeldThenTheOldest) {
  add_account("a1", "a@x");
  // Now two folders hold the trash role, neither marked nor synchronised. The default Trash came
  // with the account and is older, so it wins.
  ASSERT_TRUE(upsert_folder(db_, "a1", "Corbeille", "Corbeille", "/", "trash", "[]"));
  EXPECT_EQ(find_folder_by_role(db_, "a1", "trash").value()->remote_name, "Trash");
  // A cursor row is what shows that a folder was synchronised, and this outweighs the default's
  // greater age.
  exec(
      "INSERT INTO sync_cursors (folder_id, account_id) SELECT id, account_id FROM folders"
      " WHERE remote_name = 'Corbeille'");
  EXPECT_EQ(find_folder_by_role(db_, "a1", "trash").value()->remote_name, "Corbeille");
  // This folder is the newest and has no cursor, yet the Trash attribute puts it ahead of both
  // others.
  ASSERT_TRUE(
      upsert_folder(db_, "a1", "Deleted Items", "Corbeille", "/", "trash", R"(["HasNoChildren","Trash"])"));
  EXPECT_EQ(find_folder_by_role(db_, "a1", "trash").value()->remote_name, "Deleted Items");
}

// Builds a row as the server's listing would give it, already carrying the detected role. When
// marked, the role word is capitalised into an attribute, so trash adds Trash. Roles outside the
// small table make at() throw, so a new role needs an entry there first.
ListedFolderRow listed(std::string remote_name, std::string role, bool marked = false) {
  static const std::map<std::string, std::string> kShown = {
      {"inbox", "Boite de reception"}, {"sent", "Envoyes"}, {"trash", "Corbeille"}};
  std::string attribute = role;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  attribute[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(attribute[0])));
  return {remote_name, kShown.at(role), "/", role,
          marked ? fmt::format(R"(["HasNoChildren","{}"])", attribute) : R"(["HasNoChildren"])"};
}

// Gives the name a demoted folder shows: Clients/Poubelle becomes Poubelle. Without a separator,
// find_last_of returns npos, and adding 1 wraps to 0, so the whole name is kept.
std::string last_level(std::string_view remote_name) {
  return std::string(remote_name.substr(remote_name.find_last_of("/.") + 1));
}

// Each role stays with one folder of the account: the one the server marks, else one it lists now,
// else one a pass synchronised, else the oldest (the defaults are the oldest). Any other folder that
// read as that role is the user's own, under its own name, with its messages; filing picks the same one.
TEST_F(FoldersStore, StoringTheServersListLeavesEachRoleToOneFolder) {
  struct Case {
    const char* what;
    std::vector<ListedFolderRow> listed;
    const char* synchronised;  // synchronised after a first refresh, then the list is stored again
    // Names only the folders a case cares about. Other folders of the account are left out of this
    // comparison, though the checks on sort order and duplicate roles still cover them.
    std::map<std::string, std::string> expected;  // remote name -> "role display name"
  };
  const std::vector<Case> cases = {
      {"a marked Trash beside the user's own Deleted Items",
       {listed("INBOX", "inbox"), listed("Trash", "trash", true), listed("Deleted Items", "trash")},
       "",
       {{"Trash", "trash Corbeille"}, {"Deleted Items", "custom Deleted Items"}}},
      {"the user's Deleted Items marked, a Trash listed beside it",
       {listed("Deleted Items", "trash", true), listed("Trash", "trash")},
       "",
       {{"Deleted Items", "trash Corbeille"}, {"Trash", "custom Trash"}}},
      {"a nested folder the server marks beside the marked Trash",
       {listed("Trash", "trash", true), listed("Clients/Poubelle", "trash", true)},
       "",
       {{"Trash", "trash Corbeille"}, {"Clients/Poubelle", "custom Poubelle"}}},
      {"Sent and Sent Items unmarked: the oldest",
       {listed("Sent", "sent"), listed("Sent Items", "sent")},
       "",
       {{"Sent", "sent Envoyes"}, {"Sent Items", "custom Sent Items"}}},
      {"Sent and Sent Items unmarked: the one synchronised",
       {listed("Sent", "sent"), listed("Sent Items", "sent")},
       "Sent Items",
       {{"Sent Items", "sent Envoyes"}, {"Sent", "custom Sent"}}},
      {"a default kept for its message beside the server's marked folder and a look-alike",
       {listed("INBOX", "inbox"), listed("INBOX.Trash", "trash", true), listed("INBOX.Corbeille", "trash")},
       "",
       {{"INBOX.Trash", "trash Corbeille"},
        {"INBOX.Corbeille", "custom Corbeille"},
        {"Trash", "custom Trash"}}},
      {"a default kept for its message beside the server's folder, unmarked and new",
       {listed("INBOX", "inbox"), listed("INBOX.Trash", "trash")},
       "",
       {{"INBOX.Trash", "trash Corbeille"}, {"Trash", "custom Trash"}}},
      {"a second inbox below the inbox",
       {listed("INBOX", "inbox"), listed("INBOX.INBOX", "inbox")},
       "",
       {{"INBOX", "inbox Boite de reception"}, {"INBOX.INBOX", "custom INBOX"}}},
  };
  for (const Case& c : cases) {
    // Each case starts from a fresh account with new default folders, which also lets the ids a1
    // and kept be used again.
    exec("DELETE FROM accounts");
    add_account("a1", "a@x");
    // The message sits in the default Trash, so that folder can't simply be dropped when the
    // server uses another name. It has to stay and, if need be, give up its role.
    add_message("kept", "a1", folder_id("a1", "trash"), 1, 100);
    auto ids = store_listed_folders(db_, "a1", c.listed, last_level);
    ASSERT_TRUE(ids) << c.what << ": " << ids.error();
    // When a case names a folder here, that folder gets a cursor and the same list is stored
    // again. The second pass must then move the role to it, as in the case where Sent Items takes
    // over from the older Sent.
    if (*c.synchronised) {
      exec(
          fmt::format("INSERT INTO sync_cursors (folder_id, account_id) SELECT id, account_id FROM folders"
                      " WHERE remote_name = '{}'",
                      c.synchronised));
      ids = store_listed_folders(db_, "a1", c.listed, last_level);
      ASSERT_TRUE(ids) << c.what << ": " << ids.error();
    }
    // One id is expected for each listed folder, including those that lost their role.
    ASSERT_EQ(ids->size(), c.listed.size()) << c.what;
    std::map<std::string, std::string> got;
    std::map<std::string, int> held;
    // The list is kept in a variable because looping directly over value() of a temporary result
    // would leave the loop with a dangling reference.
    const std::vector<FolderDto> folders = list_folders(db_, std::string("a1")).value();
    for (const FolderDto& folder : folders) {
      // A folder that changes between a role and custom must have its sort order changed along
      // with it.
      EXPECT_EQ(folder.sort_order, folder_sort_order_for_role(folder.special_use)) << c.what;
      if (folder.special_use != "custom") ++held[folder.special_use];
      if (c.expected.contains(folder.remote_name))
        got[folder.remote_name] = folder.special_use + " " + folder.display_name;
    }
    EXPECT_EQ(got, c.expected) << c.what;
    // No role may be held twice. Custom is left out of the tally, since many folders can share it.
    for (const auto& [role, count] : held) EXPECT_EQ(count, 1) << c.what << ": " << role;
    for (const auto& [remote_name, shown] : c.expected) {
      // The role is the part before the first blank: trash Corbeille gives trash, and inbox Boite
      // de reception gives inbox.
      const std::string role = shown.substr(0, shown.find(' '));
      if (role != "custom") {
        // Filing looks a role up separately, so it has to arrive at the same folder that storing
        // the list chose.
        EXPECT_EQ(find_folder_by_role(db_, "a1", role).value()->remote_name, remote_name) << c.what;
      }
    }
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE id = 'kept'"), 1) << c.what;
  }
}

// The server marks another folder later: the role goes to it, and the folder it leaves reads as its own.
TEST_F(FoldersStore, TheRoleFollowsTheServersMarks) {
  add_account("a1", "a@x");
  ASSERT_TRUE(store_listed_folders(
      db_, "a1", std::vector{listed("Trash", "trash", true), listed("Deleted Items", "trash")}, last_level));
  // Same folders, with the mark moved from one to the other. Both rows exist already, so this
  // tests a change of role and not an insert.
  ASSERT_TRUE(store_listed_folders(
      db_, "a1", std::vector{listed("Trash", "trash"), listed("Deleted Items", "trash", true)}, last_level));
  EXPECT_EQ(find_folder_by_role(db_, "a1", "trash").value()->remote_name, "Deleted Items");
  // On losing the role, the folder also drops the display name Corbeille and shows its own last
  // level again.
  EXPECT_EQ(scalar_text("SELECT special_use || ' ' || display_name FROM folders WHERE remote_name = 'Trash'"),
            "custom Trash");
}

// The default folder the server never held takes the server's name; where the server's folder is already
// stored, it goes unless a message or a rule would go with it.
TEST_F(FoldersStore, AnUnheldDefaultFolderStandsForTheServersOne) {
  struct Case {
    const char* what;
    // Decides between the two ways of handing over: if the server's folder has no row yet, the
    // default can be renamed; if it has one, the default is redundant and may be removed.
    bool server_folder_stored;
    const char* holds;  // "", "message" or "rule"
    // The remote names that should still hold the trash role afterwards, in sorted order.
    std::vector<std::string> trash_folders;
  };
  const std::vector<Case> cases = {
      {"renamed", false, "", {"INBOX.Trash"}},
      {"gone", true, "", {"INBOX.Trash"}},
      {"kept for its message", true, "message", {"INBOX.Trash", "Trash"}},
      {"kept for its rule", true, "rule", {"INBOX.Trash", "Trash"}},
  };
  for (const Case& c : cases) {
    exec("DELETE FROM accounts");
    add_account("a1", "a@x");
    if (c.server_folder_stored) {
      ASSERT_TRUE(upsert_folder(db_, "a1", "INBOX.Trash", "Corbeille", ".", "trash", "[]"));
    }
    // Looked up by remote name because two folders can hold the trash role at this point, and the
    // message or rule has to be tied to the default one.
    const std::string trash = scalar_text("SELECT id FROM folders WHERE remote_name = 'Trash'").value();
    if (std::string_view(c.holds) == "message") add_message("m1", "a1", trash, 1, 100);
    // The rule mentions the folder only inside its JSON text, where a foreign key can't see it, so
    // removal has to look for such references itself. The doubled braces are fmt's way of writing
    // single ones.
    if (std::string_view(c.holds) == "rule")
      exec(
          fmt::format("INSERT INTO rules (id, account_id, name, conditions_json, actions_json, created_at,"
                      " updated_at) VALUES ('r1', 'a1', 'r', '[]', "
                      "'[{{\"type\":\"move_folder\",\"folder_id\":\"{}\"}}]', 0, 0)",
                      trash));
    // The server's list has INBOX.Trash but not Trash, and Trash has no cursor, so the default
    // counts as one the server never held.
    auto unheld = unheld_default_folder(db_, "a1", "trash", {"INBOX", "INBOX.Trash"});
    ASSERT_TRUE(unheld && *unheld) << c.what;
    // The call succeeds in all four cases, including those where the default has to stay. The
    // remaining folders tell the outcomes apart.
    ASSERT_TRUE(hand_default_folder_over(db_, (*unheld)->id, "INBOX.Trash", ".")) << c.what;
    std::vector<std::string> remote_names;
    const std::vector<FolderDto> folders = list_folders(db_, std::string("a1")).value();
    for (const FolderDto& folder : folders)
      if (folder.special_use == "trash") remote_names.push_back(folder.remote_name);
    // Sorted because both folders have the same role and their listing order is not what is being
    // tested.
    std::sort(remote_names.begin(), remote_names.end());
    EXPECT_EQ(remote_names, c.trash_folders) << c.what;
    // Listed by the server, or synchronised once, a folder was the server's: it is never handed over.
    EXPECT_EQ(unheld_default_folder(db_, "a1", "sent", {"Sent"}).value(), std::nullopt);
    exec(
        "INSERT INTO sync_cursors (folder_id, account_id) SELECT id, account_id FROM folders"
        " WHERE remote_name = 'Drafts'");
    // The list passed in is empty, so the cursor added just above is the sole reason Drafts is not
    // offered.
    EXPECT_EQ(unheld_default_folder(db_, "a1", "drafts", {}).value(), std::nullopt);
  }
}

}  // namespace
}  // namespace zx::mail
