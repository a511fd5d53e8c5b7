// The outbox sender's passes without a network peer: failures found before any connection, the retry
// schedule, the claim order and demo mode.
#include "mail/outbox/outbox_sender.hpp"

#include <gtest/gtest.h>

#include "core/clock.hpp"
#include "support/outbox_sender_fixture.hpp"

namespace zx::mail {
namespace {

class OutboxSenderTest : public test::OutboxSenderFixture {};

TEST_F(OutboxSenderTest, EmptyOutboxPassDoesNothingAndEmitsNothing) {
  add_account("acc-1", "me@zerbanix.ch");
  EXPECT_EQ(sender().run_pass(), 0u);
  EXPECT_TRUE(app_->events().empty());
}

TEST_F(OutboxSenderTest, FailuresBeforeTheConnectionArePermanent) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "pw");
  struct Case {
    const char* name;
    // Run after the reset of smtp_host and before queueing; empty means the case needs no change
    // to the account.
    std::string arrange_sql;
    Queued message;
    std::string error;
  };
  Queued bad_recipient;
  bad_recipient.to = {{"", "not-an-address"}};
  const std::vector<Case> cases = {
      {"envelope", "", bad_recipient, "Adresse destinataire invalide : not-an-address"},
      {"transport", "UPDATE accounts SET smtp_host = '  '", {}, "Serveur ou port SMTP invalide."},
  };
  for (const Case& c : cases) {
    // The host set by an earlier case stays in the database, so each round starts from a usable
    // one and only the fault under test remains.
    exec("UPDATE accounts SET smtp_host = 'smtp.example.org'");
    if (!c.arrange_sql.empty()) exec(c.arrange_sql);
    const auto queued = queue("acc-1", c.message);
    // One claim per round also shows that the message failed in the previous round is not picked
    // up again.
    ASSERT_EQ(sender().run_pass(), 1u) << c.name;
    const auto after = item(queued.id);
    EXPECT_EQ(after.status, "failed") << c.name;
    EXPECT_EQ(after.attempts, 1) << c.name;
    // An unchanged retry time shows that a permanent failure does not enter the retry schedule.
    EXPECT_EQ(after.next_retry_at, queued.next_retry_at) << c.name;
    EXPECT_EQ(after.last_error_fr, c.error) << c.name;
  }
}

TEST_F(OutboxSenderTest, MissingRawMessageIsPermanent) {
  add_account("acc-1", "me@zerbanix.ch");
  const auto queued = queue("acc-1");
  // No password is saved in this test, so getting the content error rather than the credential one
  // also shows that the raw message is looked up first.
  exec("UPDATE outbox SET raw_rfc5322_relpath = 'ab/" + std::string(64, 'a') + "'");
  sender().run_pass();
  EXPECT_EQ(item(queued.id).status, "failed");
  EXPECT_EQ(item(queued.id).last_error_fr, "Contenu local du message introuvable dans le cache.");
}

TEST_F(OutboxSenderTest, MissingCredentialIsRetriedOnTheScheduleUntilTheFifthFailure) {
  add_account("acc-1", "me@zerbanix.ch");
  const auto queued = queue("acc-1");
  // Delay in seconds after the first, second, third and fourth failure; the fifth has none and
  // ends the retries.
  for (const std::int64_t delay : {15, 60, 300, 900}) {
    // The sender reads the clock somewhere inside the pass, so the retry time is bracketed by
    // readings on both sides. With 1000 before, 1001 after and a delay of 15, anything from 1015
    // to 1016 is right.
    const std::int64_t before = core::now_unix();
    ASSERT_EQ(sender().run_pass(), 1u);
    const std::int64_t after_pass = core::now_unix();
    const auto after = item(queued.id);
    EXPECT_EQ(after.status, "pending");
    EXPECT_EQ(after.last_error_fr, "Aucun identifiant trouve dans le coffre pour ce compte. Reconnectez-le.");
    EXPECT_GE(after.next_retry_at, before + delay);
    EXPECT_LE(after.next_retry_at, after_pass + delay);
    EXPECT_EQ(sender().run_pass(), 0u) << "not due before its time";
    // Stands in for waiting out the delay, up to 900 seconds, so that the next round can claim the
    // item.
    make_all_due();
  }
  ASSERT_EQ(sender().run_pass(), 1u);
  EXPECT_EQ(item(queued.id).status, "failed");
  EXPECT_EQ(item(queued.id).attempts, 5);
  EXPECT_EQ(sender().run_pass(), 0u);
}

TEST_F(OutboxSenderTest, DueItemsGoInOneWaitlessPassEarliestDueThenOldest) {
  add_account("acc-1", "me@zerbanix.ch");
  const auto first = queue("acc-1");
  const auto second = queue("acc-1");
  const auto third = queue("acc-1");
  // All three times lie far in the past, so every item is due. Creation time alone would give
  // second, third, first; the due time puts first ahead, and creation time only settles the tie at
  // 20.
  exec("UPDATE outbox SET next_retry_at = 10, created_at = 3 WHERE id = '" + first.id + "'");
  exec("UPDATE outbox SET next_retry_at = 20, created_at = 1 WHERE id = '" + second.id + "'");
  exec("UPDATE outbox SET next_retry_at = 20, created_at = 2 WHERE id = '" + third.id + "'");
  ASSERT_EQ(sender().run_pass(), 3u);

  // Each claim is announced with the item in state "sending", then its recorded failure.
  std::vector<std::string> claimed;
  for (const auto& event : app_->events()) {
    ASSERT_EQ(event.name, "mail:outbox-updated");
    const auto payload = nlohmann::json::parse(event.payload_json);
    if (payload["item"]["status"] == "sending") claimed.push_back(payload["item"]["id"]);
  }
  EXPECT_EQ(claimed, (std::vector<std::string>{first.id, second.id, third.id}));
  // Three items with two events each; no password is saved, so each claim ends in a failure.
  EXPECT_EQ(app_->events().size(), 6u);
}

TEST_F(OutboxSenderTest, DemoModeCompletesLocallyWithACopyInTheSentFolder) {
  add_account("acc-1", "me@zerbanix.ch");
  add_account("acc-2", "other@zerbanix.ch");
  exec("DELETE FROM folders WHERE account_id = 'acc-2' AND special_use = 'sent'");
  state_->replace_demo_db(db_);  // demo mode on, over the fixture's database

  Queued message;
  message.to = {{"Ann", "ann@x.ch"}};
  message.cc = {{"Carl", "carl@x.ch"}};
  message.draft_id = add_draft("acc-1");
  message.body_text = std::string(200, 'e');
  // This item and its twin carry the same draft id, and both must end as sent although there is
  // only one draft between them.
  const auto with_draft = queue("acc-1", message);
  const auto twin = queue("acc-1", message);
  const auto no_sent_folder = queue("acc-2");
  const std::int64_t before = core::now_unix();
  ASSERT_EQ(sender().run_pass(), 3u);

  for (const auto& id : {with_draft.id, twin.id, no_sent_folder.id}) {
    EXPECT_EQ(item(id).status, "sent");
    // The flag is set for acc-2 as well, which gets no copy, so in demo mode it does not prove
    // that a copy exists.
    EXPECT_TRUE(item(id).appended_to_sent);
  }
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
  EXPECT_EQ(scalar("SELECT send_count FROM contacts WHERE email = 'ann@x.ch'"), 3);  // To of all three
  // The Cc address was on two of the messages, yet sending creates no contact for it.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email = 'carl@x.ch'"), 0);

  const std::string sent = folder_id("acc-1", "sent");
  // Two copies filed within the same second keep apart.
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages WHERE folder_id = '" + sent + "' AND uid_validity = 1"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM messages"), 2) << "acc-2 has no sent folder, so no copy";
  // The smaller of the two UIDs is compared, so the bound holds for both copies. It is the low 31
  // bits of the Unix time taken before the pass; a time such as 1700000000 is below 2^31 and stays
  // as it is.
  const std::int64_t uid = scalar("SELECT MIN(imap_uid) FROM messages");
  EXPECT_GE(uid, before & 0x7FFFFFFF);
  EXPECT_EQ(scalar_text("SELECT raw_eml_relpath FROM messages LIMIT 1"), with_draft.raw_rfc5322_relpath);
  EXPECT_EQ(scalar_text("SELECT from_email FROM messages LIMIT 1"), "me@zerbanix.ch");
  // The body has 200 characters, so this shows the snippet being cut.
  EXPECT_EQ(scalar("SELECT length(snippet) FROM messages LIMIT 1"), 160);

  const std::vector<std::string> per_item = {"mail:outbox-updated", "mail:outbox-updated",
                                             "mail:folder-counts"};
  std::vector<std::string> expected;
  // The three events of one item come together before those of the next, and the item without a
  // sent folder raises the same three.
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), per_item.begin(), per_item.end());
  EXPECT_EQ(event_names(), expected);
}

}  // namespace
}  // namespace zx::mail
