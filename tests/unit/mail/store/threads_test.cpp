/*
 * Checks which thread a message joins when it is stored. The headers naming earlier messages are
 * tried first, then the normalised subject among the account's recent messages, and last an id
 * derived from the message's own Message-ID, or a new one if it has none. Tests lay down known
 * messages with seed(), then store another through thread_of() and compare the thread it was
 * given.
 */
#include "mail/store/threads.hpp"

#include <gtest/gtest.h>

#include "core/crypto.hpp"
#include "support/message_store_fixture.hpp"

namespace zx::mail {
namespace {

class ThreadResolution : public ::testing::Test {
 protected:
  ThreadResolution() {
    s.add_account("acc", "moi@exemple.ch");
    s.add_account("other", "autre@exemple.ch");
    s.add_folder("inbox", "acc", "inbox");
    s.add_folder("archive", "acc", "archive");
    s.add_folder("other-inbox", "other", "inbox");
  }

  // Stores a message with a given Message-ID, subject and thread, returns nothing.
  void seed(std::uint32_t uid, std::string msgid, std::string subject, std::string thread,
            std::string account = "acc", std::string folder = "inbox", std::int64_t received_at = 1000) {
    ParsedMessage m = test::MessageStore::message(account, folder, uid);
    m.message_id_hdr = msgid;
    m.subject = subject;
    m.received_at = received_at;
    const std::string id = s.store(m);
    // The store picks a thread itself, so it is overwritten afterwards with a readable name that
    // the tests can recognise.
    s.exec("UPDATE messages SET thread_id = '" + thread + "' WHERE id = '" + id + "'");
  }

  // Storing is what resolves the thread, so each call also adds its message to those that later
  // lookups can find.
  std::string thread_of(const ParsedMessage& m) {
    const std::string id = s.store(m);
    return s.text("SELECT thread_id FROM messages WHERE id = '" + id + "'").value_or("");
  }

  // The default subject matches no seeded one, so a thread found for such a message comes from its
  // headers.
  ParsedMessage incoming(std::uint32_t uid, std::string subject = "Sans rapport") {
    ParsedMessage m = test::MessageStore::message("acc", "inbox", uid);
    m.subject = std::move(subject);
    return m;
  }

  test::MessageStore s;
};

TEST_F(ThreadResolution, ReplyHeadersBeforeSubject) {
  seed(1, "<root@x>", "Budget 2025", "th-root");
  seed(2, "<b@x>", "Autre", "th-b");
  seed(3, "<c@x>", "Encore", "th-c");
  seed(4, "<foreign@x>", "Ailleurs", "th-foreign", "other", "other-inbox");

  // The subject differs from the root's, so the match can come from In-Reply-To alone, whose
  // surrounding blanks are ignored.
  ParsedMessage reply = incoming(10, "Sujet tout autre");
  reply.in_reply_to = "  <root@x> ";
  EXPECT_EQ(thread_of(reply), "th-root");

  // References from the last to the first; blanks and repeats are looked up once.
  ParsedMessage by_refs = incoming(11);
  // Read from the end, the unknown id finds nothing and <c@x> is met before <b@x>, hence th-c.
  by_refs.references = {"<b@x>", " ", "<c@x>", "<unknown@x>", " <unknown@x>"};
  EXPECT_EQ(thread_of(by_refs), "th-c");

  // Another account's message is not found: falls through to the subject, then the hash.
  ParsedMessage foreign = incoming(12, "Re: Budget 2025");
  foreign.in_reply_to = "<foreign@x>";
  EXPECT_EQ(thread_of(foreign), "th-root");
}

TEST_F(ThreadResolution, SubjectAmongTheEightyMostRecentOfTheAccount) {
  // Received at 100, behind the 80 messages of uid 2 to 81 received at 1000, so it falls just
  // outside the window. It lies in the archive, which shows that the search is not bound to the
  // inbox of the new message.
  seed(1, "<old@x>", "Rapport annuel", "th-old", "acc", "archive", 100);
  for (std::uint32_t uid = 2; uid <= 81; ++uid)
    seed(uid, "<f" + std::to_string(uid) + "@x>", "Bruit", "th-noise");
  EXPECT_NE(thread_of(incoming(200, "RE: Rapport annuel")), "th-old");  // the 81st most recent

  s.exec("UPDATE messages SET received_at = 2000000000 WHERE thread_id = 'th-old'");  // now the newest
  EXPECT_EQ(thread_of(incoming(201, "re: RE:fwd:  rapport ANNUEL")), "th-old");

  seed(300, "<s@x>", "ab", "th-short");
  EXPECT_NE(thread_of(incoming(301, "Re: ab")), "th-short");  // below 4 bytes: no subject match
}

TEST_F(ThreadResolution, FallbackIdsFromTheMessageIdOrNew) {
  ParsedMessage copy1 = test::MessageStore::message("acc", "inbox", 1);
  copy1.message_id_hdr = " <root@exemple.ch> ";
  ParsedMessage copy2 = test::MessageStore::message("acc", "archive", 1);
  copy2.message_id_hdr = "<root@exemple.ch>";
  copy2.subject = "Message 1 mais autrement";
  // The id is hashed without its surrounding blanks, so two copies in different folders and with
  // different subjects share a thread, whichever is stored first.
  const std::string expected = "th-" + core::sha256_hex("<root@exemple.ch>").substr(0, 16);
  EXPECT_EQ(thread_of(copy1), expected);
  EXPECT_EQ(thread_of(copy2), expected);

  // Both subjects are "x", too short to match on, so the two messages cannot meet that way.
  ParsedMessage a = incoming(5, "x"), b = incoming(6, "x");
  a.message_id_hdr = b.message_id_hdr = std::nullopt;
  const std::string ta = thread_of(a), tb = thread_of(b);
  // "th-" and 36 more characters, against 16 for an id made from a hash.
  EXPECT_EQ(ta.size(), 39u);
  EXPECT_TRUE(ta.starts_with("th-"));
  EXPECT_NE(ta, tb);

  // Stored again, a message keeps its first thread even when it would now match another.
  seed(7, "<late@x>", "Tard", "th-late");
  copy1.in_reply_to = "<late@x>";
  EXPECT_EQ(thread_of(copy1), expected);
}

}  // namespace
}  // namespace zx::mail
