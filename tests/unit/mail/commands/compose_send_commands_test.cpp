/*
 * Exercises composing through the JSON commands: saving drafts, listing, retrying and cancelling
 * outbox items, and queueing a message. The fixtures share one harness, where ok and failure run a
 * command and return its answer or its error, while exec and scalar work directly on the main
 * database. Content moves from a draft or a page into an outbox item that the sender picks up, and
 * cancelling turns the item back into a draft. Commands also leave recorded app events and may
 * wake the sender, so refusals are checked for such traces too. Demo tests expect the main rows to
 * stay as they were.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "core/blob_store.hpp"
#include "mail/content/mime_message.hpp"
#include "mail/outbox/outgoing_message.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/drafts.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/outbox.hpp"
#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;

class DraftCommands : public SettingsCommandTest {
 protected:
  // Tests count on acc-1 having its inbox and drafts folders without creating them.
  DraftCommands() { add_account("acc-1", "one@x.ch"); }

  Json save(const Json& args) { return ok("mail_save_draft", args.dump()); }

  // Reads the counter kept in the folder row instead of counting drafts, so it shows whether a
  // save brought that counter up to date.
  std::int64_t drafts_folder_total(std::string_view account_id) {
    return scalar("SELECT total_count FROM folders WHERE special_use = 'drafts' AND account_id = '" +
                  std::string(account_id) + "'");
  }

  std::vector<std::string> event_names() {
    std::vector<std::string> names;
    for (const auto& event : app_->events()) names.push_back(event.name);
    return names;
  }
};

TEST_F(DraftCommands, AnAccountAloneSavesAnEmptyNewDraftCountedInItsFolder) {
  const Json draft = save({{"account_id", "acc-1"}});
  const std::string id = draft["id"];
  ASSERT_EQ(id.size(), 36u);
  // Index 14 comes after eight digits, a dash, four digits and a dash, which is where a UUID
  // carries its version.
  EXPECT_EQ(id[14], '7');  // time-ordered UUID
  // The whole object is compared, so a key added to the answer or dropped from it fails here.
  // updated_at depends on the clock and is therefore taken from the answer itself.
  EXPECT_EQ(draft, (Json{{"id", id},
                         {"account_id", "acc-1"},
                         {"reply_to_message_id", nullptr},
                         {"compose_mode", "new"},
                         {"to", Json::array()},
                         {"cc", Json::array()},
                         {"bcc", Json::array()},
                         {"subject", ""},
                         {"body_html", ""},
                         {"body_text", ""},
                         {"attachments", Json::array()},
                         {"signature_id", nullptr},
                         {"in_reply_to", nullptr},
                         {"references", Json::array()},
                         {"updated_at", draft["updated_at"]}}));
  // The columns are joined into one string: four empty arrays, the mode, then 1 for
  // is_dirty_remote. A NULL in one of them would turn the whole result NULL and fail the check as
  // well.
  EXPECT_EQ(scalar_text("SELECT to_json || cc_json || bcc_json || attachments_json || compose_mode ||"
                        " is_dirty_remote FROM drafts WHERE id = '" +
                        id + "'"),
            "[][][][]new1");
  EXPECT_EQ(drafts_folder_total("acc-1"), 1);
  ASSERT_EQ(app_->events().size(), 1u);
  EXPECT_EQ(app_->events()[0].name, "mail:folder-counts");
  // The event carries the unread count, which saving a draft leaves at 0.
  EXPECT_EQ(Json::parse(app_->events()[0].payload_json), (Json{{"unified_unread", 0}}));
}

TEST_F(DraftCommands, SavingAgainUnderTheIdOverwritesEveryFieldButTheCreationTime) {
  add_account("acc-2", "two@x.ch");
  const std::string id = save({{"account_id", "acc-1"}, {"subject", "v1"}})["id"];
  // Both times are moved back to 1000, so the second save is sure to get a later updated_at even
  // when the test runs within one second.
  exec("UPDATE drafts SET created_at = 1000, updated_at = 1000");

  // The subject is left out here and comes back empty, not as v1. A save replaces the draft rather
  // than patching it, so a caller has to send again what it wants to keep.
  const Json second = save({{"id", id}, {"account_id", "acc-2"}, {"body_text", "texte seul"}});
  EXPECT_EQ(second["id"], id);
  EXPECT_EQ(second["account_id"], "acc-2");
  EXPECT_EQ(second["subject"], "");
  EXPECT_GT(second["updated_at"].get<std::int64_t>(), 1000);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 1);
  EXPECT_EQ(scalar("SELECT created_at FROM drafts"), 1000);
  EXPECT_EQ(scalar("SELECT updated_at FROM drafts"), second["updated_at"].get<std::int64_t>());
  // The separator shows which body is empty: nothing before it for body_html, the text after it
  // for body_text.
  EXPECT_EQ(scalar_text("SELECT body_html || '|' || body_text FROM drafts"), "|texte seul");
  // The draft moved with its account.
  EXPECT_EQ(drafts_folder_total("acc-2"), 1);
  EXPECT_EQ(event_names(), (std::vector<std::string>{"mail:folder-counts", "mail:folder-counts"}));
}

TEST_F(DraftCommands, IdsAreKeptAsGivenUnlessBlank) {
  // Blanks around a real id are part of it and are stored with it. An id made of blanks and tabs
  // alone counts as absent and gets a new UUID.
  EXPECT_EQ(save({{"account_id", "acc-1"}, {"id", " d-1 "}})["id"], " d-1 ");
  const std::string fresh = save({{"account_id", "acc-1"}, {"id", " \t "}})["id"];
  EXPECT_EQ(fresh.size(), 36u);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts WHERE id IN (' d-1 ', '" + fresh + "')"), 2);
}

TEST_F(DraftCommands, OnlyTheExactReplyAndForwardModesAreKept) {
  // Case, punctuation and spacing must all match. What does not match becomes new instead of
  // failing the save, so an unknown mode does not cost the user the draft.
  const std::pair<std::string, std::string> cases[] = {
      {"reply", "reply"},  {"reply_all", "reply_all"}, {"forward", "forward"}, {"new", "new"},
      {"Reply", "new"},    {"reply-all", "new"},       {"REPLY_ALL", "new"},   {"", "new"},
      {" forward", "new"},
  };
  for (const auto& [given, stored] : cases) {
    const Json draft = save({{"account_id", "acc-1"}, {"compose_mode", given}});
    EXPECT_EQ(draft["compose_mode"], stored) << given;
    // The row is checked apart from the answer, because a mode corrected in the answer alone would
    // still be stored wrong.
    EXPECT_EQ(
        scalar_text("SELECT compose_mode FROM drafts WHERE id = '" + draft["id"].get<std::string>() + "'"),
        stored)
        << given;
  }
}

TEST_F(DraftCommands, UnknownReplyToAndSignatureBecomeNullWhileKnownOnesStay) {
  // The reply target is kept only if a message with that id is stored, so m-1 has to exist before
  // the save.
  add_message("m-1", "acc-1", folder_id("acc-1", "inbox"), 7, 100);
  // This signature has no account of its own (NULL), and a draft of acc-1 may still use it.
  exec(
      "INSERT INTO signatures (id, account_id, name, body_html, body_text, is_default_new, is_default_reply,"
      " created_at, updated_at) VALUES ('sig-1', NULL, 'S', '', '', 0, 0, 1, 1)");

  const Json known =
      save({{"account_id", "acc-1"}, {"reply_to_message_id", "m-1"}, {"signature_id", "sig-1"}});
  EXPECT_EQ(known["reply_to_message_id"], "m-1");
  EXPECT_EQ(known["signature_id"], "sig-1");

  // References to things that are gone do not block the save. Both turn to null, and the draft is
  // stored all the same.
  const Json unknown =
      save({{"account_id", "acc-1"}, {"reply_to_message_id", "m-404"}, {"signature_id", "sig-404"}});
  EXPECT_EQ(unknown["reply_to_message_id"], nullptr);
  EXPECT_EQ(unknown["signature_id"], nullptr);
  // The one row found is the second draft; the first one still holds both references.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts WHERE reply_to_message_id IS NULL AND signature_id IS NULL"),
            1);
}

// A reply's thread headers stay with its draft, through a second save, and come back with the draft in
// message form, where the page reopens it from.
TEST_F(DraftCommands, AReplyKeepsItsThreadHeadersThroughSavesAndShowsThemAgain) {
  const Json chain = Json::array({"<m1@x.ch>", "<m2@x.ch>", "<m3@x.ch>", "<m4@x.ch>"});
  const std::string id = save({{"account_id", "acc-1"},
                               {"compose_mode", "reply"},
                               {"in_reply_to", "<m4@x.ch>"},
                               {"references", chain}})["id"];
  // The headers are passed again because a save writes the draft as a whole.
  save({{"id", id},
        {"account_id", "acc-1"},
        {"in_reply_to", "<m4@x.ch>"},
        {"references", chain},
        {"subject", "Re: suite"}});
  // The message detail command takes a draft's id as well, so a draft can be read through the same
  // call as a message.
  const Json shown = ok("mail_get_message_detail", Json{{"message_id", id}}.dump());
  EXPECT_EQ(shown["in_reply_to"], "<m4@x.ch>");
  EXPECT_EQ(shown["references"], chain);

  // A draft that answers nothing shows null for the parent and an empty array for the chain.
  const std::string plain = save({{"account_id", "acc-1"}, {"subject", "Nouveau"}})["id"];
  const Json bare = ok("mail_get_message_detail", Json{{"message_id", plain}}.dump());
  EXPECT_EQ(bare["in_reply_to"], nullptr);
  EXPECT_EQ(bare["references"], Json::array());
}

TEST_F(DraftCommands, ContentIsStoredUncheckedWithAttachmentsWrittenInFull) {
  // An address without an @, a script element and a path that was not picked are all accepted. A
  // draft holds whatever the user has so far; recipients and attached paths are checked when
  // mail_queue_send is called.
  const Json args = {
      {"account_id", "acc-1"},
      {"to", Json::array({{{"email", "not an address"}}})},
      {"bcc", Json::array({{{"name", "B"}, {"email", "b@x.ch"}}})},
      {"body_html", "<script>x()</script>"},
      {"attachments",
       Json::array(
           {{{"filename", "f.pdf"}, {"local_path", "/never/picked"}, {"size_bytes", 9000000000000}}})}};
  const Json draft = save(args);
  EXPECT_EQ(draft["to"], Json::array({{{"name", ""}, {"email", "not an address"}}}));
  EXPECT_EQ(draft["body_html"], "<script>x()</script>");
  // scalar_text gives an optional, dereferenced here because the save above has just written the
  // single row.
  const Json stored = Json::parse(*scalar_text("SELECT attachments_json FROM drafts"));
  EXPECT_EQ(stored, draft["attachments"]);
  // Keys the page left out are filled in before storing: empty strings for the ids and type, null
  // for the optional values, false for the flags. The size is above the 32-bit range and must come
  // back unchanged.
  EXPECT_EQ(stored, Json::array({{{"id", ""},
                                  {"message_id", ""},
                                  {"part_id", ""},
                                  {"content_id", nullptr},
                                  {"filename", "f.pdf"},
                                  {"mime_type", ""},
                                  {"size_bytes", 9000000000000},
                                  {"is_inline", false},
                                  {"sha256_hex", nullptr},
                                  {"local_blob_relpath", nullptr},
                                  {"is_downloaded", false},
                                  {"local_path", "/never/picked"}}}));
  EXPECT_EQ(Json::parse(*scalar_text("SELECT bcc_json FROM drafts")), draft["bcc"]);
}

TEST_F(DraftCommands, FailuresStoreNothingAndSendNoEvent) {
  // Refused by the argument reader before the body runs: a plain text naming the key.
  const Json missing = failure("mail_save_draft", R"({"subject":"x"})");
  // This error is a plain string, unlike the objects with a code that refusals from the command's
  // body return, so a caller has to cope with both forms.
  ASSERT_TRUE(missing.is_string());
  EXPECT_NE(missing.get<std::string>().find("account_id"), std::string::npos);

  // An unknown account, with or without a signature that is gone: saying so helps, retrying does not.
  const Json unknown_account = command_error("VALIDATION", "Compte du brouillon introuvable.", false);
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-404"})"), unknown_account);
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-404","signature_id":"sig-gone"})"),
            unknown_account);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);

  // acc-1 exists, so the next failure comes from the poisoned lock alone. It is marked as worth
  // retrying, unlike the unknown account above.
  poison(db_);
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-1"})"),
            command_error("INTERNAL", "Verrou base de donnees Mail empoisonne", true));
  // Checked once at the end, this covers all the failed calls of the test.
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(DraftCommands, InDemoModeTheDraftGoesToTheDemoDatabase) {
  const MailDb demo = enter_demo();
  // demo-acc exists only in the demo database and acc-1 only in the main one, so the outcome of
  // each save tells which database was used.
  ASSERT_TRUE(insert_account(demo, new_account("demo-acc", "demo@x.ch")));
  const std::string id = save({{"account_id", "demo-acc"}})["id"];
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
  // The result has two layers: the query has to work, and it has to find the draft.
  const auto in_demo = get_message_detail(demo, id);
  ASSERT_TRUE(in_demo);
  EXPECT_TRUE(in_demo->has_value());
  // The main database's account is unknown there.
  EXPECT_EQ(failure("mail_save_draft", R"({"account_id":"acc-1"})"),
            command_error("VALIDATION", "Compte du brouillon introuvable.", false));
}

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Refusal texts as the commands give them. The first belongs to retry, the others to cancel:
// kTooLate for an item being sent or already sent, kAlreadyGone for one already cancelled,
// kUnknownItem for an id that is not in the outbox.
constexpr std::string_view kNotRetryable = "Message non relancable dans la file d'envoi.";
constexpr std::string_view kTooLate = "Trop tard : ce message est deja en cours d'envoi ou envoye.";
constexpr std::string_view kAlreadyGone = "Impossible d'annuler cet envoi (deja transmis).";
constexpr std::string_view kUnknownItem = "Envoi introuvable dans la boite d'envoi.";

class OutboxCommands : public SettingsCommandTest {
 protected:
  OutboxCommands() { add_account("acc-1", "one@x.ch"); }

  // The fields hold distinct values, so content lost or swapped on its way to the list or back
  // into a draft shows up. in_reply_to stays unset; the test about replies fills it in.
  static OutboxMessage message(std::string account_id, std::optional<std::string> draft_id = std::nullopt) {
    OutboxMessage queued;
    queued.account_id = std::move(account_id);
    queued.draft_id = std::move(draft_id);
    queued.message_id_hdr = "<m@x.ch>";
    queued.to = {{"Ana", "ana@x.ch"}};
    queued.cc = {{"", "cc@x.ch"}};
    queued.bcc = {{"", "bcc@x.ch"}};
    queued.subject = "Objet";
    queued.body_html = "<p>Salut</p>";
    queued.body_text = "Salut";
    queued.references = {"<r@x.ch>"};
    queued.attachments.emplace_back().filename = "a.pdf";
    queued.attachments.back().local_path = "/tmp/a.pdf";
    queued.raw_rfc5322_relpath = "ab/raw";
    return queued;
  }

  // A queued item of `db` created at `created_at`, then put in `status` directly.
  static std::string queue(const MailDb& db, std::string_view status, std::int64_t created_at,
                           OutboxMessage queued = message("acc-1")) {
    auto item = enqueue_outbox(db, queued, 5, created_at);
    // The streamed error is evaluated only when the expectation fails, so a good item is never
    // asked for one.
    EXPECT_TRUE(item) << item.error();
    auto set = with_mail_db(db, [&](core::Connection& c) {
      // Writing the status directly gives states such as sending without a running sender. The
      // attempts and the error text give a retry something to clear. ?2 = 'sent' yields 1 or 0, so
      // a sent item counts as copied until a test sets appended_to_sent back to 0.
      return execute(c,
                     "UPDATE outbox SET status = ?2, attempts = 5, last_error_fr = 'Refus SMTP',"
                     " appended_to_sent = (?2 = 'sent') WHERE id = ?1",
                     item->id, status);
    });
    EXPECT_TRUE(set);
    return item->id;
  }
  std::string queue(std::string_view status, std::int64_t created_at = 100) {
    return queue(db_, status, created_at);
  }

  std::string status_of(const std::string& id) {
    // A missing row reads as (none), which makes a failed comparison easy to understand.
    return scalar_text("SELECT status FROM outbox WHERE id = '" + id + "'").value_or("(none)");
  }

  // Whether a wake-up of the sender is waiting; consumes it.
  bool sender_woken() { return state_->outbox_notify().wait_for(0ms); }

  std::vector<std::pair<std::string, Json>> events() {
    std::vector<std::pair<std::string, Json>> out;
    // Payloads are parsed so that tests compare their content and not the order of keys in the
    // text.
    for (const auto& event : app_->events()) out.emplace_back(event.name, Json::parse(event.payload_json));
    return out;
  }
};

TEST_F(OutboxCommands, TheListHoldsUnfinishedItemsOfEveryAccountNewestFirst) {
  EXPECT_EQ(ok("mail_list_outbox", "{}"), Json::array());
  add_account("acc-2", "two@x.ch");
  // The times 100, 400, 300 and 200 do not follow the order of insertion, so the expected list can
  // only come from sorting: failed, sending, pending, undo.
  const std::string undo = queue("undo_wait", 100);
  const std::string failed = queue(db_, "failed", 400, message("acc-2"));
  const std::string sending = queue("sending", 300);
  const std::string pending = queue("pending", 200);
  queue("sent", 500);
  queue("cancelled", 600);
  // Sent, but its copy is not in the sent folder: listed after the queue with why, until taken off.
  const std::string uncopied = queue("sent", 50);
  exec("UPDATE outbox SET appended_to_sent = 0 WHERE id = '" + uncopied + "'");

  const Json list = ok("mail_list_outbox", "{}");
  std::vector<std::string> ids;
  for (const Json& item : list) ids.push_back(item["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{failed, sending, pending, undo, uncopied}));
  EXPECT_EQ(list[0]["account_id"], "acc-2");
  EXPECT_EQ(list[3]["to"], Json::parse(R"([{"name":"Ana","email":"ana@x.ch"}])"));
  EXPECT_EQ(list[3]["attachments"][0]["local_path"], "/tmp/a.pdf");
  EXPECT_EQ(list[4]["last_error_fr"], "Refus SMTP");

  // The undo toast's cancel, come just after the message left, is told it is too late; only "dismiss"
  // takes the item off the list, and it takes off nothing else.
  EXPECT_EQ(failure("mail_cancel_outbox", Json{{"outbox_id", uncopied}}.dump()),
            command_error("VALIDATION", kTooLate, false));
  // Dismissing an unsent item is not an error: it answers ok false and leaves the item in the
  // list.
  EXPECT_EQ(ok("mail_cancel_outbox", Json{{"outbox_id", failed}, {"dismiss", true}}.dump()),
            (Json{{"ok", false}, {"restored_draft", nullptr}}));
  EXPECT_EQ(ok("mail_cancel_outbox", Json{{"outbox_id", uncopied}, {"dismiss", true}}.dump()),
            (Json{{"ok", true}, {"restored_draft", nullptr}}));
  // Five items were listed and the uncopied one is gone, which leaves the four of the queue.
  EXPECT_EQ(ok("mail_list_outbox", "{}").size(), 4u);
  // Dismissing hides the row without changing its status.
  EXPECT_EQ(status_of(uncopied), "sent");
}

// Sent messages lacking their copy grow with every send while the copy keeps failing: the list carries
// each one's reason, not its message, which the row opened reads alone.
TEST_F(OutboxCommands, SentMessagesLackingTheirCopyAreListedWithoutTheirMessage) {
  // About 4 KiB of HTML and 2 KiB of text per message, so a thousand of them would add some 6 MiB
  // to the list if it carried their bodies.
  const std::string html = "<p>" + std::string(4096, 'h') + "</p>";
  const std::string text(2048, 't');
  const std::string reason =
      "Message envoye, mais sa copie n'a pas pu etre classee dans Envoyes sur le serveur : " +
      std::string(353, 'q');
  const std::string waiting = queue("failed", 5000);
  // One recursive query makes sent-1 to sent-1000, each with its number as creation time, so
  // sent-1000 is the newest. Doubled braces are literal ones for fmt, and the three single pairs
  // take the HTML, the text and the reason. The apostrophes of the reason are doubled because it
  // lands inside SQL quotes.
  exec(fmt::format(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)"
      " INSERT INTO outbox (id, account_id, message_id_hdr, to_json, cc_json, bcc_json, subject, body_html,"
      " body_text, references_json, attachments_json, raw_rfc5322_relpath, status, attempts, max_attempts,"
      " next_retry_at, last_error_fr, appended_to_sent, sent_at, created_at, updated_at)"
      " SELECT 'sent-' || i, 'acc-1', '<' || i || '@x.ch>', '[{{\"name\":\"Ana\",\"email\":\"ana@x.ch\"}}]',"
      " '[]', '[]', 'Devis ' || i, '{}', '{}', '[]', '[]', 'ab/raw', 'sent', 1, 5, 0, '{}', 0, i, i, i FROM "
      "n",
      html, text, std::regex_replace(reason, std::regex("'"), "''")));
  const std::string filed = queue("sent", 4000);
  const std::string cancelled = queue("cancelled", 4000);

  const Json list = ok("mail_list_outbox", "{}");
  // The thousand uncopied messages and the failed item; the copied one and the cancelled one are
  // left out.
  ASSERT_EQ(list.size(), 1001u);
  EXPECT_EQ(list[0]["id"], waiting);
  EXPECT_EQ(list[0]["body_html"], "<p>Salut</p>");  // the queue's own items stay whole
  // Each comparison in the loop adds 0 or 1, so the sums tell how many rows carry the reason and
  // how many still carry a body. The loop starts at 1 to skip the queued item, which keeps its
  // own.
  std::size_t with_reason = 0, with_message = 0;
  for (std::size_t at = 1; at < list.size(); ++at) {
    with_reason += list[at]["last_error_fr"] == reason;
    with_message += list[at]["body_html"] != "" || list[at]["body_text"] != "";
  }
  EXPECT_EQ(with_reason, 1000u);
  EXPECT_EQ(with_message, 0u);
  // The newest sent row comes right after the queue.
  EXPECT_EQ(list[1]["subject"], "Devis 1000");
  // Under a kibibyte a row, where their messages alone weigh six.
  EXPECT_LT(list.dump().size(), 1000u * 1024u);

  // Asking for a single id still gives an array, here with one item, and this time with both
  // bodies in full.
  const Json opened = ok("mail_list_outbox", Json{{"outbox_id", "sent-7"}}.dump());
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0]["body_html"], html);
  EXPECT_EQ(opened[0]["body_text"], text);
  EXPECT_EQ(opened[0]["last_error_fr"], reason);
  EXPECT_EQ(ok("mail_list_outbox", Json{{"outbox_id", waiting}}.dump())[0]["body_text"], "Salut");
  // Only what the list holds: not a message filed, cancelled or unknown.
  for (const std::string& id : {filed, cancelled, std::string("nothing")})
    EXPECT_EQ(ok("mail_list_outbox", Json{{"outbox_id", id}}.dump()), Json::array()) << id;
}

// Thousands of sent messages lacking their copy must not make the outbox's first rows wait for all of
// them: the list pages through those alone, after the queue, which comes whole and first with the first
// page; `limit` 0 is the queue alone, whose length is the count of waiting messages.
TEST_F(OutboxCommands, SentMessagesLackingTheirCopyComeAPageAtATimeAfterTheWholeQueue) {
  // The failed item is older than all the sent rows and must still come before them: the queue
  // goes first whatever its times. Within the queue the newer item, at 400, leads.
  const std::string failed = queue("failed", 10);
  const std::string pending = queue("pending", 400);
  queue("sent", 250);
  queue("cancelled", 250);
  std::vector<std::string> uncopied;
  // Times 200 and 100 repeat so that a page ends between rows of the same second. With two sent
  // rows a page, the first ends after one of the three at 200, where a cursor made of the time
  // alone would lose or repeat rows.
  for (const std::int64_t created_at : {300, 200, 200, 200, 100, 100, 50}) {
    uncopied.push_back(queue("sent", created_at));
    exec("UPDATE outbox SET appended_to_sent = 0 WHERE id = '" + uncopied.back() + "'");
  }
  const auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const Json& item : list) out.push_back(item["id"]);
    return out;
  };
  const auto listed = [&](Json args) { return ids(ok("mail_list_outbox", args.dump())); };

  const std::vector<std::string> whole = listed(Json::object());
  // Two queued items and seven uncopied ones.
  ASSERT_EQ(whole.size(), 9u);
  EXPECT_EQ(listed({{"limit", 0}}), (std::vector<std::string>{pending, failed}));

  // Pages of two, each after the last row listed, hold every row once and in the whole list's order,
  // through rows sent in the same second.
  std::vector<std::string> paged = listed({{"limit", 2}});
  // The limit applies to the sent rows alone, so the first page holds the whole queue of two and
  // two sent rows.
  ASSERT_EQ(paged.size(), 4u);
  // Five sent rows remain after the first page. They come as 2, 2 and 1, and the fourth call is
  // empty and ends the loop. The bound of ten stops the test if the cursor fails to advance.
  for (int page = 0; page < 10; ++page) {
    const std::vector<std::string> next = listed({{"limit", 2}, {"before", paged.back()}});
    EXPECT_LE(next.size(), 2u);
    if (next.empty()) break;
    paged.insert(paged.end(), next.begin(), next.end());
  }
  EXPECT_EQ(paged, whole);
  // The test does not fix how rows of equal time are ordered, so both sides are sorted and
  // compared as sets of ids.
  std::vector<std::string> sent(whole.begin() + 2, whole.end());
  std::ranges::sort(sent);
  std::ranges::sort(uncopied);
  EXPECT_EQ(sent, uncopied);

  // whole[4] is the third sent row, the last of those at 200. Without a limit all later rows
  // follow at once, and the queue is not sent again.
  EXPECT_EQ(listed({{"before", whole[4]}}), std::vector<std::string>(whole.begin() + 5, whole.end()));
  // An id the store no longer holds follows nothing.
  EXPECT_EQ(listed({{"limit", 2}, {"before", "nothing"}}), std::vector<std::string>{});
}

// A page cannot tell how long the whole list is: `with_total` counts the queue and every sent message
// lacking its copy whatever the page asked, and nothing else (neither a filed nor a cancelled message, nor
// one whose missing copy the user took off the list); the page's items are those it answers without it.
TEST_F(OutboxCommands, TheTotalCountsTheWholeOutboxWhateverThePageHolds) {
  // Two queued items and the five uncopied ones below give the expected total of 7.
  queue("failed", 10);
  queue("pending", 400);
  queue("sent", 250);
  queue("cancelled", 250);
  std::vector<std::string> uncopied;
  for (const std::int64_t created_at : {300, 290, 280, 280, 270}) {
    uncopied.push_back(queue("sent", created_at));
    exec("UPDATE outbox SET appended_to_sent = 0 WHERE id = '" + uncopied.back() + "'");
  }
  const std::string taken_off = queue("sent", 50);
  // With its error cleared, an uncopied row counts as taken off the list.
  exec("UPDATE outbox SET appended_to_sent = 0, last_error_fr = NULL WHERE id = '" + taken_off + "'");

  const auto with_total = [&](Json args) {
    // This flag also changes the shape of the answer, from a bare array to an object with items
    // and total.
    args["with_total"] = true;
    return ok("mail_list_outbox", args.dump());
  };
  // The pages range from the whole list to the queue alone and to a cursor that matches nothing.
  // Each must report 7 and hold the same items as without the flag.
  for (const Json& args : {Json::object(), Json{{"limit", 0}}, Json{{"limit", 2}},
                           Json{{"limit", 2}, {"before", uncopied[1]}}, Json{{"before", "nothing"}}}) {
    SCOPED_TRACE(args.dump());
    EXPECT_EQ(with_total(args), (Json{{"items", ok("mail_list_outbox", args.dump())}, {"total", 7}}));
  }
  ok("mail_cancel_outbox", Json{{"outbox_id", uncopied[3]}, {"dismiss", true}}.dump());
  // The total falls from 7 to 6 even though a limit of 0 shows no sent row at all.
  EXPECT_EQ(with_total({{"limit", 0}})["total"], 6);
}

TEST_F(OutboxCommands, RetryMakesAWaitingOrFailedItemDueNowWithAFreshSchedule) {
  for (const std::string status : {"failed", "pending", "undo_wait"}) {
    SCOPED_TRACE(status);
    const std::string id = queue(status);
    EXPECT_EQ(ok("mail_retry_outbox", Json{{"outbox_id", id}}.dump()), (Json{{"ok", true}}));
    // Status, attempts and error are read as one string. COALESCE is needed because a cleared
    // error would otherwise turn the whole string NULL.
    EXPECT_EQ(scalar_text("SELECT status || '/' || attempts || '/' || COALESCE(last_error_fr, 'null')"
                          " FROM outbox WHERE id = '" +
                          id + "'"),
              "pending/0/null");
    // Due now means that next_retry_at equals the time of the update itself. The bound of 1000
    // rules out a time left over from the item's creation at 100.
    EXPECT_EQ(scalar("SELECT next_retry_at = updated_at AND next_retry_at > 1000 FROM outbox WHERE id = '" +
                     id + "'"),
              1);
    // Since the check uses up the wake-up, each round shows that its own retry sent one.
    EXPECT_TRUE(sender_woken());
  }
  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& [name, payload] : sent) EXPECT_EQ(name, "mail:outbox-updated");
  // The event names no item. The retried ones all stay pending, so the count has reached 3 by the
  // last round.
  EXPECT_EQ(sent.back().second, (Json{{"item", nullptr}, {"pending_count", 3}}));
}

TEST_F(OutboxCommands, RetryRefusesStartedFinishedAndUnknownItemsQuietly) {
  for (const std::string status : {"sending", "sent", "cancelled"}) {
    // queue also sets attempts and an error here, so it is the status alone that makes the retry
    // fail.
    const std::string id = queue(status);
    EXPECT_EQ(failure("mail_retry_outbox", Json{{"outbox_id", id}}.dump()),
              command_error("VALIDATION", kNotRetryable, false))
        << status;
    EXPECT_EQ(status_of(id), status);
  }
  EXPECT_EQ(failure("mail_retry_outbox", R"({"outbox_id":"nope"})"),
            command_error("VALIDATION", kNotRetryable, false));
  // A refused retry leaves no trace: no event for the pages and no wake-up for the sender, over
  // all four calls.
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(sender_woken());
}

TEST_F(OutboxCommands, CancelGivesTheContentBackIntoTheDraftItCameFrom) {
  DraftFields fields;
  fields.id = "d-1";
  fields.account_id = "acc-1";
  fields.compose_mode = "reply";
  fields.subject = "old";
  ASSERT_TRUE(upsert_draft(db_, fields));
  // The item names d-1, which is how the cancel finds the draft to write back into.
  OutboxMessage reply = message("acc-1", "d-1");
  reply.in_reply_to = "<r@x.ch>";
  const std::string id = queue(db_, "undo_wait", 100, reply);

  const Json answer = ok("mail_cancel_outbox", Json{{"outbox_id", id}}.dump());
  ASSERT_EQ(answer["ok"], true);
  const Json draft = answer["restored_draft"];
  EXPECT_EQ(draft["id"], "d-1");
  // The item's content replaces the draft's, so the subject is no longer old. The mode does not
  // survive the trip and falls back to new.
  EXPECT_EQ(draft["compose_mode"], "new");
  EXPECT_EQ(draft["subject"], "Objet");
  EXPECT_EQ(draft["body_html"], "<p>Salut</p>");
  EXPECT_EQ(draft["body_text"], "Salut");
  EXPECT_EQ(draft["to"], Json::parse(R"([{"name":"Ana","email":"ana@x.ch"}])"));
  EXPECT_EQ(draft["bcc"], Json::parse(R"([{"name":"","email":"bcc@x.ch"}])"));
  EXPECT_EQ(draft["attachments"][0]["filename"], "a.pdf");
  EXPECT_EQ(draft["reply_to_message_id"], nullptr);
  EXPECT_EQ(draft["signature_id"], nullptr);
  // A reply given back still answers its message when sent again.
  EXPECT_EQ(draft["in_reply_to"], "<r@x.ch>");
  EXPECT_EQ(draft["references"], Json::array({"<r@x.ch>"}));
  // Still one draft: the content went back under its old id and not into a second one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 1);
  // The row must hold the same as the answer, thread headers included, as later sends start from
  // the draft.
  EXPECT_EQ(scalar_text("SELECT subject || in_reply_to || references_json FROM drafts WHERE id = 'd-1'"),
            "Objet<r@x.ch>[\"<r@x.ch>\"]");
  // The row stays, hidden from the list.
  EXPECT_EQ(status_of(id), "cancelled");
  EXPECT_EQ(ok("mail_list_outbox", "{}"), Json::array());
  EXPECT_EQ(scalar("SELECT total_count FROM folders WHERE account_id = 'acc-1' AND special_use = 'drafts'"),
            1);
}

TEST_F(OutboxCommands, CancelOfAnItemWithoutDraftMakesANewOneAndTellsThePages) {
  const std::string id = queue("failed");
  const Json draft = ok("mail_cancel_outbox", Json{{"outbox_id", id}}.dump())["restored_draft"];
  // The item names no draft, so the restored one gets a new UUID.
  EXPECT_EQ(draft["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(draft["account_id"], "acc-1");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  // The outbox event comes before the folder counts, and its count is 0 because a cancelled item
  // no longer waits.
  EXPECT_EQ(sent[0],
            (std::pair<std::string, Json>{"mail:outbox-updated", {{"item", nullptr}, {"pending_count", 0}}}));
  EXPECT_EQ(sent[1].first, "mail:folder-counts");
  // A cancel gives the sender nothing to do, so it is not woken.
  EXPECT_FALSE(sender_woken());
}

TEST_F(OutboxCommands, CancelRefusalsNameWhyAndChangeNothing) {
  // This first cancel succeeds and makes the one draft counted at the end. The events are counted
  // after it, so what follows measures the refusals alone.
  const std::string twice = queue("pending");
  ok("mail_cancel_outbox", Json{{"outbox_id", twice}}.dump());
  const std::int64_t events_before = static_cast<std::int64_t>(app_->events().size());

  const std::pair<std::string, std::string_view> cases[] = {
      {twice, kAlreadyGone},        {queue("cancelled"), kAlreadyGone},
      {queue("sending"), kTooLate}, {queue("sent"), kTooLate},
      {"nope", kUnknownItem},
  };
  for (const auto& [id, text] : cases) {
    EXPECT_EQ(failure("mail_cancel_outbox", Json{{"outbox_id", id}}.dump()),
              command_error("VALIDATION", text, false))
        << id;
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 1);
  // A refused cancel must not disturb a send that is under way.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM outbox WHERE status = 'sending'"), 1);
  EXPECT_EQ(static_cast<std::int64_t>(app_->events().size()), events_before);
}

TEST_F(OutboxCommands, StoreFailuresAreRetryableOnlyForTheList) {
  // The item is queued before the poisoning, while the store still accepts it.
  const std::string id = queue("failed");
  poison(db_);
  const std::string text(kPoisonedMailDbText);
  // The same text comes back in two forms: INTERNAL and retryable from the list, VALIDATION and
  // final from retry and cancel. A caller that decides by the text would treat them alike.
  EXPECT_EQ(failure("mail_list_outbox", "{}"), command_error("INTERNAL", text, true));
  EXPECT_EQ(failure("mail_retry_outbox", Json{{"outbox_id", id}}.dump()),
            command_error("VALIDATION", text, false));
  EXPECT_EQ(failure("mail_cancel_outbox", Json{{"outbox_id", id}}.dump()),
            command_error("VALIDATION", text, false));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(sender_woken());
}

TEST_F(OutboxCommands, InDemoModeOnlyTheDemoOutboxIsSeen) {
  // This item belongs to the main database and serves as the foreign id in the demo calls below.
  const std::string main_item = queue("failed");
  const MailDb demo = enter_demo();
  ASSERT_TRUE(insert_account(demo, new_account("demo-acc", "demo@x.ch")));
  const std::string demo_retry = queue(demo, "failed", 100, message("demo-acc"));
  const std::string demo_cancel = queue(demo, "pending", 200, message("demo-acc"));

  const Json list = ok("mail_list_outbox", "{}");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["id"], demo_cancel);
  // In demo mode the id of a main item is not found, so both commands answer as they do for an
  // unknown one.
  EXPECT_EQ(failure("mail_retry_outbox", Json{{"outbox_id", main_item}}.dump())["message_fr"], kNotRetryable);
  EXPECT_EQ(failure("mail_cancel_outbox", Json{{"outbox_id", main_item}}.dump())["message_fr"], kUnknownItem);
  ok("mail_retry_outbox", Json{{"outbox_id", demo_retry}}.dump());
  ok("mail_cancel_outbox", Json{{"outbox_id", demo_cancel}}.dump());

  // status_of reads the main database, so the demo item is fetched through its own handle.
  const auto demo_item = get_outbox_item(demo, demo_retry);
  ASSERT_TRUE(demo_item && *demo_item);
  EXPECT_EQ((*demo_item)->status, "pending");
  EXPECT_EQ(status_of(main_item), "failed");
  // The cancelled demo item became a draft in the demo database, and the main one must have gained
  // none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
}

using Json = nlohmann::json;

class QueueSendCommand : public SettingsCommandTest {
 protected:
  // The domain of this address returns in the generated message id, and the address itself in
  // From.
  void SetUp() override { add_account("acc-1", "anna@zerbanix.ch"); }

  // A file the user picked in the dialog.
  std::string picked_file(const std::string& name, const std::string& bytes) {
    const std::filesystem::path path = dir_ / name;
    std::ofstream(path, std::ios::binary) << bytes;
    // Without this call the command would refuse the path, even though the file exists.
    state_->remember_picked_path(PickedKind::File, path);
    return path.string();
  }

  std::string stored_blob(const std::string& bytes) {
    auto blob = core::store_blob(state_->blobs_dir(), bytes);
    EXPECT_TRUE(blob);
    // On failure the expectation has already marked the test, and the empty string lets it run on
    // without reading a missing blob.
    return blob ? blob->sha256_hex : std::string();
  }

  // The stored message of an answered item, parsed.
  MimeMessage sent_message(const Json& item) {
    const std::string relpath = item["raw_rfc5322_relpath"];
    // What follows the first three characters of the path is used as the hash, so this helper
    // depends on how the store lays out its paths.
    auto raw = core::read_blob_by_sha256(state_->blobs_dir(), relpath.substr(3));
    EXPECT_TRUE(raw && *raw) << relpath;
    auto parsed = read_mime_message(raw && *raw ? **raw : std::string());
    EXPECT_TRUE(parsed);
    return parsed ? *parsed : MimeMessage{};
  }

  static std::string args_with(const Json& extra = Json::object()) {
    Json args = {{"account_id", "acc-1"}, {"to", {{{"email", "bob@example.org"}}}}, {"subject", "Objet"}};
    // Keys are replaced at the top level, so passing an empty "to" really leaves the message
    // without recipients.
    args.update(extra);
    return args.dump();
  }

  std::int64_t queued() { return scalar("SELECT COUNT(*) FROM outbox"); }
};

TEST_F(QueueSendCommand, QueuesTheBuiltMessageAndAnnouncesIt) {
  // Both changes matter: the name is expected in From, and the disabled account must still be able
  // to queue.
  exec("UPDATE accounts SET display_name = 'Anna Muster', is_enabled = 0 WHERE id = 'acc-1'");
  const std::string forwarded = stored_blob("%PDF-1.7 contenu");
  // The three entries differ in where their content comes from: a picked file, a stored blob, or
  // nowhere. The third is kept in the item and left out of the message.
  const Json attachments = {
      {{"filename", "pic<1>.png"},
       {"mime_type", "image/png"},
       {"local_path", picked_file("pic.png", "PNG!")}},
      {{"filename", "facture.pdf"}, {"mime_type", "application/pdf"}, {"sha256_hex", forwarded}},
      {{"filename", "jamais-telecharge.doc"}, {"mime_type", "application/msword"}},
  };
  const Json args = {{"account_id", "acc-1"},
                     {"draft_id", "no-such-draft"},
                     {"to", {{{"name", "Bob"}, {"email", "bob@example.org"}}}},
                     {"cc", {{{"email", "carol@example.org"}}}},
                     {"bcc", {{{"email", "hidden@example.org"}}}},
                     {"subject", "Facture"},
                     {"body_text", "Bonjour"},
                     {"in_reply_to", "<parent@example.org>"},
                     {"references", {"<root@example.org>"}},
                     {"attachments", attachments}};
  const Json item = ok("mail_queue_send", args.dump());

  EXPECT_EQ(item["status"], "undo_wait");
  // With no delay in the call and untouched settings, the item is due five seconds after its
  // creation.
  EXPECT_EQ(item["next_retry_at"], item["created_at"].get<std::int64_t>() + 5);
  EXPECT_EQ(item["account_id"], "acc-1");
  EXPECT_EQ(item["draft_id"], "no-such-draft");
  EXPECT_EQ(item["attempts"], 0);
  EXPECT_EQ(item["max_attempts"], 5);
  EXPECT_EQ(item["bcc"], Json::array({{{"name", ""}, {"email", "hidden@example.org"}}}));
  EXPECT_EQ(item["body_html"], "");
  // Kept as the page gave them, the local path and the uncached attachment included.
  EXPECT_EQ(item["attachments"].size(), 3u);
  EXPECT_EQ(item["attachments"][0]["local_path"], attachments[0]["local_path"]);
  EXPECT_EQ(item["attachments"][2]["filename"], "jamais-telecharge.doc");
  const std::string message_id = item["message_id_hdr"];
  EXPECT_TRUE(message_id.starts_with('<') && message_id.ends_with("@zerbanix.ch>")) << message_id;
  EXPECT_EQ(scalar_text("SELECT status FROM outbox WHERE id = '" + item["id"].get<std::string>() + "'"),
            "undo_wait");

  const MimeMessage message = sent_message(item);
  // The header in the stored bytes and the one in the item must agree.
  EXPECT_EQ(message.message_id, message_id);
  EXPECT_EQ(message.from, (std::vector<AddressEntry>{{"Anna Muster", "anna@zerbanix.ch"}}));
  // The hidden recipient was checked in the item above; the message that others receive must not
  // name it.
  EXPECT_TRUE(message.bcc.empty());
  ASSERT_EQ(message.attachments.size(), 2u);
  EXPECT_EQ(message.attachments[0].disposition_filename, "pic_1_.png");
  EXPECT_EQ(message.attachments[0].content, "PNG!");
  EXPECT_EQ(message.attachments[1].disposition_filename, "facture.pdf");
  EXPECT_EQ(message.attachments[1].content, "%PDF-1.7 contenu");

  const auto events = app_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "mail:outbox-updated");
  const Json payload = Json::parse(events[0].payload_json);
  EXPECT_EQ(payload["pending_count"], 1);
  EXPECT_EQ(payload["item"]["id"], item["id"]);
  // Nothing else wakes the sender in this test, so a wait of zero tells whether the command did.
  EXPECT_TRUE(state_->outbox_notify().wait_for(std::chrono::milliseconds(0)));
}

TEST_F(QueueSendCommand, AnAccountWithoutDisplayNameSendsFromItsBareAddress) {
  // Two blanks are treated like an empty name.
  exec("UPDATE accounts SET display_name = '  ' WHERE id = 'acc-1'");
  const Json item = ok("mail_queue_send", args_with());
  EXPECT_EQ(sent_message(item).from, (std::vector<AddressEntry>{{"", "anna@zerbanix.ch"}}));
}

TEST_F(QueueSendCommand, TheUndoDelayComesFromTheCallOrTheSettingsAndStopsAtThirtySeconds) {
  AppSettingsPatch patch;
  patch.undo_send_secs = 12;
  ASSERT_TRUE(update_mail_settings(db_, patch));
  struct Case {
    Json extra;
    std::string status;
    std::int64_t delay;
  };
  // Without a number in the call the saved 12 is used, for a missing key as for null. Zero means
  // no undo window and a pending item from the start. 30 passes unchanged, while 45 and the
  // largest unsigned 32-bit value both end up as 30.
  const Case cases[] = {
      {Json::object(), "undo_wait", 12},
      {{{"undo_delay_secs", nullptr}}, "undo_wait", 12},
      {{{"undo_delay_secs", 0}}, "pending", 0},
      {{{"undo_delay_secs", 30}}, "undo_wait", 30},
      {{{"undo_delay_secs", 45}}, "undo_wait", 30},
      {{{"undo_delay_secs", 4294967295u}}, "undo_wait", 30},
  };
  for (const Case& c : cases) {
    const Json item = ok("mail_queue_send", args_with(c.extra));
    EXPECT_EQ(item["status"], c.status) << c.extra;
    EXPECT_EQ(item["next_retry_at"].get<std::int64_t>() - item["created_at"].get<std::int64_t>(), c.delay)
        << c.extra;
  }
  // Settings that cannot be read give the default delay; the send goes on.
  exec("DROP TABLE app_settings");
  const Json item = ok("mail_queue_send", args_with());
  EXPECT_EQ(item["next_retry_at"].get<std::int64_t>() - item["created_at"].get<std::int64_t>(), 5);
}

TEST_F(QueueSendCommand, RefusalsQueueNothing) {
  // The first file is present but not picked, the second picked but deleted, so each path fails
  // for one reason only.
  const std::string typed = (dir_ / "typed.txt").string();
  std::ofstream(typed) << "pas choisi";
  const std::string gone = picked_file("gone.txt", "x");
  std::filesystem::remove(gone);
  // Well formed as a hash but not stored, so it gets past the check that stops xyz.
  const std::string missing_blob(64, 'a');
  struct Case {
    std::string what;
    Json extra;
    Json error;
  };
  const Json not_picked = command_error(
      "VALIDATION", "Piece jointe non autorisee : selectionnez le fichier via le bouton Joindre.", false);
  // The extra arguments with one attachment.
  const auto attaching = [](Json attachment, Json extra = Json::object()) {
    // extra is a copy, so a case can add further keys, such as an empty "to", beside the
    // attachment.
    extra["attachments"] = Json::array({std::move(attachment)});
    return extra;
  };
  const Json typed_file = {{"filename", "t.txt"}, {"local_path", typed}};
  // Only the picked file that can no longer be read is marked as worth retrying; the other cases
  // need different input. When an unpicked file and missing recipients meet, the attachment is
  // reported first.
  const Case cases[] = {
      {"unknown account",
       {{"account_id", "acc-x"}},
       command_error("VALIDATION", "Compte expediteur introuvable.", false)},
      {"typed path", attaching(typed_file), not_picked},
      {"relative path", attaching({{"filename", "t.txt"}, {"local_path", "typed.txt"}}), not_picked},
      {"picked file gone", attaching({{"filename", "g.txt"}, {"local_path", gone}}),
       command_error("INTERNAL", "Lecture piece jointe echouee : No such file or directory", true)},
      {"bad hash", attaching({{"filename", "b.pdf"}, {"sha256_hex", "xyz"}}),
       command_error("VALIDATION", "empreinte SHA-256 invalide : xyz", false)},
      {"blob gone", attaching({{"filename", "b.pdf"}, {"sha256_hex", missing_blob}}),
       command_error("VALIDATION", "Blob piece jointe introuvable.", false)},
      {"attachment before recipients", attaching(typed_file, {{"to", Json::array()}}), not_picked},
      {"no recipient",
       {{"to", Json::array()}},
       command_error("VALIDATION", "Indiquez au moins un destinataire avant l'envoi.", false)},
      {"bad recipient",
       {{"cc", Json::array({{{"email", "pas une adresse"}}})}},
       command_error("VALIDATION", "Adresse e-mail invalide : pas une adresse", false)},
  };
  for (const Case& c : cases) EXPECT_EQ(failure("mail_queue_send", args_with(c.extra)), c.error) << c.what;
  EXPECT_EQ(queued(), 0);
  EXPECT_TRUE(app_->events().empty());

  // The arguments of the next call are valid, so its failure comes from the store alone.
  poison(db_);
  EXPECT_EQ(failure("mail_queue_send", args_with())["code"], "INTERNAL");
}

TEST_F(QueueSendCommand, AttachmentsUpToThirtyFiveMebibytesInTotal) {
  // With the two-byte blob the total is exactly the limit, which is still accepted.
  const std::string first = picked_file("first.bin", std::string(kMaxOutgoingAttachmentBytes - 2, 'a'));
  const std::string two_bytes = stored_blob("bb");
  const Json exact = {{"attachments",
                       {{{"filename", "first.bin"}, {"local_path", first}},
                        {{"filename", "two.bin"}, {"sha256_hex", two_bytes}}}}};
  EXPECT_EQ(ok("mail_queue_send", args_with(exact))["status"], "undo_wait");

  // The same two attachments and one more byte exceed the limit. The order differs from the first
  // call, and the sum does not depend on it.
  const Json too_large = {{"attachments",
                           {{{"filename", "two.bin"}, {"sha256_hex", two_bytes}},
                            {{"filename", "first.bin"}, {"local_path", first}},
                            {{"filename", "one.bin"}, {"local_path", picked_file("one.bin", "c")}}}}};
  EXPECT_EQ(failure("mail_queue_send", args_with(too_large)),
            command_error("VALIDATION", "La taille totale des pieces jointes depasse 35 Mo.", false));
  // The one row is the message of exactly the allowed size.
  EXPECT_EQ(queued(), 1);
}

TEST_F(QueueSendCommand, InDemoModeTheItemGoesToTheDemoOutbox) {
  ok("mail_queue_send", args_with());
  const MailDb demo = enter_demo();
  // The same account id in both databases means that the id cannot reveal where the item went; the
  // two counts below do.
  ASSERT_TRUE(insert_account(demo, new_account("acc-1", "anna@zerbanix.ch")));
  const Json item = ok("mail_queue_send", args_with({{"undo_delay_secs", 0}}));
  EXPECT_EQ(item["status"], "pending");
  EXPECT_EQ(queued(), 1);
  // One waiting item in the demo outbox. The main item, queued earlier, is not counted.
  EXPECT_EQ(Json::parse(app_->events().back().payload_json)["pending_count"], 1);
  EXPECT_EQ(Json::parse(app_->events().back().payload_json)["item"]["id"], item["id"]);
}

}  // namespace
}  // namespace zx::mail
