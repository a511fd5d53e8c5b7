// The outbox sender against a real SMTP server (aiosmtpd, test CA) and scripted faults.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "mail/engine/dispatcher.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/store/outbox.hpp"
#include "support/command_call.hpp"
#include "support/full_disk.hpp"
#include "support/outbox_sender_fixture.hpp"
#include "support/peer_connection.hpp"
#include "support/smtp_test_server.hpp"
#include "support/test_ca.hpp"

namespace zx::mail {
namespace {

using test::SmtpTestPeer;

class OutboxSenderPeerTest : public test::OutboxSenderFixture {
 protected:
  OutboxSenderPeerTest() : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())) {}

  void start_peer(std::chrono::milliseconds data_reply_delay = {}) {
    peer_ = std::make_unique<SmtpTestPeer>(SmtpTestPeer::Mode::StartTls, certs_, dir_.path(),
                                           "me@zerbanix.ch", "s3cret", "unused", data_reply_delay);
    point_account_at(peer_->port(), "starttls");
  }
  void point_account_at(std::uint16_t port, std::string_view security) {
    exec(fmt::format("UPDATE accounts SET smtp_host = 'localhost', smtp_port = {}, smtp_security = '{}'",
                     port, security));
  }
  OutboxSenderOptions options(SentCopier copier = {}) {
    OutboxSenderOptions options;
    options.copy_to_sent = std::move(copier);
    options.smtp.ca_file = certs_.ca_file.string();
    return options;
  }

  test::TestCertificates certs_;
  std::unique_ptr<SmtpTestPeer> peer_;
};

TEST_F(OutboxSenderPeerTest, SendsTheStoredBytesToToCcAndBccAndCompletesTheItem) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  exec("UPDATE accounts SET is_enabled = 0");  // the sender does not look at it
  start_peer();
  Queued message;
  message.to = {{"Ann", "ann@x.ch"}};
  message.cc = {{"Carl", "carl@x.ch"}};
  message.bcc = {{"", "hidden@y.ch"}};
  message.draft_id = add_draft("acc-1");
  const auto queued = queue("acc-1", message);

  ASSERT_EQ(sender(options()).run_pass(), 1u);
  const auto mails = peer_->received();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].mail_from, "me@zerbanix.ch");
  EXPECT_EQ(mails[0].rcpt_tos, (std::vector<std::string>{"ann@x.ch", "carl@x.ch", "hidden@y.ch"}));
  EXPECT_EQ(mails[0].data, test::kOutgoingMessage);

  const auto sent = item(queued.id);
  EXPECT_EQ(sent.status, "sent");
  EXPECT_FALSE(sent.appended_to_sent);  // no copier: the server holds no copy
  EXPECT_FALSE(sent.last_error_fr);
  EXPECT_TRUE(sent.sent_at);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email IN ('ann@x.ch', 'carl@x.ch')"), 2);
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM contacts WHERE email = 'hidden@y.ch'"), 0);
  EXPECT_EQ(event_names(),
            (std::vector<std::string>{"mail:outbox-updated", "mail:outbox-updated", "mail:folder-counts"}));
  EXPECT_EQ(app_->events()[1].payload_json, R"({"item":null,"pending_count":0})");
}

// A copy the server does not take is told on the item, which stays sent, and on the account.
TEST_F(OutboxSenderPeerTest, SentCopyGoesToTheSentFolderUnlessTheServerFilesIt) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer();
  struct Case {
    const char* name;
    std::string arrange_sql;
    const char* refusal;                 // the copier's answer; none: copied
    std::vector<std::string> mailboxes;  // the copier's calls
    bool appended;
  };
  const std::vector<Case> cases = {
      {"sent folder",
       "UPDATE folders SET remote_name = 'INBOX.Envoyes' WHERE special_use = 'sent'",
       nullptr,
       {"INBOX.Envoyes"},
       true},
      {"no sent folder", "DELETE FROM folders WHERE special_use = 'sent'", nullptr, {"Sent"}, true},
      {"append fails", "", "APPEND Sent : refus", {"Sent"}, false},
      {"server files it", "UPDATE accounts SET auto_save_sent_by_server = 1", nullptr, {}, true},
  };
  for (const Case& c : cases) {
    if (!c.arrange_sql.empty()) exec(c.arrange_sql);
    exec("UPDATE accounts SET sync_status = 'connected', last_error_fr = NULL");
    std::vector<std::string> mailboxes;
    const SentCopier copier = [&](const SentCopyRequest& request) -> std::expected<void, SentCopyFailure> {
      mailboxes.emplace_back(request.mailbox);
      EXPECT_EQ(request.raw_message, test::kOutgoingMessage);
      if (c.refusal) return std::unexpected(SentCopyFailure{SentCopyFault::Refused, c.refusal});
      return {};
    };
    const auto queued = queue("acc-1");
    ASSERT_EQ(sender(options(copier)).run_pass(), 1u) << c.name;
    EXPECT_EQ(mailboxes, c.mailboxes) << c.name;
    EXPECT_EQ(item(queued.id).status, "sent") << c.name;
    EXPECT_EQ(item(queued.id).appended_to_sent, c.appended) << c.name;
    const std::optional<std::string> told =
        c.refusal ? std::optional(sent_copy_missing_text(c.refusal)) : std::nullopt;
    EXPECT_EQ(item(queued.id).last_error_fr, told) << c.name;
    EXPECT_EQ(scalar_text("SELECT sync_status FROM accounts"), told ? "error" : "connected") << c.name;
    EXPECT_EQ(scalar_text("SELECT last_error_fr FROM accounts"), told) << c.name;
  }
}

TEST_F(OutboxSenderPeerTest, SendFailuresAreClassified) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer();
  test::SmtpScriptServer silent(test::SmtpScriptServer::Behaviour::Silent);
  struct Case {
    const char* name;
    std::string recipient;
    std::uint16_t port;
    std::string status;
    std::string error_prefix;
  };
  const std::vector<Case> cases = {
      {"5xx refusal", "reject@x.ch", peer_->port(), "failed",
       "Envoi refuse definitivement par le serveur SMTP (5xx) : "},
      {"4xx refusal", "tempfail@x.ch", peer_->port(), "pending",
       "Envoi differe (reseau ou serveur temporairement indisponible) : "},
      {"no server", "ann@x.ch", test::closed_loopback_port(), "pending",
       "Envoi differe (reseau ou serveur temporairement indisponible) : "},
      {"time-out", "ann@x.ch", silent.port(), "pending",
       "Delai depasse lors de l'envoi SMTP (nouvelle tentative planifiee)."},
      // Answers to the end of the message: the server said it did not take it.
      {"4xx after the message", "tempdata@x.ch", peer_->port(), "pending",
       "Envoi differe (reseau ou serveur temporairement indisponible) : "},
      {"5xx after the message", "refusedata@x.ch", peer_->port(), "failed",
       "Envoi refuse definitivement par le serveur SMTP (5xx) : "},
  };
  auto fast = options();
  fast.smtp.timeout = std::chrono::milliseconds(1000);
  for (const Case& c : cases) {
    point_account_at(c.port, "starttls");
    Queued message;
    message.to = {{"", c.recipient}};
    const auto queued = queue("acc-1", message);
    ASSERT_EQ(sender(fast).run_pass(), 1u) << c.name;
    const auto after = item(queued.id);
    EXPECT_EQ(after.status, c.status) << c.name;
    EXPECT_EQ(after.attempts, 1) << c.name;
    ASSERT_TRUE(after.last_error_fr) << c.name;
    EXPECT_TRUE(after.last_error_fr->starts_with(c.error_prefix)) << c.name << ": " << *after.last_error_fr;
    EXPECT_EQ(after.next_retry_at > queued.next_retry_at, c.status == "pending") << c.name;
  }
  EXPECT_TRUE(peer_->received().empty());
}

// Every refusal keeps the server's own reply, code and text, in the item: at MAIL FROM (the sender's
// address holds the peer's cue), at RCPT TO, at DATA and at the end of the message.
TEST_F(OutboxSenderPeerTest, RefusalsKeepTheServersReplyAtEveryStage) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer();
  for (const std::string stage : {"mail", "rcpt", "data", "end"}) {
    for (const std::string code : {"451", "554"}) {
      SCOPED_TRACE(stage + " " + code);
      const std::string cue = fmt::format("refuse-{}-{}@x.ch", stage, code);
      exec(fmt::format("UPDATE accounts SET email = '{}'", stage == "mail" ? cue : "me@zerbanix.ch"));
      Queued message;
      message.to = {{"", stage == "mail" ? "ann@x.ch" : cue}};
      const auto queued = queue("acc-1", message);
      ASSERT_EQ(sender(options()).run_pass(), 1u);
      const auto after = item(queued.id);
      const std::string reply = fmt::format("{} {}.7.1 Refused at {} by policy", code, code[0], stage);
      const bool permanent = code == "554";
      EXPECT_EQ(after.status, permanent ? "failed" : "pending");
      EXPECT_EQ(after.last_error_fr,
                permanent ? "Envoi refuse definitivement par le serveur SMTP (5xx) : " + reply
                          : "Envoi differe (reseau ou serveur temporairement indisponible) : " + reply);
    }
  }
  Queued spam;
  spam.to = {{"", "refusespam@x.ch"}};
  const auto queued = queue("acc-1", spam);
  ASSERT_EQ(sender(options()).run_pass(), 1u);
  EXPECT_EQ(item(queued.id).last_error_fr,
            "Envoi refuse definitivement par le serveur SMTP (5xx) : 554 5.7.1 Message refused as spam 5.7.1 "
            "Ask the postmaster");
  EXPECT_TRUE(peer_->received().empty());
}

// The server takes the message and answers its end 3 s later, or never: waiting for that answer
// beyond the ordinary time limit, and never resending a message the server may hold, keep it from
// being delivered twice. Limits are scaled down: 1 s stands for the 20 s of every other wait.
TEST_F(OutboxSenderPeerTest, AMessageTheServerMayHaveTakenIsNeverSentTwice) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer(std::chrono::milliseconds(3000));
  struct Case {
    const char* name;
    std::string recipient;
    std::chrono::milliseconds data_end_timeout;
    std::string status;
    std::optional<std::string> error;
  };
  const std::vector<Case> cases = {
      {"late reply within the end-of-message limit", "slowreply@x.ch", std::chrono::milliseconds(10'000),
       "sent", std::nullopt},
      {"reply later than the end-of-message limit", "slowreply@x.ch", std::chrono::milliseconds(1000),
       "failed", std::string(kUnconfirmedSendText)},
      {"connection dropped before the reply", "dropreply@x.ch", std::chrono::milliseconds(10'000), "failed",
       std::string(kUnconfirmedSendText)},
  };
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    auto limits = options();
    limits.smtp.timeout = std::chrono::milliseconds(1000);
    limits.smtp.data_end_timeout = c.data_end_timeout;
    Queued message;
    message.to = {{"", c.recipient}};
    const auto queued = queue("acc-1", message);
    ASSERT_EQ(sender(limits).run_pass(), 1u) << c.name;
    EXPECT_EQ(peer_->received().size(), ++delivered) << c.name;
    const auto after = item(queued.id);
    EXPECT_EQ(after.status, c.status) << c.name;
    EXPECT_EQ(after.last_error_fr, c.error) << c.name;

    // Nothing sends it again by itself: the item waits for the user to retry or cancel it.
    make_all_due();
    EXPECT_EQ(sender(limits).run_pass(), 0u) << c.name;
    EXPECT_EQ(peer_->received().size(), delivered) << c.name;
  }
  // The user's retry sends it once more, as asked.
  const auto failed = list_outbox(state_->db());
  ASSERT_TRUE(failed);
  ASSERT_EQ(failed->size(), 2u);
  const std::string late_id = failed->back().id;  // the oldest: the reply that came too late
  ASSERT_TRUE(retry_outbox_item(state_->db(), late_id));
  EXPECT_EQ(sender(options()).run_pass(), 1u);
  EXPECT_EQ(peer_->received().size(), delivered + 1);
  EXPECT_EQ(item(late_id).status, "sent");
}

// The program stops once the server holds the message and before it answers (6 s later): a reply
// within the stop grace is a message sent; past the grace (3 s) the connection is closed at once and
// the item is left to the start-up's unknown status, which nothing resends by itself.
TEST_F(OutboxSenderPeerTest, AStopAwaitsTheReplyToTheEndOfTheMessageBriefly) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer(std::chrono::milliseconds(6000));
  struct Case {
    const char* name;
    std::optional<std::chrono::milliseconds> stop_grace;
    std::string status;
    std::optional<std::string> error;
    std::chrono::milliseconds longest_after_stop;
  };
  const std::vector<Case> cases = {
      {"reply within the grace", std::chrono::milliseconds(10'000), "sent", std::nullopt,
       std::chrono::milliseconds(9000)},
      {"reply later than the grace", std::nullopt, "failed", std::string(kInterruptedSendText),
       std::chrono::milliseconds(3500)},
  };
  std::size_t delivered = 0;
  for (const Case& c : cases) {
    auto limits = options();
    limits.smtp.stop_grace = c.stop_grace;
    Queued message;
    message.to = {{"", "slowreply@x.ch"}};
    const auto queued = queue("acc-1", message);
    std::stop_source stop;
    std::atomic<std::chrono::steady_clock::time_point> stopped_at{};
    std::jthread stopper([&, before = delivered](std::stop_token done) {
      while (!done.stop_requested() && peer_->received().size() == before)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      stopped_at = std::chrono::steady_clock::now();
      stop.request_stop();
    });
    sender(limits).run_pass(stop.get_token());
    EXPECT_LT(std::chrono::steady_clock::now() - stopped_at.load(), c.longest_after_stop) << c.name;
    EXPECT_EQ(peer_->received().size(), ++delivered) << c.name;
    ASSERT_TRUE(recover_interrupted_sends(state_->db())) << c.name;  // what the next start does
    EXPECT_EQ(item(queued.id).status, c.status) << c.name;
    EXPECT_EQ(item(queued.id).last_error_fr, c.error) << c.name;
    make_all_due();
    EXPECT_EQ(sender(limits).run_pass(), 0u) << c.name;
  }
}

// Stopped before the end of the message went out (the server still greeting), the server took
// nothing: the item is queued again as it was and goes out once, when the server answers.
TEST_F(OutboxSenderPeerTest, AStopBeforeTheEndOfTheMessageQueuesItAgain) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer();
  test::SmtpScriptServer silent(test::SmtpScriptServer::Behaviour::Silent);
  point_account_at(silent.port(), "starttls");
  const auto queued = queue("acc-1");
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  sender(options()).run_pass(stop.get_token());
  EXPECT_EQ(item(queued.id).status, "pending");
  EXPECT_EQ(item(queued.id).attempts, 0);
  EXPECT_EQ(item(queued.id).next_retry_at, queued.next_retry_at);

  ASSERT_TRUE(recover_interrupted_sends(state_->db()));  // the next start
  point_account_at(peer_->port(), "starttls");
  EXPECT_EQ(sender(options()).run_pass(), 1u);
  EXPECT_EQ(item(queued.id).status, "sent");
  make_all_due();
  EXPECT_EQ(sender(options()).run_pass(), 0u);
  EXPECT_EQ(peer_->received().size(), 1u);
}

// The process is killed (SIGKILL) in the middle of a send, then started again. Killed while the
// server is still greeting, the message goes out once after the restart; killed after the server
// accepted it, while its QUIT goes unanswered, the item is sent and nothing sends it again; killed
// while the server holds its reply to the message's end, the item reads as being sent until then and
// shows its unknown status after the restart, never sent again by itself.
TEST_F(OutboxSenderPeerTest, AKilledSendIsRecordedByHowFarItGot) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer(std::chrono::milliseconds(8000));
  test::SmtpScriptServer silent(test::SmtpScriptServer::Behaviour::Silent);
  struct Case {
    const char* name;
    std::uint16_t port;
    std::string recipient;
    std::string status_after_restart;
    std::optional<std::string> error_after_restart;
    std::size_t sends_after_restart;
  };
  const std::vector<Case> cases = {
      {"killed while the server greets", silent.port(), "ann@x.ch", "pending", std::nullopt, 1},
      {"killed while QUIT goes unanswered", peer_->port(), "slowquit@x.ch", "sent", std::nullopt, 0},
      {"killed while the server holds its reply", peer_->port(), "slowreply@x.ch", "failed",
       std::string(kInterruptedSendText), 0},
  };
  for (const Case& c : cases) {
    point_account_at(c.port, "starttls");
    Queued message;
    message.to = {{"", c.recipient}};
    const auto queued = queue("acc-1", message);
    const std::size_t before = peer_->received().size();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      sender(options()).run_pass();
      ::_exit(0);
    }
    // The server's reply follows its record of the message; QUIT or the reply is then held.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (c.port == peer_->port() && peer_->received().size() == before &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const auto kill_at = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < kill_at) {
      const auto open = list_outbox(state_->db());
      ASSERT_TRUE(open) << c.name;
      for (const OutboxItemDto& listed : *open) EXPECT_EQ(listed.last_error_fr, std::nullopt) << c.name;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (c.status_after_restart != "sent") {
      EXPECT_EQ(item(queued.id).status, "sending") << c.name;
    }
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);

    ASSERT_TRUE(recover_interrupted_sends(state_->db())) << c.name;  // the restart
    EXPECT_EQ(item(queued.id).status, c.status_after_restart) << c.name;
    EXPECT_EQ(item(queued.id).last_error_fr, c.error_after_restart) << c.name;
    point_account_at(peer_->port(), "starttls");
    const std::size_t sent_before = peer_->received().size();
    make_all_due();
    EXPECT_EQ(sender(options()).run_pass(), c.sends_after_restart) << c.name;
    EXPECT_EQ(item(queued.id).status, c.sends_after_restart > 0 ? "sent" : c.status_after_restart) << c.name;
    EXPECT_EQ(peer_->received().size(), sent_before + c.sends_after_restart) << c.name;
  }
}

class OutboxSenderFullDiskTest : public OutboxSenderPeerTest {
 protected:
  static void SetUpTestSuite() { test::FullDisk::install(); }  // before the fixture's database opens
  ~OutboxSenderFullDiskTest() override { test::FullDisk::free_space(); }
};

// The data folder's disk fills during a send. When the note that the message's end goes out cannot be
// stored, the end is held back: the server takes nothing, and the attempt is a failure saying why,
// stored once there is room again, then sent once. When the server accepted the message and the
// "sent" record cannot be stored, nothing sends it again (the stored note makes it "unknown status" at
// the next start), and the record is written once there is room again.
TEST_F(OutboxSenderFullDiskTest, AFullDiskNeverMakesAMessageGoTwice) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer(std::chrono::milliseconds(1500));
  auto task = sender(options());  // one sender: it keeps what the store did not take

  // The disk fills as the note is written.
  const auto held_back = queue("acc-1");
  test::FullDisk::fill_at_write_of(std::string(kInterruptedSendText));
  ASSERT_EQ(task.run_pass(), 1u);
  EXPECT_TRUE(peer_->received().empty());
  EXPECT_EQ(item(held_back.id).status, "sending");  // nothing could be stored
  {
    Dispatcher dispatcher(state_, app_);  // the list the page shows says why meanwhile
    const auto listed = test::call_command_json(dispatcher, "mail_list_outbox", "{}");
    ASSERT_TRUE(listed.ok) << listed.value;
    ASSERT_EQ(listed.value.size(), 1u);
    EXPECT_EQ(listed.value[0]["status"], "pending");
    EXPECT_EQ(listed.value[0]["last_error_fr"], kDiskFullSendText);
  }
  test::FullDisk::free_space();
  EXPECT_EQ(task.run_pass(), 0u);  // stores the failure, due later
  EXPECT_EQ(item(held_back.id).status, "pending");
  EXPECT_EQ(item(held_back.id).attempts, 1);
  EXPECT_EQ(item(held_back.id).last_error_fr, std::string(kDiskFullSendText));
  make_all_due();
  ASSERT_EQ(task.run_pass(), 1u);
  EXPECT_EQ(item(held_back.id).status, "sent");
  EXPECT_EQ(peer_->received().size(), 1u);

  // The disk fills once the server holds the message, before its reply.
  Queued slow;
  slow.to = {{"", "slowreply@x.ch"}};
  slow.draft_id = add_draft("acc-1");
  const auto accepted = queue("acc-1", slow);
  std::jthread filler([&](std::stop_token done) {
    while (!done.stop_requested() && peer_->received().size() < 2)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    test::FullDisk::fill();
  });
  ASSERT_EQ(task.run_pass(), 1u);
  filler.join();
  EXPECT_EQ(peer_->received().size(), 2u);
  EXPECT_EQ(item(accepted.id).status, "sending");
  EXPECT_EQ(scalar_text(fmt::format("SELECT last_error_fr FROM outbox WHERE id = '{}'", accepted.id)),
            std::string(kInterruptedSendText));  // what the next start reads as "unknown status"
  make_all_due();
  EXPECT_EQ(task.run_pass(), 0u);
  test::FullDisk::free_space();
  EXPECT_EQ(task.run_pass(), 0u);  // stores the record
  EXPECT_EQ(item(accepted.id).status, "sent");
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM drafts"), 0);
  make_all_due();
  EXPECT_EQ(task.run_pass(), 0u);
  EXPECT_EQ(peer_->received().size(), 2u);

  // The program starts again on a full disk with two sends cut off by the last one, one after its
  // message's end went out: the start-up cannot record what became of them. Once there is room, the
  // next sender's pass does, without another restart.
  const auto cut_after_the_end = queue("acc-1");
  const auto cut_before_the_end = queue("acc-1");
  exec("UPDATE outbox SET status = 'sending' WHERE status = 'pending'");
  ASSERT_TRUE(note_outbox_message_ending(state_->db(), cut_after_the_end.id));
  test::FullDisk::fill();
  ASSERT_FALSE(recover_interrupted_sends(state_->db()));  // the start-up's
  auto restarted = sender(options());
  EXPECT_EQ(restarted.run_pass(), 0u);
  test::FullDisk::free_space();
  EXPECT_EQ(restarted.run_pass(), 1u);
  EXPECT_EQ(item(cut_before_the_end.id).status, "sent");
  EXPECT_EQ(item(cut_after_the_end.id).status, "failed");
  EXPECT_EQ(item(cut_after_the_end.id).last_error_fr, std::string(kInterruptedSendText));
  EXPECT_EQ(peer_->received().size(), 3u);
  EXPECT_TRUE(cancel_outbox_item(state_->db(), cut_after_the_end.id));  // no longer "too late"
}

// A certificate the system does not trust does not heal by waiting.
TEST_F(OutboxSenderPeerTest, AnUntrustedCertificateFailsForGood) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer();
  auto untrusting = options();
  untrusting.smtp.ca_file.reset();
  const auto queued = queue("acc-1");
  ASSERT_EQ(sender(untrusting).run_pass(), 1u);
  const auto after = item(queued.id);
  EXPECT_EQ(after.status, "failed");
  EXPECT_EQ(after.attempts, 1);
  ASSERT_TRUE(after.last_error_fr);
  const std::string prefix = fmt::format("Connexion SMTP echouee vers localhost:{} : ", peer_->port());
  EXPECT_TRUE(after.last_error_fr->starts_with(prefix)) << *after.last_error_fr;
  EXPECT_NE(after.last_error_fr->find("certificate"), std::string::npos) << *after.last_error_fr;
  EXPECT_TRUE(peer_->received().empty());
}

TEST_F(OutboxSenderPeerTest, RunningTaskWakesOnNotification) {
  add_account("acc-1", "me@zerbanix.ch");
  save_password("acc-1", "s3cret");
  start_peer();
  auto slow_timer = options();
  slow_timer.wake_interval = std::chrono::hours(1);  // only the notification can start a pass
  start_outbox_sender(*state_, app_, slow_timer);
  const auto queued = queue("acc-1");
  state_->outbox_notify().notify();
  for (int i = 0; i < 600 && item(queued.id).status != "sent"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(item(queued.id).status, "sent");
  state_->tasks().shutdown();
  EXPECT_EQ(peer_->received().size(), 1u);
}

}  // namespace
}  // namespace zx::mail
