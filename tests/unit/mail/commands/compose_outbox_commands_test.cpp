/*
 * Covers the commands that list, retry and cancel messages waiting to be sent. Items are enqueued
 * through the store and then forced into a status, so each state can be tested without a running
 * sender. Retry puts an item back to pending and wakes the sender, while cancel marks it cancelled
 * and returns its content as a draft. Which of the two is allowed depends on the item's status.
 * Refusals must leave rows, events and the wake-up signal untouched.
 */
#include <gtest/gtest.h>

#include "mail/store/drafts.hpp"
#include "mail/store/outbox.hpp"
#include "unit/mail/commands/settings_command_harness.hpp"

namespace zx::mail {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// Retry has this single refusal text, for a wrong status as well as an unknown id. Cancel tells
// its reasons apart with the three texts below.
constexpr std::string_view kNotRetryable = "Message non relancable dans la file d'envoi.";
constexpr std::string_view kTooLate = "Trop tard : ce message est deja en cours d'envoi ou envoye.";
constexpr std::string_view kAlreadyGone = "Impossible d'annuler cet envoi (deja transmis).";
constexpr std::string_view kUnknownItem = "Envoi introuvable dans la boite d'envoi.";

class OutboxCommands : public SettingsCommandTest {
 protected:
  OutboxCommands() { add_account("acc-1", "one@x.ch"); }

  // Fills each kind of recipient and both bodies, so that content lost on the way to the outbox
  // and back into a draft can be noticed.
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
    // Adds the attachment and names it in one step. The next line completes the same element
    // through back().
    queued.attachments.emplace_back().filename = "a.pdf";
    queued.attachments.back().local_path = "/tmp/a.pdf";
    queued.raw_rfc5322_relpath = "ab/raw";
    return queued;
  }

  // A queued item of `db` created at `created_at`, then put in `status` directly.
  static std::string queue(const MailDb& db, std::string_view status, std::int64_t created_at,
                           OutboxMessage queued = message("acc-1")) {
    auto item = enqueue_outbox(db, queued, 5, created_at);
    EXPECT_TRUE(item) << item.error();
    // The direct UPDATE goes around the normal status changes, which makes states such as sending
    // or sent reachable here. It also sets five attempts and an error text, so a retry has
    // something to clear.
    auto set = with_mail_db(db, [&](core::Connection& c) {
      return execute(
          c, "UPDATE outbox SET status = ?2, attempts = 5, last_error_fr = 'Refus SMTP' WHERE id = ?1",
          item->id, status);
    });
    EXPECT_TRUE(set);
    return item->id;
  }
  std::string queue(std::string_view status, std::int64_t created_at = 100) {
    return queue(db_, status, created_at);
  }

  // An id without a row gives (none), which cannot be mistaken for a status.
  std::string status_of(const std::string& id) {
    return scalar_text("SELECT status FROM outbox WHERE id = '" + id + "'").value_or("(none)");
  }

  // Whether a wake-up of the sender is waiting; consumes it.
  bool sender_woken() { return state_->outbox_notify().wait_for(0ms); }

  // Payloads are parsed so that comparisons do not depend on key order or spacing.
  std::vector<std::pair<std::string, Json>> events() {
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& event : app_->events()) out.emplace_back(event.name, Json::parse(event.payload_json));
    return out;
  }
};

TEST_F(OutboxCommands, TheListHoldsUnfinishedItemsOfEveryAccountNewestFirst) {
  EXPECT_EQ(ok("mail_list_outbox", "{}"), Json::array());
  add_account("acc-2", "two@x.ch");
  // Created in the time order 100, 400, 300, 200, so neither insertion order nor its reverse gives
  // the expected list. The sent and cancelled items are the newest and would come first if they
  // were not filtered out.
  const std::string undo = queue("undo_wait", 100);
  const std::string failed = queue(db_, "failed", 400, message("acc-2"));
  const std::string sending = queue("sending", 300);
  const std::string pending = queue("pending", 200);
  queue("sent", 500);
  queue("cancelled", 600);

  const Json list = ok("mail_list_outbox", "{}");
  std::vector<std::string> ids;
  for (const Json& item : list) ids.push_back(item["id"]);
  // Sorted by creation time, 400 down to 100, across both accounts and regardless of status.
  EXPECT_EQ(ids, (std::vector<std::string>{failed, sending, pending, undo}));
  EXPECT_EQ(list[0]["account_id"], "acc-2");
  EXPECT_EQ(list[3]["to"], Json::parse(R"([{"name":"Ana","email":"ana@x.ch"}])"));
  EXPECT_EQ(list[3]["attachments"][0]["local_path"], "/tmp/a.pdf");
}

TEST_F(OutboxCommands, RetryMakesAWaitingOrFailedItemDueNowWithAFreshSchedule) {
  // In these three states sending has not begun or has failed, so the item can still be made due
  // at once.
  for (const std::string status : {"failed", "pending", "undo_wait"}) {
    SCOPED_TRACE(status);
    const std::string id = queue(status);
    EXPECT_EQ(ok("mail_retry_outbox", Json{{"outbox_id", id}}.dump()), (Json{{"ok", true}}));
    // The helper set 5 attempts and an error text, and both must be reset: the joined text reads
    // pending, 0, null.
    EXPECT_EQ(scalar_text("SELECT status || '/' || attempts || '/' || COALESCE(last_error_fr, 'null')"
                          " FROM outbox WHERE id = '" +
                          id + "'"),
              "pending/0/null");
    // SQL gives 1 when both conditions hold: the next try is due at the moment of the update, and
    // that moment comes from the clock, well past the creation time of 100.
    EXPECT_EQ(scalar("SELECT next_retry_at = updated_at AND next_retry_at > 1000 FROM outbox WHERE id = '" +
                     id + "'"),
              1);
    // Checking consumes the signal, so each round proves its own wake-up and not one left by the
    // round before.
    EXPECT_TRUE(sender_woken());
  }
  const auto sent = events();
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& [name, payload] : sent) EXPECT_EQ(name, "mail:outbox-updated");
  // Items of earlier rounds stay pending, so the last event counts all three. The event carries no
  // item, only the new count.
  EXPECT_EQ(sent.back().second, (Json{{"item", nullptr}, {"pending_count", 3}}));
}

TEST_F(OutboxCommands, RetryRefusesStartedFinishedAndUnknownItemsQuietly) {
  for (const std::string status : {"sending", "sent", "cancelled"}) {
    const std::string id = queue(status);
    EXPECT_EQ(failure("mail_retry_outbox", Json{{"outbox_id", id}}.dump()),
              command_error("VALIDATION", kNotRetryable, false))
        << status;
    // A refusal must leave the status alone. Otherwise a message in the middle of being sent could
    // go out twice.
    EXPECT_EQ(status_of(id), status);
  }
  EXPECT_EQ(failure("mail_retry_outbox", R"({"outbox_id":"nope"})"),
            command_error("VALIDATION", kNotRetryable, false));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(sender_woken());
}

TEST_F(OutboxCommands, CancelGivesTheContentBackIntoTheDraftItCameFrom) {
  DraftFields fields;
  fields.id = "d-1";
  fields.account_id = "acc-1";
  // Mode and subject differ from those of the queued item, which shows what cancelling overwrites
  // in the existing draft.
  fields.compose_mode = "reply";
  fields.subject = "old";
  ASSERT_TRUE(upsert_draft(db_, fields));
  // The item names d-1 as its origin, so the content has to return to that row and not to a second
  // draft.
  const std::string id = queue(db_, "undo_wait", 100, message("acc-1", "d-1"));

  const Json answer = ok("mail_cancel_outbox", Json{{"outbox_id", id}}.dump());
  ASSERT_EQ(answer["ok"], true);
  const Json draft = answer["restored_draft"];
  EXPECT_EQ(draft["id"], "d-1");
  // The mode falls back to new and the reply link is null, although the draft was a reply before.
  // Recipients, texts and attachments come from the queued item.
  EXPECT_EQ(draft["compose_mode"], "new");
  EXPECT_EQ(draft["subject"], "Objet");
  EXPECT_EQ(draft["body_html"], "<p>Salut</p>");
  EXPECT_EQ(draft["body_text"], "Salut");
  EXPECT_EQ(draft["to"], Json::parse(R"([{"name":"Ana","email":"ana@x.ch"}])"));
  EXPECT_EQ(draft["bcc"], Json::parse(R"([{"name":"","email":"bcc@x.ch"}])"));
  EXPECT_EQ(draft["attachments"][0]["filename"], "a.pdf");
  EXPECT_EQ(draft["reply_to_message_id"], nullptr);
  EXPECT_EQ(draft["signature_id"], nullptr);
  // Still one draft, now with the subject of the queued item in place of the old one.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 1);
  EXPECT_EQ(scalar_text("SELECT subject FROM drafts WHERE id = 'd-1'"), "Objet");
  // The row stays, hidden from the list.
  EXPECT_EQ(status_of(id), "cancelled");
  EXPECT_EQ(ok("mail_list_outbox", "{}"), Json::array());
  // Restoring a draft also has to refresh the counter of the drafts folder.
  EXPECT_EQ(scalar("SELECT total_count FROM folders WHERE account_id = 'acc-1' AND special_use = 'drafts'"),
            1);
}

TEST_F(OutboxCommands, CancelOfAnItemWithoutDraftMakesANewOneAndTellsThePages) {
  const std::string id = queue("failed");
  const Json draft = ok("mail_cancel_outbox", Json{{"outbox_id", id}}.dump())["restored_draft"];
  // Without an origin the draft gets a generated id of UUID length, under the account of the item.
  EXPECT_EQ(draft["id"].get<std::string>().size(), 36u);
  EXPECT_EQ(draft["account_id"], "acc-1");
  const auto sent = events();
  ASSERT_EQ(sent.size(), 2u);
  // The outbox event comes first and the folder event second. The count is 0 because the cancelled
  // item was the only one.
  EXPECT_EQ(sent[0],
            (std::pair<std::string, Json>{"mail:outbox-updated", {{"item", nullptr}, {"pending_count", 0}}}));
  EXPECT_EQ(sent[1].first, "mail:folder-counts");
  EXPECT_FALSE(sender_woken());
}

TEST_F(OutboxCommands, CancelRefusalsNameWhyAndChangeNothing) {
  const std::string twice = queue("pending");
  // The first cancel succeeds and leaves one draft, which is why the final draft count is 1 and
  // not 0. Cancelling the same item again is the first case in the table.
  ok("mail_cancel_outbox", Json{{"outbox_id", twice}}.dump());
  // Taken after that successful cancel, so only events from the refusals could change it.
  const std::int64_t events_before = static_cast<std::int64_t>(app_->events().size());

  // An item cancelled by the command and one set to cancelled directly get the same text. Sending
  // and sent share another one, and an unknown id has its own.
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
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM outbox WHERE status = 'sending'"), 1);
  EXPECT_EQ(static_cast<std::int64_t>(app_->events().size()), events_before);
}

TEST_F(OutboxCommands, StoreFailuresAreRetryableOnlyForTheList) {
  // Queued before the poisoning, because enqueueing needs the same database lock.
  const std::string id = queue("failed");
  poison(db_);
  const std::string text(kPoisonedMailDbText);
  EXPECT_EQ(failure("mail_list_outbox", "{}"), command_error("INTERNAL", text, true));
  // Retry and cancel report the failed lock with the validation code and as not retryable. The
  // list reports the same text as an internal, retryable error.
  EXPECT_EQ(failure("mail_retry_outbox", Json{{"outbox_id", id}}.dump()),
            command_error("VALIDATION", text, false));
  EXPECT_EQ(failure("mail_cancel_outbox", Json{{"outbox_id", id}}.dump()),
            command_error("VALIDATION", text, false));
  EXPECT_TRUE(app_->events().empty());
  EXPECT_FALSE(sender_woken());
}

TEST_F(OutboxCommands, InDemoModeOnlyTheDemoOutboxIsSeen) {
  const std::string main_item = queue("failed");
  const MailDb demo = enter_demo();
  ASSERT_TRUE(insert_account(demo, new_account("demo-acc", "demo@x.ch")));
  const std::string demo_retry = queue(demo, "failed", 100, message("demo-acc"));
  const std::string demo_cancel = queue(demo, "pending", 200, message("demo-acc"));

  const Json list = ok("mail_list_outbox", "{}");
  ASSERT_EQ(list.size(), 2u);
  // The pending item was created at 200 and the failed one at 100, so it comes first. The main
  // database's item does not appear.
  EXPECT_EQ(list[0]["id"], demo_cancel);
  // An item that exists only in the main database counts as unknown here, and each command uses
  // its own wording for that.
  EXPECT_EQ(failure("mail_retry_outbox", Json{{"outbox_id", main_item}}.dump())["message_fr"], kNotRetryable);
  EXPECT_EQ(failure("mail_cancel_outbox", Json{{"outbox_id", main_item}}.dump())["message_fr"], kUnknownItem);
  ok("mail_retry_outbox", Json{{"outbox_id", demo_retry}}.dump());
  ok("mail_cancel_outbox", Json{{"outbox_id", demo_cancel}}.dump());

  const auto demo_item = get_outbox_item(demo, demo_retry);
  // The first test covers the read itself, the second whether the item was found.
  ASSERT_TRUE(demo_item && *demo_item);
  EXPECT_EQ((*demo_item)->status, "pending");
  EXPECT_EQ(status_of(main_item), "failed");
  // The cancel above restored a draft, but in the demo database, so the main one must still have
  // none.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
}

}  // namespace
}  // namespace zx::mail
