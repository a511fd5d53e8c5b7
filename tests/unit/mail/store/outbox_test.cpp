/*
 * Drives a queue of outgoing mail through its life, with the current time passed in by the caller.
 * An item waits out its undo delay or is pending at once, a claim turns one due item into
 * "sending", and the sender then reports it sent, failed or stopped. Cancelling gives the message
 * back as a draft, but only before the claim. At a start, two recovery calls deal with what a dead
 * process left behind: sends still under way, and sent messages whose copy had not been filed.
 */
#include "mail/store/outbox.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mail/store/drafts.hpp"
#include "mail/store/sent_copies_missing.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "support/mail_db_fixture.hpp"

namespace zx::mail {
namespace {

// Base for the times handed to the queue; offsets from it stand for seconds going by, so no test
// has to wait.
constexpr std::int64_t T = 1'800'000'000;

class OutboxQueue : public test::MailDbFixture {
 protected:
  // The account must be there first, since an item for an unknown account is refused by a foreign
  // key.
  void SetUp() override { add_account("a1", "a@x"); }

  // The subject doubles as the item's label: claims are checked by it, and the message id is built
  // from it.
  OutboxMessage message(std::string subject, std::optional<std::string> draft_id = std::nullopt) {
    OutboxMessage m;
    m.account_id = "a1";
    m.draft_id = std::move(draft_id);
    // Has to come before the subject is moved into the message below, or the id would be built
    // from a moved-from string.
    m.message_id_hdr = "<" + subject + "@zerbanix>";
    m.to = {{"Anne", "anne@example.org"}};
    m.cc = {{"", "cc@example.org"}};
    m.subject = std::move(subject);
    m.body_text = "Bonjour";
    m.in_reply_to = "<parent@x>";
    m.references = {"<parent@x>"};
    m.raw_rfc5322_relpath = "ab/ab";
    return m;
  }
  std::string enqueue(std::string subject, std::uint32_t delay, std::int64_t at) {
    auto item = enqueue_outbox(db_, message(std::move(subject)), delay, at);
    // ASSERT_TRUE cannot be used in a function that returns a value, hence the fallback to an
    // empty id. The text after << is evaluated only on failure, so error() is not called on a
    // success.
    EXPECT_TRUE(item) << item.error();
    return item ? item->id : "";
  }
  // Subject of the claimed item, or "-" when nothing is due.
  std::string claim(std::int64_t at) {
    auto item = claim_due_outbox(db_, at);
    EXPECT_TRUE(item) << item.error();
    // The result has two layers: the call may fail, or succeed with no item due. Both read as "-",
    // but a failure has already been recorded by the check above.
    return item && *item ? (*item)->subject : "-";
  }
  OutboxItemDto item(const std::string& id) {
    // An unknown id gives a default item, so the caller's comparisons fail on its fields instead
    // of on an empty optional.
    return get_outbox_item(db_, id).value().value_or(OutboxItemDto{});
  }
};

TEST_F(OutboxQueue, UndoWaitThenDueThenClaimedOnce) {
  const auto a = enqueue("A", 5, T);
  EXPECT_EQ(item(a).status, "undo_wait");
  EXPECT_EQ(item(a).next_retry_at, T + 5);
  const auto b = enqueue("B", 0, T + 1);
  EXPECT_EQ(item(b).status, "pending");
  // With no delay there is no undo phase: the item is due from the moment it is created.
  EXPECT_EQ(item(b).next_retry_at, item(b).created_at);

  struct Step {
    std::int64_t at;
    std::string claimed;
  };
  // B is due at T + 1. A is due at T + 5 exactly, so it is refused at T + 4 and taken at T + 5. By
  // T + 6 both are being sent and nothing is left to claim.
  const Step steps[] = {{T + 1, "B"}, {T + 4, "-"}, {T + 5, "A"}, {T + 6, "-"}};
  for (const auto& s : steps) EXPECT_EQ(claim(s.at), s.claimed) << s.at;
  EXPECT_EQ(item(a).status, "sending");
  EXPECT_EQ(item(a).updated_at, T + 5);
}

TEST_F(OutboxQueue, ClaimPromotesEveryDueUndoItemButTakesOne) {
  const auto a = enqueue("A", 5, T);
  const auto b = enqueue("B", 4, T);
  const auto c = enqueue("C", 30, T);
  // B is due at T + 4 and A at T + 5, so a claim at T + 1 must neither take nor promote them.
  EXPECT_EQ(claim(T + 1), "-");
  EXPECT_EQ(item(a).status, "undo_wait");
  // Both are due by now; B goes first because its time came one second earlier, although A was
  // queued before it.
  EXPECT_EQ(claim(T + 5), "B");
  EXPECT_EQ(item(a).status, "pending");  // promoted in the same transaction, left for the next claim
  EXPECT_EQ(item(a).updated_at, T + 5);
  // Due only at T + 30, so the promotion passes it by.
  EXPECT_EQ(item(c).status, "undo_wait");
  (void)b;
}

TEST_F(OutboxQueue, ClaimOrderIsNextRetryThenCreation) {
  const auto late = enqueue("late", 0, T + 2);
  const auto first_created = enqueue("first", 0, T);
  const auto second_created = enqueue("second", 0, T + 1);
  // Without a delay the due time equals the creation time, and the two sort keys would always
  // agree. These updates part them: "first" and "second" tie at T + 3 and fall back on creation
  // order, while "late", created last, is due at T + 2.
  exec(fmt::format("UPDATE outbox SET next_retry_at = {} WHERE subject IN ('first', 'second')", T + 3));
  exec(fmt::format("UPDATE outbox SET next_retry_at = {} WHERE subject = 'late'", T + 2));
  const std::string expected[] = {"late", "first", "second", "-"};
  for (const auto& want : expected) EXPECT_EQ(claim(T + 10), want);
  (void)late, (void)first_created, (void)second_created;
}

TEST_F(OutboxQueue, FiveTransientFailuresThenFailed) {
  const auto id = enqueue("A", 0, T);
  struct Row {
    std::int64_t delay;
    std::string status;
  };
  // The delay asked for after each failure in turn, and the status that failure leaves.
  const Row rows[] = {{15, "pending"}, {60, "pending"}, {300, "pending"}, {900, "pending"}, {1800, "failed"}};
  std::int64_t now = T;
  for (std::int64_t n = 0; n < 5; ++n) {
    ASSERT_EQ(claim(now), "A") << n;
    const auto claimed = item(id);
    // Taken from the attempts before this failure is counted: 0 gives 15 seconds, 1 gives 60, and
    // 4 gives 1800.
    const std::int64_t delay = outbox_retry_delay_secs(claimed.attempts);
    EXPECT_EQ(delay, rows[n].delay);
    // The caller works out the next time and passes it in. The failures fall at T, T + 15, T + 75,
    // T + 375 and T + 1275; the fifth ends the retries, yet still stores its time, T + 3075.
    const auto after = record_send_failure(db_, id, false, now + delay, "Envoi differe : 421", now);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->status, rows[n].status);
    EXPECT_EQ(after->attempts, n + 1);
    EXPECT_EQ(after->next_retry_at, now + delay);
    EXPECT_EQ(after->last_error_fr, "Envoi differe : 421");
    // After the fifth failure the item is no longer waiting for a time; the claim below the loop
    // covers that case.
    if (n < 4) {
      EXPECT_EQ(claim(now + delay - 1), "-");  // not due before its time
    }
    now += delay;
  }
  EXPECT_EQ(claim(now + 100000), "-");  // failed items are never claimed
}

TEST_F(OutboxQueue, PermanentFailureKeepsItsDueTime) {
  const auto id = enqueue("A", 0, T);
  ASSERT_EQ(claim(T), "A");
  // The time offered, T + 999, is ignored for a permanent failure. The attempt is still counted,
  // and this one failure is enough to end in "failed".
  const auto after = record_send_failure(db_, id, true, T + 999, "Envoi refuse definitivement", T + 1);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, "failed");
  EXPECT_EQ(after->attempts, 1);
  EXPECT_EQ(after->next_retry_at, T);
  const auto missing = record_send_failure(db_, "nothing", true, T, "x", T);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Element Outbox introuvable");
}

TEST_F(OutboxQueue, RetryByStatus) {
  struct Case {
    std::string status;
    bool accepted;
  };
  const Case cases[] = {{"failed", true},   {"pending", true}, {"undo_wait", true},
                        {"sending", false}, {"sent", false},   {"cancelled", false}};
  for (const auto& c : cases) {
    const auto id = enqueue(c.status, 30, T);
    // Forces each status directly, with attempts and an error in place so that a retry has
    // something to reset.
    exec(fmt::format("UPDATE outbox SET status = '{}', attempts = 3, last_error_fr = 'x' WHERE id = '{}'",
                     c.status, id));
    const auto retried = retry_outbox_item(db_, id, T + 1);
    // An item being sent must be refused: set back to pending, it could be claimed a second time
    // while the first send goes on.
    ASSERT_EQ(retried.has_value(), c.accepted) << c.status;
    if (c.accepted) {
      const auto after = item(id);
      EXPECT_EQ(after.status, "pending");
      EXPECT_EQ(after.attempts, 0);
      EXPECT_EQ(after.next_retry_at, T + 1);  // an undo delay is cut short
      EXPECT_EQ(after.last_error_fr, std::nullopt);
    } else {
      EXPECT_EQ(retried.error(), "Message non relancable dans la file d'envoi.");
    }
  }
  EXPECT_FALSE(retry_outbox_item(db_, "nothing", T));
}

TEST_F(OutboxQueue, CancelRestoresTheDraftBeforeTheClaimOnly) {
  // Queued from an existing draft id, so that cancelling can bring the draft back under that same
  // id.
  const auto a = enqueue_outbox(db_, message("A", "d-a"), 5, T).value().id;
  const auto b = enqueue("B", 5, T);

  const auto draft = cancel_outbox_item(db_, a, T + 1);
  ASSERT_TRUE(draft) << draft.error();
  EXPECT_EQ(draft->id, "d-a");
  // The draft comes back as a new composition with no message replied to, although the queued
  // message carries an In-Reply-To header.
  EXPECT_EQ(draft->compose_mode, "new");
  EXPECT_EQ(draft->subject, "A");
  EXPECT_EQ(draft->to, message("A").to);
  EXPECT_EQ(draft->cc, message("A").cc);
  EXPECT_EQ(draft->reply_to_message_id, std::nullopt);
  EXPECT_EQ(draft->signature_id, std::nullopt);
  EXPECT_EQ(item(a).status, "cancelled");
  EXPECT_EQ(scalar("SELECT count(*) FROM drafts WHERE id = 'd-a'"), 1);
  // An item already cancelled gets a different text from one being sent or already sent, and no
  // second draft.
  EXPECT_EQ(cancel_outbox_item(db_, a, T + 2).error(), "Impossible d'annuler cet envoi (deja transmis).");

  ASSERT_EQ(claim(T + 5), "B");
  EXPECT_EQ(cancel_outbox_item(db_, b, T + 6).error(),
            "Trop tard : ce message est deja en cours d'envoi ou envoye.");
  ASSERT_TRUE(mark_outbox_sent(db_, b, true, T + 7));
  EXPECT_EQ(cancel_outbox_item(db_, b, T + 8).error(),
            "Trop tard : ce message est deja en cours d'envoi ou envoye.");
  EXPECT_EQ(cancel_outbox_item(db_, "nothing", T).error(), "Envoi introuvable dans la boite d'envoi.");
  // The refused cancellations of B made no draft; the only one is A's.
  EXPECT_EQ(scalar("SELECT count(*) FROM drafts"), 1);
}

TEST_F(OutboxQueue, CancelWithoutDraftMakesOneAndFailsAsAWhole) {
  const auto a = enqueue("A", 0, T);
  const auto draft = cancel_outbox_item(db_, a, T);
  ASSERT_TRUE(draft);
  // The item had no draft id, so one is made, as long as a UUID in text form.
  EXPECT_EQ(draft->id.size(), 36u);

  const auto b = enqueue("B", 0, T);
  // Makes every later draft insert fail. It is created after A's draft went in, so only B's
  // cancellation meets it.
  exec("CREATE TRIGGER full BEFORE INSERT ON drafts BEGIN SELECT RAISE(ABORT, 'disque plein'); END");
  const auto failed = cancel_outbox_item(db_, b, T);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disque plein");
  EXPECT_EQ(item(b).status, "pending");  // not cancelled without its draft
}

TEST_F(OutboxQueue, MarkSentClearsTheErrorAndStampsOneTime) {
  const auto id = enqueue("A", 0, T);
  ASSERT_EQ(claim(T), "A");
  ASSERT_TRUE(record_send_failure(db_, id, false, T + 15, "x", T));
  // The failure put the item back to pending, so marking it sent does not require the "sending"
  // status.
  ASSERT_TRUE(mark_outbox_sent(db_, id, false, T + 20));
  const auto sent = item(id);
  EXPECT_EQ(sent.status, "sent");
  EXPECT_FALSE(sent.appended_to_sent);
  EXPECT_EQ(sent.sent_at, T + 20);
  EXPECT_EQ(sent.updated_at, T + 20);
  EXPECT_EQ(sent.last_error_fr, std::nullopt);
  // An unknown id is no error here, unlike in record_send_failure.
  EXPECT_TRUE(mark_outbox_sent(db_, "nothing", true, T));
}

// At a start, a sent item whose copy was on its way when the last process ended (killed) is told
// why, whatever held the rest of the account meanwhile (the player's failed try, credentials refused);
// a copy whose try ended while the process lived, whoever tried it, is held, and its item listed with its
// own reason, or kept off the list once the user took it off.
TEST_F(OutboxQueue, ACopyLeftOnItsWayListsItsSentItemAtTheNextStart) {
  // What befell the copy before the end of the process.
  enum class Then {
    Nothing,
    PlayerHeld,
    SignInRefused,
    SenderTold,
    Dismissed,
    TriedByAReplay,
    TriedAfterDismissal
  };
  struct Case {
    const char* name;
    Then then;
    // Empty when the item must carry no reason and stay off the list.
    std::optional<std::string> reason_at_start;
  };
  const std::string left = "arretee en route";
  const Case cases[] = {
      {"on its way", Then::Nothing, left},
      {"on its way, the folders' changes held by the player", Then::PlayerHeld, left},
      {"on its way while the credentials stand refused", Then::SignInRefused, left},
      {"tried by the sender, told why", Then::SenderTold, "delai depasse"},
      {"tried, taken off the list", Then::Dismissed, std::nullopt},
      {"tried by a sign-in's replay", Then::TriedByAReplay, "APPEND coupe"},
      {"tried by a replay after it was taken off the list", Then::TriedAfterDismissal, std::nullopt},
  };
  // Runs parallel to cases, so the same index finds the item and what is expected of it.
  std::vector<std::string> ids;
  for (const Case& c : cases) {
    // All cases share one account, so its status is set again for each before its copy is queued.
    exec(fmt::format("UPDATE accounts SET sync_status = '{}'",
                     c.then == Then::SignInRefused ? "reauth_required" : "connected"));
    const auto id = ids.emplace_back(enqueue(c.name, 0, T));
    // The items of earlier cases are already marked sent, so the claim can only take the one just
    // queued.
    ASSERT_EQ(claim(T), c.name);
    // Marks the item sent and records its copy as a waiting server change, whose number lets the
    // test hold that one change alone.
    const auto seq = mark_outbox_sent_copy_waiting(db_, id, "a1");
    ASSERT_TRUE(seq) << c.name;
    EXPECT_EQ(item(id).status, "sent") << c.name;
    EXPECT_EQ(server_change_waits(db_, *seq), true) << c.name;
    switch (c.then) {
      case Then::PlayerHeld:
        // Acts on the whole account, so it reaches the first case's copy too. Both must still
        // count as on their way at the next start.
        ASSERT_TRUE(hold_waiting_server_changes(db_, "a1"));
        break;
      case Then::SenderTold:
        // The reason is stored before the change is held, and the start must leave that reason in
        // place.
        ASSERT_TRUE(note_sent_copy_missing(db_, id, "delai depasse"));
        ASSERT_TRUE(hold_waiting_server_change(db_, *seq));
        break;
      case Then::TriedAfterDismissal:
        // Holding the copy without giving a reason stands for an item the user took off the list.
        // The later note then answers false and adds no reason.
        ASSERT_TRUE(hold_waiting_server_change(db_, *seq));
        EXPECT_EQ(note_sent_copy_unfiled(db_, id, "APPEND coupe"), false) << c.name;
        break;
      case Then::Dismissed:
        ASSERT_TRUE(hold_waiting_server_change(db_, *seq));
        break;
      case Then::TriedByAReplay:
        // The copy is still waiting here, so the note is taken. It also ends the wait, since the
        // start neither counts this copy nor replaces its reason.
        EXPECT_EQ(note_sent_copy_unfiled(db_, id, "APPEND coupe"), true) << c.name;
        break;
      default:
        break;
    }
  }
  // Only the first three cases were still on their way; the other four had been tried or
  // dismissed.
  EXPECT_EQ(note_sent_copies_left_on_their_way(db_, left), 3);
  auto listed = list_sent_copies_missing(db_);
  ASSERT_TRUE(listed);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(item(ids[i]).last_error_fr, cases[i].reason_at_start) << cases[i].name;
    EXPECT_EQ(std::ranges::count(*listed, ids[i], &OutboxItemDto::id), cases[i].reason_at_start ? 1 : 0)
        << cases[i].name;
  }
}

// A send cut off once its message's end was going out may have delivered it: failed when found at
// start, for the user to decide. One cut off before took nothing to the server: queued again, due as before.
TEST_F(OutboxQueue, StartUpRecoveryFailsOnlySendsWhoseEndWentOut) {
  const auto ended = enqueue("A", 0, T);
  const auto cut_early = enqueue("B", 0, T + 1);
  const auto waiting = enqueue("C", 0, T + 2);
  ASSERT_EQ(claim(T + 2), "A");
  // Noted for A alone, and this is what parts it from B at recovery.
  ASSERT_TRUE(note_outbox_message_ending(db_, ended));
  // The note is the sender's own: while the send goes on, the item reads as being sent.
  EXPECT_EQ(item(ended).status, "sending");
  EXPECT_EQ(item(ended).last_error_fr, std::nullopt);
  EXPECT_EQ(list_outbox(db_).value().back().last_error_fr, std::nullopt);
  ASSERT_EQ(claim(T + 2), "B");
  // Counts the failed A and the requeued B; C was never claimed, so it is not touched.
  EXPECT_EQ(recover_interrupted_sends(db_, T + 50).value(), 2);
  EXPECT_EQ(item(ended).status, "failed");
  EXPECT_EQ(item(ended).last_error_fr, std::string(kInterruptedSendText));
  EXPECT_EQ(item(cut_early).status, "pending");
  EXPECT_EQ(item(cut_early).next_retry_at, T + 1);
  EXPECT_EQ(item(cut_early).last_error_fr, std::nullopt);
  EXPECT_EQ(item(waiting).status, "pending");
  // B and C keep their due times, T + 1 and T + 2, and so their order. A has failed and stays out
  // until it is retried.
  EXPECT_EQ(claim(T + 100), "B");
  EXPECT_EQ(claim(T + 100), "C");
  EXPECT_EQ(claim(T + 100), "-");
  EXPECT_TRUE(retry_outbox_item(db_, ended, T + 101));            // the user decides
  EXPECT_EQ(recover_interrupted_sends(db_, T + 102).value(), 2);  // B and C were left sending
  // The retry made A due at T + 101, which puts it behind B and C although it was created first.
  EXPECT_EQ(claim(T + 103), "B");
  EXPECT_EQ(claim(T + 103), "C");
  EXPECT_EQ(claim(T + 103), "A");

  // A stop before the end: back in the queue, due as before, its attempts kept.
  ASSERT_TRUE(record_send_failure(db_, ended, false, T + 110, "Envoi differe : x", T + 104));
  ASSERT_EQ(claim(T + 110), "A");
  ASSERT_TRUE(note_outbox_message_ending(db_, ended));
  ASSERT_TRUE(requeue_stopped_send(db_, ended));
  EXPECT_EQ(item(ended).status, "pending");
  // The one attempt and the due time both come from record_send_failure; neither the claim nor the
  // requeue changes them.
  EXPECT_EQ(item(ended).attempts, 1);
  EXPECT_EQ(item(ended).next_retry_at, T + 110);
  EXPECT_EQ(item(ended).last_error_fr, std::nullopt);

  // Left by an earlier build, whose note was worded otherwise: the message may have gone all the same.
  exec(
      fmt::format("UPDATE outbox SET status = 'sending', last_error_fr = 'Statut d''envoi inconnu : "
                  "l''application s''est arretee pendant l''envoi. Relancez ou annulez ce message.' "
                  "WHERE id = '{}'",
                  ended));
  // Recovery must fail this item too, and put the current text in place of the old wording.
  ASSERT_TRUE(recover_interrupted_sends(db_, T + 120));
  EXPECT_EQ(item(ended).status, "failed");
  EXPECT_EQ(item(ended).last_error_fr, std::string(kInterruptedSendText));
}

TEST_F(OutboxQueue, ListShowsOpenItemsNewestFirstAndToleratesBadJson) {
  const auto a = enqueue("A", 0, T);
  const auto b = enqueue("B", 5, T + 1);
  const auto c = enqueue("C", 0, T + 2);
  const auto d = enqueue("D", 0, T + 3);
  ASSERT_TRUE(mark_outbox_sent(db_, c, true, T + 4));
  ASSERT_TRUE(cancel_outbox_item(db_, d, T + 4));
  // fmt turns the doubled brace into a single one, so both columns hold text that is not valid
  // JSON.
  exec(fmt::format(
      "UPDATE outbox SET attachments_json = 'pas du json', references_json = '{{' WHERE id = '{}'", a));
  const auto list = list_outbox(db_);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // B was created one second after A, so it comes first. C was sent and D cancelled, which takes
  // both off the list.
  EXPECT_EQ((*list)[0].id, b);
  EXPECT_EQ((*list)[1].id, a);
  // A column that cannot be parsed reads as an empty list, without failing the call or spoiling
  // the recipients next to it.
  EXPECT_TRUE((*list)[1].attachments.empty());
  EXPECT_TRUE((*list)[1].references.empty());
  EXPECT_EQ((*list)[1].to, message("A").to);
}

TEST_F(OutboxQueue, EnqueueRefusesUnknownAccount) {
  auto m = message("A");
  m.account_id = "nobody";
  const auto item = enqueue_outbox(db_, m, 0, T);
  ASSERT_FALSE(item);
  // The database's own message reaches the caller unchanged.
  EXPECT_EQ(item.error(), "FOREIGN KEY constraint failed");
}

}  // namespace
}  // namespace zx::mail
