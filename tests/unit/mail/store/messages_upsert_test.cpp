/*
 * Stores parsed messages through the upsert, alone or in a batch, and reads the rows back with SQL
 * to see what was written, kept or undone. Messages built with the same account, folder and UID
 * land on one row, so a test stores twice to tell fields the server may replace from those the
 * first store or the user has settled. The same calls also maintain the attachment rows, the
 * columns derived from them and the full-text index. The failing cases count rows afterwards,
 * because a refused message or batch must leave all of these untouched.
 */
#include "mail/store/messages_upsert.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/uuid.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

class UpsertSyncedMessage : public ::testing::Test {
 protected:
  // Both rows must exist before a store: a message naming a folder that does not exist is refused
  // by a foreign key.
  UpsertSyncedMessage() {
    s.add_account("acc", "moi@exemple.ch");
    s.add_folder("inbox", "acc", "inbox");
  }
  // The cast lets one string comparison serve numbers and text alike. An SQL NULL comes back as
  // the word NULL, which keeps it apart from an empty string.
  std::string column(std::string_view id, std::string_view col) {
    return s.text(fmt::format("SELECT CAST({} AS TEXT) FROM messages WHERE id = '{}'", col, id))
        .value_or("NULL");
  }
  test::MessageStore s;
};

// An empty id leaves the store to make one; a given id is stored as it stands.
AttachmentDto attachment(std::string id, std::string filename, bool is_inline) {
  AttachmentDto a;
  a.id = std::move(id);
  a.part_id = "2";
  a.filename = std::move(filename);
  a.mime_type = "application/pdf";
  a.size_bytes = 10;
  a.is_inline = is_inline;
  return a;
}

TEST_F(UpsertSyncedMessage, SecondStoreRefreshesServerFieldsAndKeepsLocalOnes) {
  ParsedMessage first = test::MessageStore::message("acc", "inbox", 7);
  first.modseq = 11;
  first.body_html_sanitized = "<p>corps</p>";
  first.remote_images_count = 3;
  first.size_bytes = 5000;
  first.raw_eml_relpath = "ab/raw";
  first.sent_at = 1600000000;
  first.attachments = {attachment("", "facture.pdf", false)};
  const std::string id = s.store(first);
  EXPECT_TRUE(core::is_uuid_text(id));
  // In the text form of a UUID, index 14 is the version digit: eight digits, a dash, four digits,
  // a dash, then the version. Here it must be 7.
  EXPECT_EQ(id[14], '7');
  const std::string thread = column(id, "thread_id");
  // Sets the columns that belong to the user and plants 5 in both timestamps, so that a rewritten
  // one shows at once.
  s.exec(
      "UPDATE messages SET remote_images_allowed = 1, is_pinned = 1, kelvo_status = 'queued', created_at = "
      "5, "
      "updated_at = 5 WHERE id = '" +
      id + "'");

  ParsedMessage again = first;
  // With no id given, getting the same one back below shows that the row was found by the
  // message's other keys.
  again.id = std::nullopt;
  again.modseq = std::nullopt;
  again.from_name = "Autre nom";
  again.subject = "Nouveau sujet";
  again.in_reply_to = "<ailleurs@x>";
  // The body counts as not fetched, yet a text is supplied: the row must keep "corps" and not take
  // "perdu".
  again.body_fetched = false;
  again.body_text = "perdu";
  again.body_html_sanitized = std::nullopt;
  again.remote_images_count = 0;
  again.size_bytes = 0;
  again.raw_eml_relpath = std::nullopt;
  again.sent_at = 1;
  again.received_at = 2;
  again.is_unread = true;
  again.is_starred = true;
  again.attachments.clear();
  s.exec("UPDATE messages SET is_unread = 0 WHERE id = '" + id + "'");  // read locally, server still unread
  EXPECT_EQ(s.store(again), id);

  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages"), 1);
  struct Expect {
    const char* column;
    std::string value;
  };
  // Read after the second store. The received_at value was set by the message builder, and
  // in_reply_to stays NULL although the second message brings one, just as thread_id stays put.
  const Expect expected[] = {
      // replaced by the server's view
      {"from_name", "Autre nom"},
      {"subject", "Nouveau sujet"},
      {"is_unread", "1"},
      {"is_starred", "1"},
      // kept
      {"thread_id", thread},
      {"modseq", "11"},
      {"body_text", "corps"},
      {"body_html_sanitized", "<p>corps</p>"},
      {"body_fetched", "1"},
      {"remote_images_count", "3"},
      {"size_bytes", "5000"},
      {"raw_eml_relpath", "ab/raw"},
      {"sent_at", "1600000000"},
      {"received_at", "1700000007"},
      {"in_reply_to", "NULL"},
      {"remote_images_allowed", "1"},
      {"is_pinned", "1"},
      {"kelvo_status", "queued"},
      {"created_at", "5"},
      {"has_attachments", "1"},
      {"attachment_names_cache", "facture.pdf"},
  };
  for (const auto& e : expected) EXPECT_EQ(column(id, e.column), e.value) << e.column;
  // The second store does stamp the row, while created_at keeps its 5.
  EXPECT_NE(column(id, "updated_at"), "5");
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM attachments"), 1);  // an empty list keeps the rows
  // The index follows the new subject, not the old one.
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '\"nouveau\"'"), 1);
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '\"message\"'"), 0);
}

TEST_F(UpsertSyncedMessage, DerivedColumnsAndRecordId) {
  ParsedMessage m = test::MessageStore::message("acc", "inbox", 1);
  m.id = "fixed-id";
  m.from_email = "Jean.DUPONT@Exemple.CH";
  // Three shapes of recipient: a name with spaces around it, no name, and a name made of spaces
  // only.
  m.to = {{"  Jean Dupont ", "a@x.ch"}, {"", "b@x.ch"}, {" ", " c@x.ch "}};
  m.attachments = {attachment("", "logo.png", true), attachment("", "a.pdf", false),
                   attachment("", "b b.txt", false)};
  ASSERT_EQ(s.store(m), "fixed-id");
  EXPECT_EQ(column("fixed-id", "from_email"), "jean.dupont@exemple.ch");
  EXPECT_EQ(column("fixed-id", "to_text"), "Jean Dupont <a@x.ch>, b@x.ch,  c@x.ch ");
  EXPECT_EQ(
      column("fixed-id", "to_json"),
      R"([{"name":"  Jean Dupont ","email":"a@x.ch"},{"name":"","email":"b@x.ch"},{"name":" ","email":" c@x.ch "}])");
  // The inline logo is left out, and the two other names are joined by a space.
  EXPECT_EQ(column("fixed-id", "attachment_names_cache"), "a.pdf b b.txt");
  EXPECT_EQ(column("fixed-id", "has_attachments"), "1");
  // 36 is the length of a UUID in text form. The inline image gets its row and id like the others.
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM attachments WHERE message_id = 'fixed-id' AND length(id) = 36"),
            3);
}

TEST_F(UpsertSyncedMessage, AttachmentListsReplaceRowsButNeverClearTheFlag) {
  ParsedMessage m = test::MessageStore::message("acc", "inbox", 1);
  m.attachments = {attachment("a1", "a.pdf", false)};
  const std::string id = s.store(m);
  m.attachments = {attachment("a2", "logo.png", true)};  // inline only
  s.store(m);
  // Adding to the old rows instead of replacing them would give both a1 and a2 here.
  EXPECT_EQ(s.text("SELECT group_concat(id) FROM attachments"), "a2");
  EXPECT_EQ(column(id, "has_attachments"), "1");
  EXPECT_EQ(column(id, "attachment_names_cache"), "a.pdf");

  // A message that only ever had an inline image starts with the flag at 0, so the 1 above was
  // carried over from the first list.
  ParsedMessage inline_only = test::MessageStore::message("acc", "inbox", 2);
  inline_only.attachments = {attachment("", "logo.png", true)};
  const std::string other = s.store(inline_only);
  EXPECT_EQ(column(other, "has_attachments"), "0");
  EXPECT_EQ(column(other, "attachment_names_cache"), "");
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM attachments WHERE message_id = '" + other + "'"), 1);
}

TEST_F(UpsertSyncedMessage, FailureLeavesTheDatabaseAsItWas) {
  ParsedMessage m = test::MessageStore::message("acc", "inbox", 1);
  // The clash comes with the second attachment, so a count of zero messages shows that the message
  // row does not outlive a failure among its attachments.
  m.attachments = {attachment("same", "a.pdf", false), attachment("same", "b.pdf", false)};
  const auto result = upsert_synced_message(s.db(), m);
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().find("UNIQUE constraint failed"), std::string::npos) << result.error();
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages"), 0);
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM attachments"), 0);

  // The column takes a fixed set of words: "queued" passes in the first test, "sent" does not.
  ParsedMessage bad_word = test::MessageStore::message("acc", "inbox", 2);
  bad_word.kelvo_status = "sent";
  EXPECT_NE(test::error_text(upsert_synced_message(s.db(), bad_word)).find("CHECK constraint failed"),
            std::string::npos);
  ParsedMessage no_folder = test::MessageStore::message("acc", "nowhere", 3);
  EXPECT_NE(test::error_text(upsert_synced_message(s.db(), no_folder)).find("FOREIGN KEY"),
            std::string::npos);
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages"), 0);
}

TEST_F(UpsertSyncedMessage, BatchStoresAllInOrderOrNothing) {
  const std::string known = s.store(test::MessageStore::message("acc", "inbox", 5));
  std::vector<ParsedMessage> batch = {test::MessageStore::message("acc", "inbox", 6),
                                      test::MessageStore::message("acc", "inbox", 5),
                                      test::MessageStore::message("acc", "inbox", 7)};
  // Index 1 is UID 5, already stored, so the batch mixes an update with two inserts, and its ids
  // must still follow the input order.
  batch[1].subject = "Sujet revu";
  const auto ids = upsert_synced_messages(s.db(), batch);
  ASSERT_TRUE(ids.has_value()) << ids.error();
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[1], known);
  EXPECT_EQ(column((*ids)[0], "imap_uid"), "6");
  EXPECT_EQ(column((*ids)[2], "imap_uid"), "7");
  EXPECT_EQ(column(known, "subject"), "Sujet revu");

  // One message that cannot be stored takes the whole batch back, the rows it updated included.
  std::vector<ParsedMessage> failing = {test::MessageStore::message("acc", "inbox", 8),
                                        test::MessageStore::message("acc", "inbox", 5),
                                        test::MessageStore::message("acc", "nowhere", 9)};
  // The update comes before the message that fails, so the new subject has its turn before the
  // batch is given up.
  failing[1].subject = "Jamais vu";
  EXPECT_NE(test::error_text(upsert_synced_messages(s.db(), failing)).find("FOREIGN KEY"), std::string::npos);
  // UIDs 5, 6 and 7 remain; UID 8, which could be stored by itself, is gone with its batch.
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages"), 3);
  EXPECT_EQ(column(known, "subject"), "Sujet revu");
  // The index is rolled back along with the row, or a search would find a subject that the message
  // does not have.
  EXPECT_EQ(s.integer("SELECT COUNT(*) FROM messages_fts WHERE messages_fts MATCH '\"jamais\"'"), 0);
}

}  // namespace
}  // namespace zx::mail
