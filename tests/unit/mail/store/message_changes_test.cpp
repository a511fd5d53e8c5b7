#include "mail/store/message_changes.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <functional>

#include "mail/store/messages_upsert.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

class LocalChanges : public ::testing::Test {
 protected:
  LocalChanges() {
    s.add_account("acc", "moi@exemple.ch");
    s.add_account("other", "autre@exemple.ch");
    for (const char* role : {"inbox", "archive", "trash", "junk", "custom"}) s.add_folder(role, "acc", role);
    s.add_folder("other-inbox", "other", "inbox");
    m1 = s.store(test::MessageStore::message("acc", "inbox", 11));
    m2 = s.store(test::MessageStore::message("acc", "inbox", 12));
    m3 = s.store(test::MessageStore::message("acc", "archive", 13));
  }
  std::int64_t count(std::string_view folder, std::string_view column) {
    return s.integer("SELECT " + std::string(column) + " FROM folders WHERE id = '" + std::string(folder) +
                     "'");
  }
  std::string folder_and_uid(const std::string& id) {
    return s
        .text("SELECT folder_id || ':' || imap_uid || ':' || uid_validity FROM messages WHERE id = '" + id +
              "'")
        .value_or("gone");
  }

  // A message of the inbox moved to "custom", which the user left read and starred since: its placeholder's
  // id, and the message as the server then lists it in "custom", unread and without a star.
  std::pair<std::string, ParsedMessage> moved_and_changed(std::uint32_t uid) {
    ParsedMessage synced = test::MessageStore::message("acc", "inbox", uid);
    const std::string id = s.store(synced);
    EXPECT_TRUE(move_message_local(s.db(), {id}, "custom").has_value());
    s.exec("UPDATE messages SET is_unread = 0, is_starred = 1 WHERE id = '" + id + "'");
    synced.folder_id = "custom";
    synced.imap_uid = 900 + uid;
    synced.is_starred = false;
    return {id, synced};
  }
  std::int64_t change(std::string_view target, std::vector<std::string> rows,
                      std::string_view kind = kWaitingFlags) {
    WaitingServerChange waiting{0, "acc", "custom", std::string(kind), std::string(target)};
    for (std::string& row : rows) waiting.messages.push_back({std::move(row)});
    auto seq = save_waiting_server_change(s.db(), waiting);
    EXPECT_TRUE(seq.has_value());
    return seq.value_or(0);
  }
  std::int64_t starred_then_unread(const std::string& id) {
    return s.integer("SELECT is_starred * 10 + is_unread FROM messages WHERE id = '" + id + "'");
  }

  test::MessageStore s;
  std::string m1, m2, m3;
};

TEST_F(LocalChanges, ReadAnswersKnownPositionsInOrderAndRecounts) {
  const auto refs = set_messages_read(s.db(), {m3, "missing", m1}, true);
  ASSERT_TRUE(refs.has_value()) << refs.error();
  EXPECT_EQ(*refs, (MessageRefs{{"acc", "archive", 13, m3, 1}, {"acc", "inbox", 11, m1, 1}}));
  EXPECT_EQ(count("inbox", "unread_count"), 1);
  EXPECT_EQ(count("archive", "unread_count"), 0);
  EXPECT_EQ(s.integer("SELECT is_unread FROM messages WHERE id = '" + m2 + "'"), 1);

  ASSERT_TRUE(set_messages_read(s.db(), {m1}, false).has_value());
  EXPECT_EQ(count("inbox", "unread_count"), 2);
}

TEST_F(LocalChanges, StarChangesNoCount) {
  ASSERT_TRUE(set_messages_read(s.db(), {}, true).has_value());  // settle the counts
  const auto refs = set_messages_starred(s.db(), {m2}, true);
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(*refs, (MessageRefs{{"acc", "inbox", 12, m2, 1}}));
  EXPECT_EQ(s.integer("SELECT is_starred FROM messages WHERE id = '" + m2 + "'"), 1);
  s.exec("UPDATE messages SET is_unread = 0");  // counts only move with a recount
  ASSERT_TRUE(set_messages_starred(s.db(), {m1}, false).has_value());
  EXPECT_EQ(count("inbox", "unread_count"), 2);
}

TEST_F(LocalChanges, MovesTakeDescendingPlaceholdersAndAnswerFormerPositions) {
  const auto first = move_message_local(s.db(), {m1, "missing", m3}, "trash");
  ASSERT_TRUE(first.has_value()) << first.error().message;
  EXPECT_EQ(*first, (MessageRefs{{"acc", "inbox", 11, m1, 1}, {"acc", "archive", 13, m3, 1}}));
  EXPECT_EQ(folder_and_uid(m1), "trash:-1:1");
  EXPECT_EQ(folder_and_uid(m3), "trash:-2:1");
  EXPECT_EQ(count("trash", "total_count"), 2);
  EXPECT_EQ(count("inbox", "total_count"), 1);

  ASSERT_TRUE(move_message_local(s.db(), {m2}, "trash").has_value());
  EXPECT_EQ(folder_and_uid(m2), "trash:-3:1");

  // A moved message has no known server UID until the next synchronisation.
  const auto read = set_messages_read(s.db(), {m2}, true);
  EXPECT_EQ(*read, (MessageRefs{{"acc", "trash", 0, m2, 1}}));
}

TEST_F(LocalChanges, MoveIsRefusedWholeForAMissingOrForeignTarget) {
  const auto missing = move_message_local(s.db(), {m1}, "nowhere");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().refused);
  EXPECT_EQ(missing.error().message, kMoveTargetMissingText);

  const std::string foreign = s.store(test::MessageStore::message("other", "other-inbox", 1));
  const auto mixed = move_message_local(s.db(), {m1, foreign}, "trash");
  ASSERT_FALSE(mixed.has_value());
  EXPECT_TRUE(mixed.error().refused);
  EXPECT_EQ(mixed.error().message, kMoveTargetOtherAccountText);
  EXPECT_EQ(folder_and_uid(m1), "inbox:11:1");  // the first one was not moved either
}

TEST_F(LocalChanges, DeleteRemovesMessagesAndDraftsOfTheSameIds) {
  s.add_draft("d1", "acc", "Brouillon", "texte", 5);
  s.exec(
      "INSERT INTO attachments (id, message_id, part_id, filename, mime_type, created_at) "
      "VALUES ('att', '" +
      m1 + "', '2', 'a.pdf', 'application/pdf', 1)");
  const auto refs = delete_messages_local(s.db(), {"d1", m1});
  ASSERT_TRUE(refs.has_value());
  EXPECT_EQ(*refs, (MessageRefs{{"acc", "inbox", 11, m1, 1}}));  // the draft has no server position
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM drafts"), 0);
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM attachments"), 0);
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '\"11\"'"), 0);
  EXPECT_EQ(count("inbox", "total_count"), 1);
}

TEST_F(LocalChanges, AFailureHalfWayChangesNothing) {
  s.exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON messages WHEN old.id = '" + m2 +
         "' BEGIN SELECT RAISE(ABORT, 'refus de test'); END");
  const auto refs = delete_messages_local(s.db(), {m1, m2});
  ASSERT_FALSE(refs.has_value());
  EXPECT_EQ(refs.error(), "refus de test");
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages"), 3);
}

// Given an entry, each list operation writes the journal in its own transaction: one change per folder
// of the messages it changed, naming them as they were (a deletion keeps the Message-ID of the row it
// removes); nothing when the operation fails or is refused.
TEST_F(LocalChanges, AnOperationWritesItsJournalEntriesInItsTransaction) {
  s.exec("UPDATE messages SET message_id_hdr = '<\"a,b\"@x>' WHERE id = '" + m3 + "'");
  const JournalEntry entry{"kind", "target"};
  struct Case {
    std::string what;
    std::function<bool()> change;
    std::vector<std::string> journal;  // "folder uid row Message-ID, ... UIDVALIDITY"
  };
  const std::vector<Case> cases = {
      {"read",
       [&] {
         return set_messages_read(s.db(), {m3, "missing", m1}, true, entry).has_value();
       },
       {"archive 13 " + m3 + " <\"a,b\"@x> 1", "inbox 11 " + m1 + " <m11@inbox.test> 1"}},
      {"star",
       [&] { return set_messages_starred(s.db(), {m2}, true, entry).has_value(); },
       {"inbox 12 " + m2 + " <m12@inbox.test> 1"}},
      {"move",
       [&] { return move_message_local(s.db(), {m1}, "trash", entry).has_value(); },
       {"inbox 11 " + m1 + " <m11@inbox.test> 1"}},
      // The moved row is a placeholder now: UID 0, its folder's UIDVALIDITY not known.
      {"delete",
       [&] {
         return delete_messages_local(s.db(), {m1, m2}, entry).has_value();
       },
       {"inbox 12 " + m2 + " <m12@inbox.test> 1", "trash 0 " + m1 + " <m11@inbox.test> 0"}},
      {"without an entry", [&] { return set_messages_read(s.db(), {m3}, false).has_value(); }, {}},
      {"refused", [&] { return !move_message_local(s.db(), {m3}, "other-inbox", entry).has_value(); }, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(c.change());
    auto waiting = waiting_server_changes(s.db(), "acc");
    ASSERT_TRUE(waiting);
    std::vector<std::string> journal;
    for (const WaitingServerChange& change : *waiting) {
      EXPECT_EQ(change.kind + " " + change.target, "kind target");
      for (const JournalMessage& message : change.messages)
        journal.push_back(fmt::format("{} {} {} {} {}", change.folder_id.value_or("-"), message.uid,
                                      message.row_id, message.message_id_hdr, message.uid_validity));
    }
    EXPECT_EQ(journal, c.journal);
    s.exec("DELETE FROM journal_changes");
  }
  s.exec("CREATE TEMP TRIGGER refuse BEFORE UPDATE ON messages WHEN old.id = '" + m3 +
         "' BEGIN SELECT RAISE(ABORT, 'refus de test'); END");
  EXPECT_FALSE(set_messages_read(s.db(), {m2, m3}, false, entry).has_value());
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM journal_changes"), 0)
      << "a failed operation wrote its entry";
}

TEST_F(LocalChanges, EmptyFolderOnlyForTrashAndJunk) {
  for (const char* folder : {"inbox", "custom"}) {
    EXPECT_EQ(test::error_text(empty_folder_local(s.db(), folder)), kOnlyTrashOrJunkText) << folder;
  }
  EXPECT_EQ(test::error_text(empty_folder_local(s.db(), "nowhere")), kFolderNotFoundText);
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages"), 3);

  ASSERT_TRUE(move_message_local(s.db(), {m1, m2}, "trash").has_value());
  const auto deleted = empty_folder_local(s.db(), "trash");
  ASSERT_TRUE(deleted.has_value());
  EXPECT_EQ(*deleted, 2u);
  EXPECT_EQ(count("trash", "total_count"), 0);
  EXPECT_EQ(count("trash", "unread_count"), 0);
}

TEST_F(LocalChanges, HtmlAndHandOffStatus) {
  ASSERT_TRUE(update_message_html(s.db(), m1, "<p>images</p>", true).has_value());
  EXPECT_EQ(
      s.text("SELECT body_html_sanitized || remote_images_allowed FROM messages WHERE id = '" + m1 + "'"),
      "<p>images</p>1");
  ASSERT_TRUE(set_message_kelvo_status(s.db(), m1, "classified", "doc-1").has_value());
  ASSERT_TRUE(set_message_kelvo_status(s.db(), m1, "queued", std::nullopt).has_value());
  EXPECT_EQ(
      s.text("SELECT kelvo_status || ':' || COALESCE(kelvo_document_id, 'NULL') FROM messages WHERE id = '" +
             m1 + "'"),
      "queued:NULL");
  EXPECT_NE(
      test::error_text(set_message_kelvo_status(s.db(), m1, "sent", std::nullopt)).find("CHECK constraint"),
      std::string::npos);
  EXPECT_TRUE(set_message_kelvo_status(s.db(), "missing", "error", std::nullopt).has_value());
}

TEST_F(LocalChanges, PlaceholderRowTakesTheServerPositionOnTheNextSync) {
  ASSERT_TRUE(move_message_local(s.db(), {m1}, "archive").has_value());
  s.exec("UPDATE messages SET remote_images_allowed = 1 WHERE id = '" + m1 + "'");
  ParsedMessage synced = test::MessageStore::message("acc", "archive", 500);
  synced.uid_validity = 9;
  synced.message_id_hdr = "<m11@inbox.test>";  // the moved message, as the server now lists it
  synced.is_unread = false;
  EXPECT_EQ(s.store(synced), m1);
  EXPECT_EQ(folder_and_uid(m1), "archive:500:9");
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages WHERE folder_id = 'archive'"), 2);
  EXPECT_EQ(s.integer("SELECT remote_images_allowed + is_unread * 10 FROM messages WHERE id = '" + m1 + "'"),
            1);
}

// Starred after its move, the star still on its way to the server: the server's listing, without it, does
// not take it away; its read state, on which nothing waits, is the server's.
TEST_F(LocalChanges, APlaceholderTakenBySyncKeepsTheFlagsOnTheirWayToTheServer) {
  ASSERT_TRUE(move_message_local(s.db(), {m1}, "archive").has_value());
  ASSERT_TRUE(set_messages_starred(s.db(), {m1}, true).has_value());
  WaitingServerChange star{0, "acc", "archive", std::string(kWaitingFlags), "+FLAGS.SILENT (\\Flagged)",
                           {{m1}}};
  ASSERT_TRUE(save_waiting_server_change(s.db(), star).has_value());
  ParsedMessage synced = test::MessageStore::message("acc", "archive", 500);
  synced.message_id_hdr = "<m11@inbox.test>";
  synced.is_unread = false;
  synced.is_starred = false;
  EXPECT_EQ(s.store(synced), m1);
  EXPECT_EQ(s.integer("SELECT is_starred * 10 + is_unread FROM messages WHERE id = '" + m1 + "'"), 10);
}

// Among many changes waiting on other rows (some whose ids hold the placeholder's), the server's listing
// keeps on the placeholder just the flags of the flag changes still waiting that name it, wherever it
// stands in their list of rows: not those of a change already forgotten, nor of a change of another kind.
TEST_F(LocalChanges, APlaceholderTakenBySyncKeepsOnlyTheFlagsOfTheChangesStillNamingIt) {
  struct Case {
    const char* what;
    const char* target;  // the waiting change naming the placeholder; none when empty
    std::string_view kind;
    bool forgotten;
    std::int64_t starred_then_unread;  // after the pass; the user left it read and starred, the server not
  };
  const std::vector<Case> cases = {
      {"no change naming it", "", kWaitingFlags, false, 1},
      {"a read on its way", "+FLAGS.SILENT (\\Seen)", kWaitingFlags, false, 0},
      {"a star on its way", "+FLAGS.SILENT (\\Flagged)", kWaitingFlags, false, 11},
      {"both on their way", "+FLAGS.SILENT (\\Seen \\Flagged)", kWaitingFlags, false, 10},
      {"a star the server took", "+FLAGS.SILENT (\\Flagged)", kWaitingFlags, true, 1},
      {"a move naming it", "Projets", kWaitingMove, false, 1},
  };
  std::uint32_t uid = 100;
  for (const Case& c : cases) {
    const auto [id, synced] = moved_and_changed(++uid);
    for (int other = 0; other < 300; ++other)
      change("+FLAGS.SILENT (\\Seen \\Flagged)", {fmt::format("r{}", other), id + "0", "x" + id});
    if (*c.target) {
      const std::int64_t seq = change(c.target, {"before", id, "after"}, c.kind);
      if (c.forgotten) {
        ASSERT_TRUE(forget_waiting_server_change(s.db(), seq).has_value());
      }
    }
    EXPECT_EQ(s.store(synced), id) << c.what;
    EXPECT_EQ(starred_then_unread(id), c.starred_then_unread) << c.what;
  }
}

// A pass reads the flag changes once for its batches, yet a change written or forgotten between two of
// them counts for the next.
TEST_F(LocalChanges, APassTakingOverPlaceholdersSeesTheChangesMadeBetweenItsBatches) {
  const auto [p1, synced1] = moved_and_changed(201);
  const auto [p2, synced2] = moved_and_changed(202);
  const auto [p3, synced3] = moved_and_changed(203);
  const auto [p4, synced4] = moved_and_changed(204);
  change("+FLAGS.SILENT (\\Flagged)", {p1});
  const std::int64_t on_p3 = change("+FLAGS.SILENT (\\Flagged)", {p3});
  FlagChangesOnTheirWay on_their_way;
  ASSERT_TRUE(upsert_synced_messages(s.db(), std::vector{synced1}, on_their_way).has_value());
  EXPECT_EQ(starred_then_unread(p1), 11);

  change("+FLAGS.SILENT (\\Flagged)", {p2});
  ASSERT_TRUE(forget_waiting_server_change(s.db(), on_p3).has_value());
  ASSERT_TRUE(upsert_synced_messages(s.db(), std::vector{synced2, synced3}, on_their_way).has_value());
  EXPECT_EQ(starred_then_unread(p2), 11);
  EXPECT_EQ(starred_then_unread(p3), 1);

  // Forgotten and written in the same interval: the journal holds as many changes as before.
  const auto [p5, synced5] = moved_and_changed(205);
  const std::int64_t on_p4 = change("-FLAGS.SILENT (\\Seen)", {p4});
  ASSERT_TRUE(upsert_synced_messages(s.db(), std::vector{synced5}, on_their_way).has_value());
  EXPECT_EQ(starred_then_unread(p5), 1);
  ASSERT_TRUE(forget_waiting_server_change(s.db(), on_p4).has_value());
  change("+FLAGS.SILENT (\\Flagged)", {p4});
  ASSERT_TRUE(upsert_synced_messages(s.db(), std::vector{synced4}, on_their_way).has_value());
  EXPECT_EQ(starred_then_unread(p4), 11);
}

TEST_F(LocalChanges, APlaceholderWithoutMessageIdIsMatchedByItsSizeDateAndSubject) {
  struct Case {
    const char* what;
    void (*change)(ParsedMessage&);
    bool same_row;
  };
  const std::vector<Case> cases = {
      {"the moved message", [](ParsedMessage&) {}, true},
      {"another subject", [](ParsedMessage& m) { m.subject = "Autre"; }, false},
      {"another size", [](ParsedMessage& m) { m.size_bytes += 1; }, false},
      {"another date", [](ParsedMessage& m) { m.sent_at = 1700000999; }, false},
      {"with a Message-ID", [](ParsedMessage& m) { m.message_id_hdr = "<autre@x.test>"; }, false},
  };
  std::uint32_t uid = 100;
  for (const Case& c : cases) {
    ParsedMessage original = test::MessageStore::message("acc", "custom", ++uid);
    original.message_id_hdr.reset();
    original.size_bytes = 2048;
    original.sent_at = 1700000500;
    const std::string id = s.store(original);
    ASSERT_TRUE(move_message_local(s.db(), {id}, "trash").has_value());
    ParsedMessage synced = original;  // as the server lists it in the target after the move
    synced.folder_id = "trash";
    synced.imap_uid = 900 + uid;
    c.change(synced);
    EXPECT_EQ(s.store(synced) == id, c.same_row) << c.what;
    s.exec("DELETE FROM messages WHERE folder_id = 'trash'");
  }
}

TEST_F(LocalChanges, ServerPlacementsGiveOnlyStillWaitingPlaceholdersTheirPosition) {
  const std::string m4 = s.store(test::MessageStore::message("acc", "inbox", 14));
  ASSERT_TRUE(move_message_local(s.db(), {m1, m2, m3, m4}, "trash").has_value());
  ASSERT_TRUE(move_message_local(s.db(), {m2}, "junk").has_value());  // moved on before the server spoke
  // A synchronisation already stored m4's copy as a row of its own.
  ParsedMessage copy = test::MessageStore::message("acc", "trash", 44);
  copy.uid_validity = 9;
  copy.message_id_hdr = "<not-matched@x.test>";
  const std::string stored_copy = s.store(copy);
  s.exec("UPDATE messages SET imap_uid = 77 WHERE id = '" + m3 + "'");  // matched meanwhile

  ASSERT_TRUE(place_moved_messages(s.db(), "trash",
                                   {{m1, 9, 41}, {m2, 9, 42}, {m3, 9, 43}, {m4, 9, 44}, {"missing", 9, 45}})
                  .has_value());
  EXPECT_EQ(folder_and_uid(m1), "trash:41:9");
  EXPECT_EQ(folder_and_uid(m2), "junk:-1:1");
  EXPECT_EQ(folder_and_uid(m3), "trash:77:1");
  EXPECT_EQ(folder_and_uid(m4), "gone");  // one server message, one row
  EXPECT_EQ(folder_and_uid(stored_copy), "trash:44:9");
  EXPECT_EQ(count("trash", "total_count"), 3);
}

}  // namespace
}  // namespace zx::mail
