// Read, star, move, delete, archive and spam through the real dispatcher: what the store holds
// afterwards, the journal's entries written with it, the answer, the counts event, and the accounts whose
// players are asked to play (recorded, not run).
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <nlohmann/json.hpp>

#include "core/db.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/demo_data.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "support/command_call.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/message_store_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using Accounts = std::vector<std::string>;
using Entries = std::vector<std::string>;

// Sends message actions as JSON through a dispatcher over a store with two accounts, then compares
// the rows, the journal, the answer and the events with what each action should leave. The
// callback given to the command bodies only records the accounts it is asked to play, so journal
// entries stay in the store until written() reads and forgets them. started() empties its list in
// the same way, while counts events add up over a test. The accounts differ on purpose: a1 has
// trash and junk but no archive, a2 has an archive but neither of the others. Later cases in a
// table build on the rows left by earlier ones.
class MessageActions : public ::testing::Test {
 protected:
  MessageActions() {
    store.add_account("a1", "un@exemple.ch");
    store.add_account("a2", "deux@exemple.ch");
    store.add_folder("a1-inbox", "a1", "inbox");
    store.add_folder("a1-trash", "a1", "trash");
    store.add_folder("a1-junk", "a1", "junk");
    store.add_folder("a1-work", "a1", "custom");
    store.add_folder("a2-inbox", "a2", "inbox");
    store.add_folder("a2-archive", "a2", "archive");
    add_message("m1", "a1", "a1-inbox", 11);
    add_message("m2", "a1", "a1-inbox", 12);
    add_message("m3", "a1", "a1-work", 13);
    add_message("m4", "a2", "a2-inbox", 21);
    CommandBodies bodies;
    // Stands in for the start of the players. The lock pairs with the one in started(), so a
    // command body may record from a thread other than the test's.
    add_message_action_command_bodies(bodies,
                                      [this](std::shared_ptr<AppHandle>, MailState&, Accounts accounts) {
                                        std::lock_guard lock(mutex);
                                        asked.push_back(std::move(accounts));
                                      });
    dispatcher = std::make_unique<Dispatcher>(state, app, std::move(bodies));
  }

  // The folder and UID also show in the Message-ID the journal tests expect: UID 11 in a1-inbox
  // gives <m11@a1-inbox.test>. The row id is replaced by a short fixed one that the tests can
  // name.
  void add_message(std::string id, std::string account, std::string folder, std::uint32_t uid) {
    ParsedMessage m = test::MessageStore::message(account, folder, uid);
    m.id = std::move(id);
    store.store(m);
  }

  // A failure is wrapped under "err", so one comparison tells success from refusal and shows the
  // error when it fails.
  nlohmann::json call(std::string name, std::string args) {
    test::JsonAnswer answer = test::call_command_json(*dispatcher, std::move(name), std::move(args));
    return answer.ok ? answer.value : nlohmann::json{{"err", answer.value}};
  }

  // Returns one inner list per request made since the last call, and leaves the record empty:
  // {{"a1", "a2"}} is one request for two accounts, not two requests.
  std::vector<Accounts> started() {
    std::lock_guard lock(mutex);
    return std::exchange(asked, {});
  }
  // The journal's entries written since the last look, in the order made, each as "folder kind target
  // [uid row Message-ID, ...] UIDVALIDITY"; forgotten once read.
  Entries written() {
    std::vector<WaitingServerChange> changes;
    std::vector<std::int64_t> seqs;
    for (const char* account : {"a1", "a2"}) {
      auto waiting = waiting_server_changes(store.db(), account);
      // The marker matches no expected entry, so an unreadable journal fails the comparison
      // instead of passing for an empty one.
      if (!waiting) return {"<journal unreadable>"};
      changes.insert(changes.end(), waiting->begin(), waiting->end());
    }
    // The journal is read account by account; sorting by seq brings back the order in which the
    // entries were made across both.
    std::ranges::sort(changes, {}, &WaitingServerChange::seq);
    Entries out;
    for (const WaitingServerChange& c : changes) {
      std::vector<std::string> messages;
      std::uint32_t validity = 0;  // the folder's, that the messages' UIDs were read under
      for (const JournalMessage& m : c.messages) {
        messages.push_back(fmt::format("{} {} {}", m.uid, m.row_id, m.message_id_hdr));
        // A message still on a placeholder can carry 0, so the maximum picks the value of the
        // others. With placeholders alone the result stays 0.
        validity = std::max(validity, m.uid_validity);
      }
      // A permanent delete has an empty target, which leaves two spaces before the bracket in its
      // expected text.
      out.push_back(fmt::format("{} {} {} [{}] {}", c.folder_id.value_or("-"), c.kind, c.target,
                                fmt::join(messages, ", "), validity));
      seqs.push_back(c.seq);
    }
    // Without this the next look would return the same entries again, and every later comparison
    // in the test would be off.
    EXPECT_TRUE(forget_waiting_server_changes(store.db(), seqs));
    return out;
  }
  // Counts from the start of the test, since the recorded events are not cleared; table tests
  // therefore compare differences.
  int counts_events() const {
    int n = 0;
    for (const auto& e : app->events()) n += e.name == "mail:folder-counts";
    return n;
  }
  // Gives the place as folder:uid, such as "a1-inbox:11", or "gone" when the row no longer exists.
  // A negative UID is a local placeholder, given until the server's own is known.
  std::string where(std::string_view id) {
    return store
        .text("SELECT folder_id || ':' || imap_uid FROM messages WHERE id = '" + std::string(id) + "'")
        .value_or("gone");
  }

  test::MessageStore store;
  test::TempDir data;
  // Built over the store's own database, so SQL run by a test and the commands act on the same
  // rows. The store and the folder must be declared before it.
  std::shared_ptr<MailState> state = test::mail_state_over(store.db(), data.path());
  std::shared_ptr<RecordingAppHandle> app = std::make_shared<RecordingAppHandle>();
  std::unique_ptr<Dispatcher> dispatcher;
  std::mutex mutex;
  std::vector<Accounts> asked;  // guarded by mutex
};

const nlohmann::json kOk = {{"ok", true}};

TEST_F(MessageActions, FlagsChangeLocallyWithOneJournalEntryPerFolder) {
  // A message whose UID is a local placeholder changes too, and goes to the journal with UID 0, its
  // folder's UIDVALIDITY taken from the others.
  store.exec("UPDATE messages SET imap_uid = -1 WHERE id = 'm2'");
  // The ids are the rows expected to hold the value afterwards, so an unknown id such as "nope"
  // appears in the arguments only.
  struct Case {
    std::string name, args, column;
    std::vector<std::string> ids;
    int value;
    Entries journal;
    std::vector<Accounts> asked;
    int counts_events;
  };
  // The cases run in order on one store: m1 is read in the first and unread again in the second.
  // An id given twice is listed twice in its folder's entry. Journal entries come in folder order,
  // but accounts in the order of the ids: m4 then m3 gives a2 before a1. Marking read sends a
  // counts event even for an empty list; starring sends none, as it does not touch the unread
  // counts.
  const std::vector<Case> cases = {
      {"mail_mark_read",
       R"({"message_ids":["m1","nope","m3","m4"],"read":true})",
       "is_unread",
       {"m1", "m3", "m4"},
       0,
       {"a1-inbox flags +FLAGS.SILENT (\\Seen) [11 m1 <m11@a1-inbox.test>] 1",
        "a1-work flags +FLAGS.SILENT (\\Seen) [13 m3 <m13@a1-work.test>] 1",
        "a2-inbox flags +FLAGS.SILENT (\\Seen) [21 m4 <m21@a2-inbox.test>] 1"},
       {{"a1", "a2"}},
       1},
      {"mail_mark_read",
       R"({"message_ids":["m1","m1","m2"],"read":false})",
       "is_unread",
       {"m1", "m2"},
       1,
       {"a1-inbox flags -FLAGS.SILENT (\\Seen) [11 m1 <m11@a1-inbox.test>, 11 m1 <m11@a1-inbox.test>, 0 m2 "
        "<m12@a1-inbox.test>] 1"},
       {{"a1"}},
       1},
      {"mail_mark_read", R"({"message_ids":[],"read":true})", "is_unread", {}, 0, {}, {}, 1},
      {"mail_mark_read", R"({"message_ids":["nope"],"read":true})", "is_unread", {}, 0, {}, {}, 1},
      {"mail_toggle_star",
       R"({"message_ids":["m4"],"starred":true})",
       "is_starred",
       {"m4"},
       1,
       {"a2-inbox flags +FLAGS.SILENT (\\Flagged) [21 m4 <m21@a2-inbox.test>] 1"},
       {{"a2"}},
       0},
      {"mail_toggle_star",
       R"({"message_ids":["m4","m3"],"starred":false})",
       "is_starred",
       {"m4", "m3"},
       0,
       {"a1-work flags -FLAGS.SILENT (\\Flagged) [13 m3 <m13@a1-work.test>] 1",
        "a2-inbox flags -FLAGS.SILENT (\\Flagged) [21 m4 <m21@a2-inbox.test>] 1"},
       {{"a2", "a1"}},
       0},
      {"mail_toggle_star", R"({"message_ids":[],"starred":true})", "is_starred", {}, 0, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    const int events_before = counts_events();
    EXPECT_EQ(call(c.name, c.args), kOk);
    for (const auto& id : c.ids)
      EXPECT_EQ(store.integer("SELECT " + c.column + " FROM messages WHERE id = '" + id + "'"), c.value);
    // This also catches an entry written for an unknown id, which the loop over the expected rows
    // would not notice.
    EXPECT_EQ(written(), c.journal);
    EXPECT_EQ(started(), c.asked);
    EXPECT_EQ(counts_events() - events_before, c.counts_events);
  }
}

TEST_F(MessageActions, MovesAndPermanentDeletesWriteTheFormerPositionsInTheJournal) {
  // The unknown id is passed over and does not fail the call. m1 and m3 share an account, so two
  // journal entries lead to one request.
  EXPECT_EQ(call("mail_move_messages", R"({"message_ids":["m1","nope","m3"],"target_folder_id":"a1-work"})"),
            kOk);
  // Each moved message is filed again under a new placeholder, the one already there too.
  EXPECT_EQ(where("m1"), "a1-work:-1");
  // Placeholders count down within the target folder in the order of the ids: m1 took -1, so m3
  // gets -2.
  EXPECT_EQ(where("m3"), "a1-work:-2");
  // The entries hold the folder and UID from before the move, 11 and 13, because the server still
  // knows the messages there; the rows already hold -1 and -2.
  EXPECT_EQ(written(), (Entries{"a1-inbox move a1-work [11 m1 <m11@a1-inbox.test>] 1",
                                "a1-work move a1-work [13 m3 <m13@a1-work.test>] 1"}));
  EXPECT_EQ(started(), (std::vector<Accounts>{{"a1"}}));
  EXPECT_EQ(counts_events(), 1);

  // With a folder that exists, an empty list succeeds and still sends a counts event.
  EXPECT_EQ(call("mail_move_messages", R"({"message_ids":[],"target_folder_id":"a1-trash"})"), kOk);
  EXPECT_EQ(counts_events(), 2);

  // The row is gone; its entry keeps its Message-ID, to find it again on the server.
  EXPECT_EQ(call("mail_delete_messages", R"({"message_ids":["m2","nope"],"permanent":true})"), kOk);
  EXPECT_EQ(where("m2"), "gone");
  // The entry is written although the row is deleted, so what is needed to find the message has to
  // be taken before the deletion.
  EXPECT_EQ(written(), (Entries{"a1-inbox delete  [12 m2 <m12@a1-inbox.test>] 1"}));
  EXPECT_EQ(started(), (std::vector<Accounts>{{"a1"}}));
  EXPECT_EQ(counts_events(), 3);
}

TEST_F(MessageActions, RefusedMovesChangeNothingAndStartNoJob) {
  const std::string other_account =
      R"({"err":{"code":"VALIDATION","message_fr":"Le dossier cible appartient a un autre compte que le message.","retryable":false}})";
  const std::string missing =
      R"({"err":{"code":"VALIDATION","message_fr":"Dossier de destination introuvable.","retryable":false}})";
  struct Case {
    std::string args;
    std::string answer;
  };
  // In the first case m4 does belong to the target's account, yet it stays too: one message of
  // another account refuses the whole list. The last case shows that the folder is checked even
  // when there is nothing to move.
  const std::vector<Case> cases = {
      // A folder of another account: the messages' server does not have it; nothing moves, nothing is
      // deleted.
      {R"({"message_ids":["m1","m4"],"target_folder_id":"a2-archive"})", other_account},
      {R"({"message_ids":["m1"],"target_folder_id":"absent"})", missing},
      {R"({"message_ids":[],"target_folder_id":"absent"})", missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("mail_move_messages", c.args), nlohmann::json::parse(c.answer));
    EXPECT_EQ(where("m1"), "a1-inbox:11");
    EXPECT_EQ(where("m4"), "a2-inbox:21");
    // A refusal has to leave the journal empty as well, or the server would be asked for a move
    // that the store never made.
    EXPECT_TRUE(written().empty());
    EXPECT_TRUE(started().empty());
    EXPECT_EQ(counts_events(), 0);
  }
}

TEST_F(MessageActions, MovesByRoleGoToEachAccountsFolderWithAJournalEntryEach) {
  struct Case {
    std::string name, args;
    // Messages that stay are listed too, with their unchanged UID, as m4 is in the first case.
    std::vector<std::pair<std::string, std::string>> places;  // id -> folder:uid afterwards
    Entries journal;
    std::vector<Accounts> asked;
  };
  // The order matters: the second case puts m1 in junk under -1, and the third takes it out again,
  // which is why that entry has UID 0 and UIDVALIDITY 0. In the fourth, m4 is already in the inbox
  // but is filed again, and its entry keeps the server's UID 21.
  const std::vector<Case> cases = {
      // The second account has no trash: its message stays, without complaint.
      {"mail_delete_messages",
       R"({"message_ids":["m2","m4","nope"]})",
       {{"m2", "a1-trash:-1"}, {"m4", "a2-inbox:21"}},
       {"a1-inbox trash a1-trash [12 m2 <m12@a1-inbox.test>] 1"},
       {{"a1"}}},
      {"mail_mark_spam",
       R"({"message_ids":["m1"],"is_spam":true})",
       {{"m1", "a1-junk:-1"}},
       {"a1-inbox junk a1-junk [11 m1 <m11@a1-inbox.test>] 1"},
       {{"a1"}}},
      // Back to the inbox from the junk folder before the move there reached the server: the placeholder
      // goes by its row, and follows that move once it is played.
      {"mail_mark_spam",
       R"({"message_ids":["m1"],"is_spam":false})",
       {{"m1", "a1-inbox:-1"}},
       {"a1-junk inbox a1-inbox [0 m1 <m11@a1-inbox.test>] 0"},
       {{"a1"}}},
      {"mail_mark_spam",
       R"({"message_ids":["m4"],"is_spam":false})",
       {{"m4", "a2-inbox:-1"}},
       {"a2-inbox inbox a2-inbox [21 m4 <m21@a2-inbox.test>] 1"},
       {{"a2"}}},
      {"mail_archive_messages", R"({"message_ids":[]})", {}, {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args);
    const int events_before = counts_events();
    EXPECT_EQ(call(c.name, c.args), kOk);
    for (const auto& [id, place] : c.places) EXPECT_EQ(where(id), place);
    EXPECT_EQ(written(), c.journal);
    EXPECT_EQ(started(), c.asked);
    // One event per call, however many accounts or messages it covers, and also for the empty
    // list.
    EXPECT_EQ(counts_events() - events_before, 1);
  }
}

TEST_F(MessageActions, ArchivingMakesTheMissingArchiveFolderOnce) {
  // The ids are mixed on purpose: m3 and m1 lie in different folders of a1, which has no archive,
  // with a message of a2 between them.
  EXPECT_EQ(call("mail_archive_messages", R"({"message_ids":["m3","m4","m1"]})"), kOk);
  // The folder's id is made by the command, so it is looked up by the columns it should have. If
  // one differs, "none" is used and the places below do not match.
  const std::string archive = store
                                  .text(
                                      "SELECT id FROM folders WHERE account_id = 'a1' AND special_use = "
                                      "'archive' AND remote_name = 'Archive' AND display_name = 'Archives' "
                                      "AND delimiter = '/' AND attributes_json = '[\"Archive\"]'")
                                  .value_or("none");
  // Placeholders follow the order of the request, not of the folders: m3 comes before m1 and so
  // has -1.
  EXPECT_EQ(where("m1"), archive + ":-2");
  EXPECT_EQ(where("m3"), archive + ":-1");
  EXPECT_EQ(where("m4"), "a2-archive:-1");
  // The target in a1's entries is Archive, the remote_name of the folder just made. Entries follow
  // the folders' order, so a1-inbox comes before a1-work although m3 was named first.
  EXPECT_EQ(written(), (Entries{"a1-inbox archive Archive [11 m1 <m11@a1-inbox.test>] 1",
                                "a1-work archive Archive [13 m3 <m13@a1-work.test>] 1",
                                "a2-inbox archive a2-archive [21 m4 <m21@a2-inbox.test>] 1"}));
  EXPECT_EQ(started(), (std::vector<Accounts>{{"a1", "a2"}}));
  EXPECT_EQ(call("mail_archive_messages", R"({"message_ids":["m2"]})"), kOk);
  // The third placeholder in the same folder shows that the archive made by the first call is used
  // again.
  EXPECT_EQ(where("m2"), archive + ":-3");
  // Two in all: the one made for a1 and the one a2 had from the start.
  EXPECT_EQ(store.integer("SELECT COUNT(*) FROM folders WHERE special_use = 'archive'"), 2);
}

TEST_F(MessageActions, AStoreFailureAfterAMovedAccountStillMirrorsThatAccount) {
  // Only the move of m4 is refused, so a1's part is complete by the time a2's fails.
  store.exec(
      "CREATE TRIGGER refuse_m4 BEFORE UPDATE OF folder_id ON messages WHEN OLD.id = 'm4' "
      "BEGIN SELECT RAISE(ABORT, 'refus simule'); END");
  const nlohmann::json answer = call("mail_archive_messages", R"({"message_ids":["m1","m4"]})");
  EXPECT_EQ(answer["err"]["code"], "INTERNAL");
  // The trigger's own text has to reach the answer, which shows that the call failed for this
  // reason and not for another.
  EXPECT_NE(answer["err"]["message_fr"].get<std::string>().find("refus simule"), std::string::npos) << answer;
  // Only the departure is checked, as the id of the newly made archive folder is not known here.
  EXPECT_NE(where("m1"), "a1-inbox:11");
  EXPECT_EQ(where("m4"), "a2-inbox:21");
  // The page is told of the failure, but the server of the account that did move follows.
  EXPECT_EQ(written(), (Entries{"a1-inbox archive Archive [11 m1 <m11@a1-inbox.test>] 1"}));
  EXPECT_EQ(started(), (std::vector<Accounts>{{"a1"}}));
  // A failed call sends no counts event, even though m1 did change folder.
  EXPECT_EQ(counts_events(), 0);

  // A list operation changes all its ids or none, and its journal entries with them: nothing changed,
  // nothing to mirror.
  store.exec(
      "CREATE TRIGGER refuse_m3 BEFORE UPDATE OF is_unread ON messages WHEN OLD.id = 'm3' "
      "BEGIN SELECT RAISE(ABORT, 'refus simule'); END");
  // m2 comes first in the list and is accepted by the trigger; it has to be undone when m3 is
  // refused, hence the check that it is still unread.
  EXPECT_EQ(call("mail_mark_read", R"({"message_ids":["m2","m3"],"read":true})")["err"]["code"], "INTERNAL");
  EXPECT_EQ(store.integer("SELECT is_unread FROM messages WHERE id = 'm2'"), 1);
  EXPECT_TRUE(written().empty());
  EXPECT_TRUE(started().empty());

  // A journal that cannot be written keeps the local change from being made.
  store.exec(
      "CREATE TRIGGER refuse_journal BEFORE INSERT ON journal_changes "
      "BEGIN SELECT RAISE(ABORT, 'journal plein'); END");
  EXPECT_EQ(call("mail_toggle_star", R"({"message_ids":["m2"],"starred":true})")["err"]["code"], "INTERNAL");
  // The star and its journal entry stand or fall together: a star kept without an entry would
  // never reach the server.
  EXPECT_EQ(store.integer("SELECT is_starred FROM messages WHERE id = 'm2'"), 0);
  EXPECT_TRUE(started().empty());
}

TEST_F(MessageActions, DemoModeChangesTheDemoDataWritesNoJournalAndStartsNoJob) {
  // The demo data has a database file of its own, in the folder the state was given.
  auto connection = open_mail_database(data.path() / kDemoDatabaseName);
  ASSERT_TRUE(connection);
  MailDb demo(std::move(*connection));
  ASSERT_TRUE(seed_demo_data(demo, state->blobs_dir()));
  // From here on the commands act on the demo data; the store of the fixture is kept to show that
  // it is left alone.
  state->replace_demo_db(demo);
  // The order counts: demo-m-3 is first named in a move that is refused, and only then deleted for
  // good. The first two calls both change demo-m-1, which is read back at the end.
  const std::vector<std::pair<std::string, std::string>> calls = {
      {"mail_mark_read", R"({"message_ids":["demo-m-1"],"read":true})"},
      {"mail_toggle_star", R"({"message_ids":["demo-m-1"],"starred":true})"},
      {"mail_move_messages", R"({"message_ids":["demo-m-3"],"target_folder_id":"a1-work"})"},
      {"mail_archive_messages", R"({"message_ids":["demo-m-2"]})"},
      {"mail_mark_spam", R"({"message_ids":["demo-m-4"],"is_spam":true})"},
      {"mail_delete_messages", R"({"message_ids":["demo-m-3"],"permanent":true})"},
  };
  for (const auto& [name, args] : calls) {
    SCOPED_TRACE(name);
    const nlohmann::json answer = call(name, args);
    // The main database's folder is unknown to the demo data.
    if (name == "mail_move_messages") {
      EXPECT_EQ(answer["err"]["message_fr"], "Dossier de destination introuvable.");
    } else {
      EXPECT_EQ(answer, kOk);
    }
  }
  EXPECT_TRUE(started().empty());
  // The demo database has its own journal table and is counted directly, because written() looks
  // only at the fixture's store.
  EXPECT_EQ(*with_mail_db(demo,
                          [](core::Connection& c) {
                            return query_row(c, "SELECT COUNT(*) FROM journal_changes",
                                             [](core::RowReader& r) { return r.integer(0); });
                          }),
            std::optional<std::int64_t>(0));
  EXPECT_TRUE(written().empty());
  auto read = get_message_detail(demo, "demo-m-1");
  // Two checks in one: the read itself succeeded, and it found a message. Both must hold before
  // the flags are read.
  ASSERT_TRUE(read && *read);
  EXPECT_FALSE((*read)->is_unread);
  EXPECT_TRUE((*read)->is_starred);
  // The main store's m1 keeps its place and stays unread, so none of the calls reached the real
  // accounts' data.
  EXPECT_EQ(where("m1"), "a1-inbox:11");
  EXPECT_EQ(store.integer("SELECT is_unread FROM messages WHERE id = 'm1'"), 1);
}

}  // namespace
}  // namespace zx::mail
