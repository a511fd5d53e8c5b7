/*
 * Checks what the mail store gives back when messages are read: pages of a view, a full message or
 * draft, a thread, one attachment and the results of a search. The constructor stores a small set
 * of messages whose received times all differ, and gtest builds a new fixture for each test. A
 * test then changes rows by SQL to create ties, damaged values or drafts, and compares the ids it
 * gets, in order. The search tests derive from the same fixture and so start from the same
 * messages.
 */
#include <gtest/gtest.h>

#include "mail/store/message_attachments.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/message_views.hpp"
#include "mail/store/search/search.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

using Ids = std::vector<std::string>;

// Two accounts; acc has every role, acc2 only an inbox. Messages are named by their place.
class MessageReads : public ::testing::Test {
 protected:
  MessageReads() {
    s.add_account("acc", "moi@exemple.ch", "Moi");
    s.add_account("acc2", "autre@exemple.ch", "Autre");
    for (const char* role : {"inbox", "sent", "drafts", "archive", "junk", "trash"})
      s.add_folder(role, "acc", role);
    s.add_folder("inbox2", "acc2", "inbox");
    // By received time, newest first, the rows are i2 (200), i3 (150), i1 (100), t1 (70), d1 (60)
    // and s1 (50). The expected lists below rest on this order, so a new message or another time
    // changes many of them.
    add("i1", "acc", "inbox", 100, "is_starred = 1");
    add("i2", "acc", "inbox", 200, "is_unread = 0, has_attachments = 1");
    add("i3", "acc2", "inbox2", 150, "");
    add("s1", "acc", "sent", 50, "is_unread = 0");
    add("d1", "acc", "drafts", 60, "has_attachments = 1");
    add("t1", "acc", "trash", 70, "is_starred = 1");
    attach("a-i2", "i2", 1);
    attach("a-d1", "d1", 1);
  }

  // Stores the message first and then applies extra, a list of SQL assignments, to the stored row.
  // An empty extra leaves the row as the store wrote it.
  void add(const std::string& id, const std::string& account, const std::string& folder,
           std::int64_t received, const std::string& extra) {
    // Static, so the UIDs go on rising from one test to the next and no two messages added here
    // share one. A test should not expect a particular UID.
    static std::uint32_t uid = 1;
    ParsedMessage m = test::MessageStore::message(account, folder, uid++);
    m.id = id;
    m.received_at = received;
    s.store(m);
    if (!extra.empty()) s.exec("UPDATE messages SET " + extra + " WHERE id = '" + id + "'");
  }
  // The size of -5 is deliberate: reads are expected to turn it into 0. The created value decides
  // the order of attachments within one message.
  void attach(const std::string& id, const std::string& message, std::int64_t created) {
    s.exec(
        "INSERT INTO attachments (id, message_id, part_id, filename, mime_type, size_bytes, created_at) "
        "VALUES ('" +
        id + "', '" + message + "', '2', '" + id + ".pdf', 'application/pdf', -5, " +
        std::to_string(created) + ")");
  }
  // Needs just an id member, so it serves lists of summaries, details and attachments alike.
  template <class Items>
  static Ids ids(const Items& items) {
    Ids out;
    for (const auto& item : items) out.push_back(item.id);
    return out;
  }
  MessagePageDto page(std::string_view view, std::optional<std::string> account = std::nullopt,
                      std::optional<std::string> folder = std::nullopt, std::string_view filter = "all",
                      std::uint32_t limit = 200, std::uint32_t offset = 0) {
    auto result = list_messages_view(s.db(), view, account, folder, filter, limit, offset);
    // A failed read is reported but does not stop the test; the caller then gets an empty page.
    EXPECT_TRUE(result.has_value()) << result.error();
    return result.value_or(MessagePageDto{});
  }

  test::MessageStore s;
};

TEST_F(MessageReads, ViewsAndFiltersNewestFirst) {
  const std::optional<std::string> none;
  struct Case {
    std::string view;
    std::optional<std::string> account, folder;
    std::string filter;
    Ids expected;
  };
  // The unified view ignores the account and folder it is given, and the account view shows inbox
  // messages only. The folder view without a folder spans all folders. The last view name is
  // unknown and falls back to the inboxes: d1 has an attachment too, but only i2 is expected.
  const Case cases[] = {
      {"unified", "acc", "sent", "all", {"i2", "i3", "i1"}},
      {"account", "acc", none, "all", {"i2", "i1"}},
      {"account", none, none, "all", {"i2", "i3", "i1"}},
      {"folder", none, "inbox", "unread", {"i1"}},
      {"folder", none, none, "all", {"i2", "i3", "i1", "t1", "d1", "s1"}},
      {"starred", none, none, "all", {"i1", "t1"}},  // trash included
      {"sent", none, none, "all", {"s1"}},
      {"trash", none, none, "starred", {"t1"}},
      {"junk", none, none, "all", {}},
      {"Inbox", none, none, "attachments", {"i2"}},
  };
  for (const auto& c : cases) {
    const MessagePageDto got = page(c.view, c.account, c.folder, c.filter);
    EXPECT_EQ(ids(got.items), c.expected) << c.view << "/" << c.filter;
    // The total can equal the number of items because the default limit of 200 is above every
    // case.
    EXPECT_EQ(got.total, c.expected.size());
  }
}

TEST_F(MessageReads, PagingTiesPlaceholdersAndBrokenLists) {
  EXPECT_EQ(ids(page("folder", std::nullopt, std::nullopt, "all", 0).items), Ids{"i2"});  // limit 0 gives 1
  // Skips i2 and i3, then takes the next two.
  EXPECT_EQ(ids(page("folder", std::nullopt, std::nullopt, "all", 2, 2).items), (Ids{"i1", "t1"}));
  // One update prepares three cases: i1 ties with i2 at 200, its negative UID must read as 0, and
  // its recipient list, which is not JSON, must read as empty instead of failing the page.
  s.exec("UPDATE messages SET received_at = 200, imap_uid = -4, to_json = 'pas du json' WHERE id = 'i1'");
  const MessagePageDto tied = page("account", "acc");
  EXPECT_EQ(ids(tied.items), (Ids{"i2", "i1"}));  // same second: descending id
  EXPECT_EQ(tied.items[1].imap_uid, 0u);
  EXPECT_TRUE(tied.items[1].to.empty());
  ASSERT_EQ(tied.items[0].attachments.size(), 1u);
  EXPECT_EQ(tied.items[0].attachments[0].size_bytes, 0u);  // negative size reads as 0
  EXPECT_EQ(tied.items[0].thread_count, 1);
}

TEST_F(MessageReads, DraftsComeFirstOnTheFirstPageOnly) {
  std::string long_body;
  // Each é takes two bytes in UTF-8, so the body has 200 characters in 400 bytes. A cut counted in
  // bytes would give another snippet size.
  for (int i = 0; i < 200; ++i) long_body += "é";
  s.add_draft("dr1", "acc", "", long_body, 300);
  s.add_draft("dr2", "acc2", "Offre", "court", 400);
  s.exec(R"(UPDATE drafts SET attachments_json = '[{"filename":"plan.pdf"}]' WHERE id = 'dr2')");

  const MessagePageDto first = page("drafts");
  EXPECT_EQ(ids(first.items), (Ids{"dr2", "dr1", "d1"}));
  EXPECT_EQ(first.total, 3u);
  const MessageSummaryDto& dr1 = first.items[1];
  // The list shows this text in place of an empty subject; the stored draft keeps its empty one.
  EXPECT_EQ(dr1.subject, "(Brouillon sans objet)");
  EXPECT_EQ(dr1.snippet.size(), 320u);  // 160 two-byte characters
  EXPECT_EQ(dr1.from_name, "Moi");
  EXPECT_EQ(dr1.from_email, "moi@exemple.ch");
  EXPECT_EQ(dr1.draft_id, "dr1");
  EXPECT_EQ(dr1.thread_id, "dr1");
  EXPECT_TRUE(dr1.is_pinned && dr1.is_draft && !dr1.is_unread);
  EXPECT_EQ(dr1.folder_id, "");
  EXPECT_EQ(first.items[0].attachments.size(), 1u);
  EXPECT_TRUE(first.items[0].has_attachments);
  // A message of a drafts folder keeps an empty list although it has attachments.
  EXPECT_TRUE(first.items[2].is_draft);
  EXPECT_TRUE(first.items[2].attachments.empty());

  // Offset 1 passes over d1, the only message, and the drafts are not repeated. The offset
  // therefore counts messages, not drafts.
  EXPECT_EQ(ids(page("drafts", std::nullopt, std::nullopt, "all", 200, 1).items), Ids{});
  // Drafts never count as unread, so this filter leaves just the message. The attachments filter
  // keeps dr2 for its JSON list and drops dr1, which has none.
  EXPECT_EQ(ids(page("drafts", std::nullopt, std::nullopt, "unread").items), Ids{"d1"});
  EXPECT_EQ(ids(page("drafts", std::nullopt, std::nullopt, "attachments").items), (Ids{"dr2", "d1"}));
}

// An account's own drafts folder lists that account's drafts before its messages, as its count holds
// them; no other folder lists a draft.
TEST_F(MessageReads, AnAccountsDraftsFolderListsItsOwnDrafts) {
  s.add_draft("dr1", "acc", "Devis", "texte", 300);
  s.add_draft("dr2", "acc2", "Offre", "texte", 400);
  // This folder holds no message, so its page can only come from the draft of acc2.
  s.add_folder("drafts2", "acc2", "drafts");
  struct Case {
    std::string folder, filter;
    std::uint32_t offset;
    Ids expected;
  };
  const Case cases[] = {
      {"drafts", "all", 0, {"dr1", "d1"}}, {"drafts2", "all", 0, {"dr2"}},
      {"drafts", "unread", 0, {"d1"}},     {"drafts", "all", 1, {}},
      {"inbox", "all", 0, {"i2", "i1"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ids(page("folder", std::nullopt, c.folder, c.filter, 200, c.offset).items), c.expected)
        << c.folder << "/" << c.filter << "/" << c.offset;
  }
}

TEST_F(MessageReads, DetailOfAMessageAndOfADraft) {
  // Three unusable values in one row: a negative UIDVALIDITY must read as 0, broken JSON as an
  // empty list and a NULL body as no value, with the read still succeeding.
  s.exec(
      "UPDATE messages SET uid_validity = -1, references_json = '{', body_html_sanitized = NULL WHERE id = "
      "'i2'");
  const auto message = get_message_detail(s.db(), "i2");
  // The outer value tells whether the read worked, the inner one whether the id exists. Both must
  // hold before the double dereference.
  ASSERT_TRUE(message.has_value() && message->has_value());
  const MessageDetailDto& m = **message;
  EXPECT_EQ(m.uid_validity, 0u);
  EXPECT_TRUE(m.references.empty());
  EXPECT_EQ(m.body_html_sanitized, std::nullopt);
  EXPECT_EQ(m.special_use, "inbox");
  ASSERT_EQ(m.attachments.size(), 1u);
  EXPECT_EQ(m.attachments[0].local_path, std::nullopt);

  s.add_draft("dr1", "acc", "", "texte", 300);
  s.add_draft("i1", "acc", "Meme id", "x", 300);  // a message with the same id wins
  const auto draft = get_message_detail(s.db(), "dr1");
  ASSERT_TRUE(draft.has_value() && draft->has_value());
  const MessageDetailDto& d = **draft;
  EXPECT_EQ(d.subject, "");  // unlike the list, the detail keeps an empty subject
  EXPECT_EQ(d.body_html_sanitized, std::nullopt);
  EXPECT_TRUE(d.is_draft && d.is_pinned && d.body_fetched);
  EXPECT_EQ(d.draft_id, "dr1");
  EXPECT_EQ(d.thread_count, 1);
  // A draft has no folder, yet it reports the drafts role so that it can be told from other mail.
  EXPECT_EQ(d.special_use, "drafts");
  EXPECT_EQ(d.folder_id, "");
  EXPECT_EQ((*get_message_detail(s.db(), "i1"))->special_use, "inbox");
  // An unknown id is a successful read with no value, not an error.
  EXPECT_EQ(*get_message_detail(s.db(), "nothing"), std::nullopt);
}

TEST_F(MessageReads, ThreadAcrossFoldersAndAttachmentById) {
  s.exec("UPDATE messages SET thread_id = 'th-x' WHERE id IN ('i1', 's1', 't1', 'i2')");
  s.exec("UPDATE messages SET received_at = 70 WHERE id = 's1'");  // same second as t1
  attach("a-i2-late", "i2", 5);
  const auto thread = get_thread_messages(s.db(), "th-x");
  ASSERT_TRUE(thread.has_value());
  // A thread runs oldest first, the reverse of the lists. At 70 both s1 and t1 tie and go by
  // ascending id, then come i1 at 100 and i2 at 200.
  EXPECT_EQ(ids(*thread), (Ids{"s1", "t1", "i1", "i2"}));
  // The count covers the whole thread, over the inbox, sent and trash folders.
  EXPECT_EQ(thread->front().thread_count, 4);
  EXPECT_EQ(ids(thread->back().attachments), (Ids{"a-i2", "a-i2-late"}));
  EXPECT_TRUE(get_thread_messages(s.db(), "th-none")->empty());

  const auto attachment = get_attachment(s.db(), "a-d1");
  ASSERT_TRUE(attachment.has_value() && attachment->has_value());
  EXPECT_EQ((*attachment)->message_id, "d1");
  EXPECT_EQ((*attachment)->size_bytes, 0u);
  EXPECT_EQ(*get_attachment(s.db(), "missing"), std::nullopt);
}

class Search : public MessageReads {
 protected:
  Ids search(std::string_view text, std::string_view filter = "all", std::uint32_t limit = 150) {
    auto result = search_messages(s.db(), text, std::nullopt, std::nullopt, filter, limit);
    EXPECT_TRUE(result.has_value()) << result.error();
    if (!result) return {};
    // The total is the number of items returned, so a search cut by its limit reports the cut
    // number and not all matches.
    EXPECT_EQ(result->total, result->items.size());
    EXPECT_GT(result->latency_ms, 0.0);
    return ids(result->items);
  }
  // Changes the stored row directly. The searches that follow expect to find the new text without
  // any further step.
  void set(const std::string& id, const std::string& assignments) {
    s.exec("UPDATE messages SET " + assignments + " WHERE id = '" + id + "'");
  }
};

TEST_F(Search, FreeWordsFiltersAndRanking) {
  set("i1", "subject = 'Facture été', body_text = 'facture facture facture'");
  set("i2", "subject = 'Facture', body_text = 'rien'");
  set("s1", "subject = 'Facture', body_text = 'rien', from_name = 'Boutique 100% Bio'");
  set("t1", "from_email = 'jean-marc@exemple.ch'");

  EXPECT_EQ(search("facture"), (Ids{"i1", "i2", "s1"}));  // most relevant, then newest
  EXPECT_EQ(search("FACT ete"), Ids{"i1"});               // prefixes, case and accents ignored
  // Words made only of punctuation add no condition; the result is the same as for the first word
  // alone.
  EXPECT_EQ(search("facture ? !"), (Ids{"i1", "i2", "s1"}));
  // The hyphen, the at sign and the dot must be taken as text and not as query syntax.
  EXPECT_EQ(search("jean-marc@exemple.ch"), Ids{"t1"});
  // The sender's name counts for from:, and the percent sign stands for itself. In the next search
  // an underscore read as a wildcard would match the 100 of this name.
  EXPECT_EQ(search("facture from:100%"), Ids{"s1"});
  EXPECT_EQ(search("from:1_0"), Ids{});  // a LIKE wildcard in the value matches only itself
  // Of the three matches only i1 is unread. The operator in the text and the filter argument must
  // agree.
  EXPECT_EQ(search("facture is:unread"), Ids{"i1"});
  EXPECT_EQ(search("facture", "unread"), Ids{"i1"});
  EXPECT_EQ(search(""), (Ids{"i2", "i3", "i1", "t1", "d1", "s1"}));
  EXPECT_EQ(search("", "all", 0), Ids{"i2"});
  // The times 200 and 60 fall on 1970-01-01 itself in UTC, and both messages are expected, so
  // before: includes the day it names.
  EXPECT_EQ(search("before:1970-01-01 has:attachment"), (Ids{"i2", "d1"}));
}

TEST_F(Search, EqualScoresAtTheLimitGoNewestFirst) {
  // Every fixture message scores the same for "message": the limit cuts inside one tie.
  EXPECT_EQ(search("message", "all", 2), (Ids{"i2", "i3"}));
  // A larger limit extends the same order: the times are 200, 150, 100 and 70, and d1 at 60 and s1
  // at 50 are cut off.
  EXPECT_EQ(search("message", "all", 4), (Ids{"i2", "i3", "i1", "t1"}));
  // The same ranking with a filter, which takes the one-query form.
  EXPECT_EQ(search("message before:2100-01-01", "all", 4), (Ids{"i2", "i3", "i1", "t1"}));
  set("t1", "subject = 'Message message'");  // now the best match, though the oldest of the four
  // The better score takes the first place, and the newest of the remaining tie takes the second.
  EXPECT_EQ(search("message", "all", 2), (Ids{"t1", "i2"}));
}

}  // namespace
}  // namespace zx::mail
