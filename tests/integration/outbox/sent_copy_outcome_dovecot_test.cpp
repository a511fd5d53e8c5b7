// A sent message's copy whose APPEND ended without its answer, against a real Dovecot behind a relay
// that cuts or withholds what is asked: cut before the server got it, cut or left unanswered once the
// server stored it, the program ended while the answer was withheld, or killed while the APPEND never
// reached the server or before the copy's turn. After the next sign-in ("Synchroniser", or the
// account's own at a new start where the program ended), or by itself after a pause, the server's sent
// folder holds the copy once, the outbox no longer lacks it, and the local "Envoyes" lists it once;
// meanwhile the outbox lists the message. A look-up the server refuses for a moment leaves the copy
// waiting for a later sign-in; a message whose Message-ID differs from the copy's only in case is not
// taken for it; a sent folder renamed meanwhile is looked in before the copy is appended there; a copy
// cut short by the end of the program says so on its item. A copy sent while the account's credentials
// stand refused waits without a sign-in, and is filed once the user synchronises with the right
// password. The server is read with doveadm.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "core/blob_store.hpp"
#include "mail/auth/credentials.hpp"
#include "mail/changes/change_player.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/outbox/sent_copier.hpp"
#include "mail/outbox/waiting_copy_filing.hpp"
#include "mail/outbox/waiting_copy_retry.hpp"
#include "mail/outbox/waiting_sent_copies.hpp"
#include "mail/state/events.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sent_folder_pass.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/counting_tcp_proxy.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/fake_key_store.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/smtp_test_server.hpp"
#include "support/store_write_lock.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;

constexpr std::string_view kUser = "alice";
constexpr std::string_view kPassword = "pw";
constexpr auto kServerWait = 60s;

std::string mail(std::string_view subject) {
  return fmt::format(
      "From: alice@zerbanix.test\r\nTo: ann@x.ch\r\nSubject: {0}\r\nMessage-ID: <{1}@zerbanix.test>\r\n\r\n"
      "Texte.\r\n",
      subject, std::string(subject).replace(subject.find(' '), 1, "-"));
}

class SentCopyOutcome : public ::testing::Test {
 protected:
  SentCopyOutcome()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, std::string(kUser), std::string(kPassword)),
        proxy_(server_.implicit_tls_port(), certs_),
        smtp_(test::SmtpTestPeer::Mode::ImplicitTls, certs_, dir_.path(), std::string(kUser),
              std::string(kPassword), "unused") {
    connect_.ca_file = certs_.ca_file.string();
    // The send's APPEND left unanswered is given up after this, instead of half a minute. Sign-ins keep
    // their limits: the server delays them after a refused one.
    send_connect_ = connect_;
    send_connect_.limits.inactivity = 3s;
    open_state();
    account_ = test::add_server_account(*state_, proxy_.port(), "implicit_tls", std::string(kPassword),
                                        std::string(kUser));
    exec(fmt::format("UPDATE accounts SET smtp_port = {}", smtp_.port()));
    // The replay of a new start files with the copier of the program: the local sent folder follows.
    file_waiting_copies_with(copier(connect_));
  }
  void TearDown() override { file_waiting_copies_with({}); }

  // A state on the data folder, as the program opens it at start.
  void open_state() {
    state_.reset();
    auto opened = open_mail_state({dir_.path() / "data", false}, &key_store_);
    ASSERT_TRUE(opened) << opened.error();
    state_ = std::move(*opened);
    state_->set_account_task({});
  }

  SentCopier copier(const ImapConnectOptions& connect) {
    return imap_sent_copier(connect, [this](ImapSession& session, const AccountDto& account) {
      sync_sent_folder(session, *state_, account);
    });
  }

  // `smtp_limit`: how long each of the SMTP server's answers is awaited (QUIT's included).
  OutboxSender sender(std::chrono::milliseconds smtp_limit = kSmtpTimeout) {
    OutboxSenderOptions options;
    options.copy_to_sent = copier(send_connect_);
    options.smtp.ca_file = certs_.ca_file.string();
    options.smtp.timeout = smtp_limit;
    return OutboxSender(*state_, app_, std::move(options));
  }

  void exec(const std::string& sql) {
    auto guard = lock_mail_db(state_->db());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->connection().exec(sql));
  }

  AccountSyncOptions sync_options() const {
    AccountSyncOptions options;
    options.connect = connect_;
    return options;
  }

  // "Synchroniser": signs in, which files what waits.
  void sync() { (void)run_sync_now(*app_, *state_, account_, std::nullopt, sync_options()); }

  // The server back after a start out of reach: "Synchroniser" until the account is connected. A press
  // during the task's own sign-in, refused while the server was away, may be told its refusal.
  void back_in_reach() {
    proxy_.set_down(false);
    EXPECT_EQ(test::eventually(
                  std::string("connected"),
                  [&] {
                    sync();
                    return account().sync_status;
                  },
                  kServerWait, 200ms),
              "connected");
  }

  // The program started again: the account's task signs in by itself.
  void start_again() {
    open_state();
    state_->set_account_task(account_sync_task(sync_options()));
    state_->start_account_worker(app_, account_);
  }

  // A message due now, its bytes in the blob store; answers its item's id.
  std::string queue(std::string_view subject, std::string_view to = "ann@x.ch") {
    auto blob = core::store_blob(state_->blobs_dir(), mail(subject));
    EXPECT_TRUE(blob);
    OutboxMessage message;
    message.account_id = account_;
    message.message_id_hdr = "<unused@zerbanix.test>";
    message.to = {{"Ann", std::string(to)}};
    message.subject = std::string(subject);
    message.raw_rfc5322_relpath = blob ? blob->relpath : "";
    auto item = enqueue_outbox(state_->db(), message, 0);
    EXPECT_TRUE(item) << item.error();
    return item ? item->id : "";
  }

  AccountDto account() {
    auto found = get_account(state_->db(), account_);
    return found && *found ? **found : AccountDto{};
  }

  // Whether the outbox lists the item: queued, or sent with its copy missing and why.
  bool listed(const std::string& item_id) {
    auto queued = list_outbox(state_->db());
    auto uncopied = list_sent_copies_missing(state_->db());
    if (!queued || !uncopied) return false;
    const auto is_it = [&](const OutboxItemDto& item) { return item.id == item_id; };
    return std::ranges::any_of(*queued, is_it) || std::ranges::any_of(*uncopied, is_it);
  }

  // The item's status in the data folder, read while another process works on it.
  std::string status_on_disk(const std::string& item_id) {
    auto connection = open_mail_database(dir_.path() / "data" / kMainDatabaseFileName);
    if (!connection) return "";
    const MailDb db(std::move(*connection));
    auto item = get_outbox_item(db, item_id);
    return item && *item ? (*item)->status : "";
  }

  // How many of the account's changes of its folders wait held in the data folder, read the same way.
  std::int64_t folder_changes_held_on_disk() {
    auto connection = open_mail_database(dir_.path() / "data" / kMainDatabaseFileName);
    if (!connection) return -1;
    const MailDb db(std::move(*connection));
    auto held = waiting_server_changes(db, account_);
    return held ? std::ranges::count_if(*held,
                                        [](const WaitingServerChange& change) {
                                          return change.held && change.kind != kWaitingSentCopy;
                                        })
                : -1;
  }

  // Waits until the filings of copies queued on the account so far have ended: its mirror queue runs
  // them one after another, in the lane they share.
  void wait_for_queued_copy_filings() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    state_->post_mirror_work(account_, "sent-copies", [done](std::stop_token) { *done = true; });
    ASSERT_EQ(test::eventually(
                  true, [&] { return done->load(); }, kServerWait),
              true);
  }

  bool sent(const std::string& item_id) {
    auto item = get_outbox_item(state_->db(), item_id);
    return item && *item && (*item)->status == "sent";
  }

  bool filed(const std::string& item_id) {
    auto item = get_outbox_item(state_->db(), item_id);
    return item && *item && (*item)->appended_to_sent;
  }

  // How many copies of the message the server's sent folder, and the local one, hold.
  std::pair<long, long> copies(std::string_view subject) {
    const auto on_server = std::ranges::count(server_.subjects("Sent"), std::string(subject));
    auto local = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c,
          "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id"
          " WHERE f.special_use = 'sent' AND m.subject = ?1",
          [](core::RowReader& row) { return row.integer(0); }, subject);
    });
    return {on_server, local && *local ? **local : -1};
  }

  // After the sign-in: the copy filed once on the server and listed once in "Envoyes", nothing waits.
  void expect_filed_once(std::string_view subject, const std::string& item_id) {
    EXPECT_EQ(test::eventually(
                  true, [&] { return filed(item_id); }, kServerWait),
              true)
        << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return account().changes_waiting; }, kServerWait),
              0);
    const std::pair<long, long> once{1, 1};
    EXPECT_EQ(test::eventually(
                  once, [&] { return copies(subject); }, kServerWait),
              once);
  }

  // The account's status as the pages last heard it: its word, and its text (empty when none).
  std::pair<std::string, std::string> status_told() {
    std::pair<std::string, std::string> told;
    for (const RecordingAppHandle::Event& event : app_->events()) {
      if (event.name != kEventSyncStatus) continue;
      const nlohmann::json payload = nlohmann::json::parse(event.payload_json);
      if (payload["account_id"] != account_) continue;
      const nlohmann::json& error = payload["error_fr"];
      told = {payload["status"].get<std::string>(), error.is_string() ? error.get<std::string>() : ""};
    }
    return told;
  }

  // Whether the pages were told, at some point, that the account errs for `text`.
  bool told_error(const std::string& text) {
    return std::ranges::any_of(app_->events(), [&](const RecordingAppHandle::Event& event) {
      if (event.name != kEventSyncStatus) return false;
      const nlohmann::json payload = nlohmann::json::parse(event.payload_json);
      return payload["status"] == "error" && payload["error_fr"] == text;
    });
  }

  // The item's reason, empty when it has none.
  std::string reason(const std::string& item_id) {
    auto item = get_outbox_item(state_->db(), item_id);
    return item && *item ? (*item)->last_error_fr.value_or("") : "";
  }

  // Whether the relay met the fault set just now: a command held or cut, or, once the server made it,
  // the command's answer cut off or withheld.
  using FaultSeen = std::function<bool()>;
  FaultSeen fault_seen_from_now(Fault fault) {
    const bool after_answer = fault == Fault::PassThenCut || fault == Fault::PassThenHold;
    const int met = proxy_.faults_met();
    const int kept = proxy_.answers_kept();
    return [this, after_answer, met, kept] {
      return after_answer ? proxy_.answers_kept() > kept : proxy_.faults_met() > met;
    };
  }

  // From now on the look-up's `command` is refused once, as a server that says try again later; none:
  // nothing is refused.
  void refuse_look_up_once(const std::string& command) {
    looks_refused_before_ = proxy_.faults_met();
    if (command.empty()) return proxy_.set_fault("", Fault::None);
    proxy_.set_refusal("NO [UNAVAILABLE] Try later");
    proxy_.set_fault(command, Fault::Refuse, 1);
  }

  // After the sign-in, the copy filed once; with a look-up refused meanwhile, the copy waited for the
  // look-up of a later sign-in, which "Synchroniser" gives.
  void expect_filed_once_after_refusal(std::string_view subject, const std::string& item_id,
                                       const std::string& look_refused) {
    if (!look_refused.empty()) {
      ASSERT_EQ(test::eventually(
                    true, [&] { return proxy_.faults_met() > looks_refused_before_; }, kServerWait),
                true)
          << server_.log();
      EXPECT_EQ(test::eventually(
                    true,
                    [&] {
                      sync();
                      return filed(item_id);
                    },
                    kServerWait, 200ms),
                true);
    }
    expect_filed_once(subject, item_id);
  }

  test::TempDir dir_;
  test::FakeKeyStore key_store_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  test::ImapCommandProxy proxy_;
  test::SmtpTestPeer smtp_;
  ImapConnectOptions connect_;
  ImapConnectOptions send_connect_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state_;
  std::string account_;
  int looks_refused_before_ = 0;
};

TEST_F(SentCopyOutcome, ACopyWhoseAppendWentUnansweredIsFiledOnceAfterTheNextSignIn) {
  sync();
  struct Case {
    std::string subject;
    Fault fault;
    std::string command = "APPEND";
    bool program_ends = false;      // when the fault is met: a new start follows
    std::string look_refused = {};  // the command of the look-up the server refuses once, for a moment
    bool twin_in_sent = false;      // the sent folder holds a message whose Message-ID differs only in case
  };
  const Case cases[] = {
      {"Coupe avant", Fault::Cut},
      {"Coupe apres", Fault::PassThenCut},
      {"Sans reponse", Fault::Hold},
      {"Range sans reponse", Fault::PassThenHold},
      {"Range puis fin", Fault::PassThenHold, "APPEND", true},
      {"Range puis fin examen refuse", Fault::PassThenHold, "APPEND", true, "EXAMINE"},
      {"Range puis fin recherche refusee", Fault::PassThenHold, "APPEND", true, "HEADER Message-ID"},
      {"Range coupe recherche refusee", Fault::PassThenCut, "APPEND", false, "HEADER Message-ID"},
      {"Fin pendant la connexion", Fault::Hold, "LOGIN", true},
      {"Jumeau en casse", Fault::Cut, "APPEND", false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    if (c.twin_in_sent) {
      // The copy's Message-ID is "<Jumeau-en casse@zerbanix.test>".
      ASSERT_TRUE(
          server_.deliver("From: alice@zerbanix.test\r\nSubject: Autre message\r\n"
                          "Message-ID: <jumeau-EN CASSE@zerbanix.test>\r\n\r\nTexte.\r\n",
                          "Sent"));
    }
    const std::string item_id = queue(c.subject);
    proxy_.set_fault(c.command, c.fault);
    std::stop_source stop;
    const FaultSeen seen = fault_seen_from_now(c.fault);
    std::jthread quitter([&](std::stop_token done) {
      if (!c.program_ends) return;
      while (!done.stop_requested() && !seen()) std::this_thread::sleep_for(10ms);
      stop.request_stop();
    });
    ASSERT_EQ(sender().run_pass(stop.get_token()), 1u);
    quitter.request_stop();
    EXPECT_FALSE(filed(item_id));
    if (c.program_ends) {
      EXPECT_EQ(reason(item_id), sent_copy_missing_text(kEndedBeforeFiledText));
    }
    refuse_look_up_once(c.look_refused);
    if (c.program_ends)
      start_again();
    else
      sync();
    expect_filed_once_after_refusal(c.subject, item_id, c.look_refused);
  }
}

// The process is killed at a step of the send: while the relay holds its copy's APPEND, which the server
// never gets, once the server stored it and the relay withholds its answer, or once the SMTP server took
// the message, while its QUIT goes unanswered. Started again, with the server out of reach or with its
// look-up refused once, the outbox lists the message while its copy waits; once the account signs in,
// its copy is filed once and the outbox no longer lists it.
TEST_F(SentCopyOutcome, ACopyKilledOnItsWayIsListedThenFiledOnceAfterTheNextStart) {
  sync();
  struct Case {
    std::string subject;
    std::string to;
    Fault append_fault;  // None: killed before the copy's turn
    bool reachable_at_start;
    std::string look_refused = {};
  };
  const Case cases[] = {
      {"Tue en route", "ann@x.ch", Fault::Hold, true},
      {"Tue en route hors ligne", "ann@x.ch", Fault::Hold, false},
      {"Tue range", "ann@x.ch", Fault::PassThenHold, true},
      {"Tue range examen refuse", "ann@x.ch", Fault::PassThenHold, true, "EXAMINE"},
      {"Tue range recherche refusee", "ann@x.ch", Fault::PassThenHold, true, "HEADER Message-ID"},
      {"Tue avant QUIT", "slowquit@x.ch", Fault::None, true},
      {"Tue avant QUIT hors ligne", "slowquit@x.ch", Fault::None, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string item_id = queue(c.subject, c.to);
    proxy_.set_fault("APPEND", c.append_fault);
    const FaultSeen seen = fault_seen_from_now(c.append_fault);
    state_.reset();  // the child opens the data folder as the program does
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      open_state();
      sender().run_pass();
      ::_exit(0);
    }
    const bool reached = test::eventually(
        true,
        [&] {
          if (c.append_fault == Fault::None) return status_on_disk(item_id) == "sent";
          return seen();
        },
        kServerWait);
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    ASSERT_TRUE(reached);

    refuse_look_up_once(c.look_refused);
    proxy_.set_down(!c.reachable_at_start);
    start_again();
    if (!c.reachable_at_start) {
      EXPECT_TRUE(listed(item_id));
      back_in_reach();
    }
    expect_filed_once_after_refusal(c.subject, item_id, c.look_refused);
    EXPECT_EQ(test::eventually(
                  false, [&] { return listed(item_id); }, kServerWait),
              false);
  }
}

// The send's own try of its copy ends without the server's answer, or without reaching the server: the
// copy is tried again by itself after a pause and filed once, with nobody pressing "Synchroniser" and
// no sign-in of the account's task meanwhile.
TEST_F(SentCopyOutcome, ACopyWhoseTryEndedWithoutAnAnswerIsFiledAgainWithoutAPress) {
  // Pauses of a test's length, doubling as the program's do.
  file_waiting_copies_with(copier(connect_), {.first = 300ms, .retries = 5});
  sync();
  struct Case {
    std::string subject;
    Fault fault;  // met by the send's APPEND only
    bool out_of_reach = false;
  };
  const Case cases[] = {
      {"Coupee avant puis seule", Fault::Cut},
      {"Sans reponse puis seule", Fault::Hold},
      {"Rangee sans reponse puis seule", Fault::PassThenHold},
      {"Hors d'atteinte puis seule", Fault::None, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string item_id = queue(c.subject);
    proxy_.set_fault("APPEND", c.fault, 1);
    proxy_.set_down(c.out_of_reach);
    ASSERT_EQ(sender().run_pass(), 1u);
    EXPECT_FALSE(filed(item_id));
    proxy_.set_down(false);
    expect_filed_once(c.subject, item_id);
    // A copy with tries of its own to come is told on its row only: the account's status never took
    // its words, and reads as it did.
    EXPECT_FALSE(told_error(reason(item_id))) << reason(item_id);
    EXPECT_NE(status_told().first, "error");
    EXPECT_EQ(account().sync_status, "connected") << account().last_error_fr.value_or("");
    proxy_.set_fault("", Fault::None);
  }
}

// The SMTP server took the message and holds its answer to QUIT; meanwhile "Synchroniser" signs in, and
// its replay meets the copy written down at the server's acceptance. An APPEND of it, whoever sends it,
// is stored and its answer cut; or it goes unanswered and the server then leaves reach. Once QUIT ends,
// the server's sent folder holds the copy once; from the moment a try of it ends without filing it, the
// outbox lists the message with its reason.
TEST_F(SentCopyOutcome, ACopyWhoseQuitIsSlowIsFiledOnceWhateverAPressMeetsMeanwhile) {
  // The replay's APPEND left unanswered is given up as soon as the send's; no retry comes by itself.
  file_waiting_copies_with(copier(send_connect_), {.retries = 0});
  sync();
  struct Case {
    std::string subject;
    Fault append_fault;  // met by the first APPEND of the copy, whoever sends it
    bool leaves_reach;   // once the press's filings ended, until QUIT ended
  };
  const Case cases[] = {
      {"Quit lent range coupe", Fault::PassThenCut, false},
      {"Quit lent sans reponse", Fault::PassThenHold, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string item_id = queue(c.subject, "heldquit@x.ch");
    const int quits_before = smtp_.quits_held();
    std::jthread sending([&] { sender(4 * kServerWait).run_pass(); });
    ASSERT_EQ(test::eventually(
                  true, [&] { return smtp_.quits_held() > quits_before; }, kServerWait),
              true);
    ASSERT_EQ(status_on_disk(item_id), "sent");
    proxy_.set_fault("APPEND", c.append_fault, 1);
    const FaultSeen seen = fault_seen_from_now(c.append_fault);
    sync();
    wait_for_queued_copy_filings();
    proxy_.set_down(c.leaves_reach);
    if (seen()) {
      // The press's replay tried it while QUIT still waits.
      EXPECT_EQ(test::eventually(
                    true, [&] { return listed(item_id) || filed(item_id); }, kServerWait),
                true)
          << "a try ended unfiled, and the message is listed nowhere";
    }
    smtp_.release_held_quits();
    sending.join();
    if (c.leaves_reach) {
      EXPECT_TRUE(listed(item_id));
      EXPECT_NE(reason(item_id), "");
    }
    proxy_.set_down(false);
    proxy_.set_fault("", Fault::None);
    sync();
    expect_filed_once(c.subject, item_id);
  }
}

// A change of the inbox waits while a sent message's copy is on its way (the SMTP server holds its answer
// to QUIT): the player's SELECT is refused for a moment, and its failed try holds what waits. Killed
// there, then started out of reach, the outbox lists the sent message with its reason; back in reach,
// the copy is filed once and the change played.
TEST_F(SentCopyOutcome, ACopyOnItsWayBesideAChangeHeldBackIsListedAfterAKill) {
  ASSERT_TRUE(server_.deliver(mail("Lu ailleurs")));
  sync();
  auto read = with_mail_db(state_->db(), [&](core::Connection& c) {
    return query_row(c, "SELECT id FROM messages WHERE subject = 'Lu ailleurs'",
                     [](core::RowReader& row) { return row.text(0); });
  });
  ASSERT_TRUE(read && *read);
  const std::string item_id = queue("En route a cote", "heldquit@x.ch");
  proxy_.set_refusal("NO [UNAVAILABLE] Try later");
  proxy_.set_fault("SELECT", Fault::Refuse);
  state_.reset();  // the child opens the data folder as the program does
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    open_state();
    std::jthread sending([&] { sender(4 * kServerWait).run_pass(); });
    while (!sent(item_id)) std::this_thread::sleep_for(10ms);
    // Made now: what waited before the start is held already.
    (void)set_messages_read(state_->db(), {**read}, true,
                            JournalEntry{std::string(kWaitingFlags), std::string(kFlagSeen)});
    MirrorJobOptions players;
    players.connect = connect_;
    play_account_changes(app_, *state_, account_, players);
    while (true) ::pause();  // until killed
  }
  // Read seldom: each reading opens the data folder beside the child's writes.
  const bool held = test::eventually(
      true, [&] { return folder_changes_held_on_disk() == 1; }, kServerWait, 200ms);
  ASSERT_EQ(::kill(child, SIGKILL), 0);
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  ASSERT_TRUE(held) << server_.log();
  ASSERT_EQ(status_on_disk(item_id), "sent");

  proxy_.set_fault("", Fault::None);
  proxy_.set_down(true);
  start_again();
  EXPECT_TRUE(listed(item_id));
  EXPECT_EQ(reason(item_id), sent_copy_missing_text(kEndedBeforeFiledText));
  back_in_reach();
  expect_filed_once("En route a cote", item_id);
  EXPECT_EQ(test::eventually(
                false, [&] { return listed(item_id); }, kServerWait),
            false);
}

// The copy's APPEND refused once. A refusal that says try again leaves it waiting, told on the item
// without a folder made for it (the server has the sent folder), and its own try again files it once; a
// full quota, or the message past the server's LIMIT (RFC 5530: on an APPEND, this message's own), is the
// server's final word: told, forgotten, and filed by no later sign-in.
TEST_F(SentCopyOutcome, ACopyRefusedForAMomentIsFiledOnceAndOneRefusedForGoodIsNot) {
  file_waiting_copies_with(copier(connect_), {.first = 300ms, .retries = 5});
  sync();
  struct Case {
    std::string subject;
    std::string code;
    bool for_a_moment = true;
  };
  const Case cases[] = {
      {"Refus passager indisponible", "UNAVAILABLE"}, {"Refus passager occupe", "INUSE"},
      {"Refus limite du message", "LIMIT", false},    {"Refus passager bogue", "SERVERBUG"},
      {"Refus quota plein", "OVERQUOTA", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const std::string item_id = queue(c.subject);
    proxy_.set_refusal(fmt::format("NO [{}] Refus du serveur", c.code));
    proxy_.set_fault("APPEND", Fault::Refuse, 1);
    const std::uint64_t answers = server_answers(*state_, account_);
    ASSERT_EQ(sender().run_pass(), 1u);
    EXPECT_NE(reason(item_id).find("[" + c.code + "] Refus du serveur"), std::string::npos)
        << reason(item_id);
    EXPECT_EQ(reason(item_id).find("CREATE"), std::string::npos) << reason(item_id);
    // Refused, the copy tells the account's task nothing: a task waiting out its back-off would sign in
    // at once and only try the copy again. Filed by its own try, it does.
    EXPECT_EQ(server_answers(*state_, account_), answers);
    if (c.for_a_moment) {
      expect_filed_once(c.subject, item_id);
      EXPECT_EQ(server_answers(*state_, account_), answers + 1);
    } else {
      EXPECT_EQ(account().changes_waiting, 0);
      sync();
      EXPECT_FALSE(filed(item_id));
      EXPECT_EQ(copies(c.subject), (std::pair<long, long>{0, 0}));
      EXPECT_TRUE(listed(item_id));
    }
    proxy_.set_fault("", Fault::None);
  }
}

// Another connection holds the store's write lock while the sender's APPEND is on its way: the server
// takes the copy, the store does not take the mark (its wait runs out). The copy waits instead of being
// forgotten, its next try finds it on the server, and once the lock is given up it is written as filed:
// listed once in "Envoyes", no longer in "Boite d'envoi", nothing left waiting.
TEST_F(SentCopyOutcome, ACopyFiledWhileTheStoreIsBusyIsWrittenFiledOnceTheStoreTakesIt) {
  file_waiting_copies_with(copier(connect_), {.first = 300ms, .retries = 5});
  sync();
  const std::string item_id = queue("Base occupee");
  const FaultSeen held = fault_seen_from_now(Fault::HoldUntilReleased);
  proxy_.set_fault("APPEND", Fault::HoldUntilReleased);
  auto sent = std::async(std::launch::async, [&] { return sender().run_pass(); });
  ASSERT_EQ(test::eventually(true, held, kServerWait), true);
  test::StoreWriteLock lock(dir_.path() / "data" / kMainDatabaseFileName);
  proxy_.release_held();
  ASSERT_EQ(sent.wait_for(kServerWait), std::future_status::ready);
  EXPECT_EQ(sent.get(), 1u);
  EXPECT_EQ(copies("Base occupee").first, 1);
  // A try of its own looks for the copy again, which the store could not write as filed.
  EXPECT_EQ(test::eventually(
                true, [&] { return proxy_.lines_after_last("APPEND", "UID SEARCH") > 0; }, kServerWait),
            true)
      << fmt::format("{}", fmt::join(proxy_.lines_seen(), "\n"));
  EXPECT_FALSE(filed(item_id));
  lock.release();
  expect_filed_once("Base occupee", item_id);
  EXPECT_EQ(test::eventually(
                false, [&] { return listed(item_id); }, kServerWait),
            false);
  EXPECT_EQ(proxy_.lines_holding("APPEND"), 1);
}

// Three copies wait while the server is out of reach, each on its own pace. A round of tries again ends
// at the first, which finds the server out of reach, instead of a connection (and its time limit) for
// each copy; the others wait for the next round, and the next sign-in files all three once.
TEST_F(SentCopyOutcome, ARoundOfWaitingCopiesEndsAtTheFirstThatFindsTheServerOutOfReach) {
  test::CountingTcpProxy counted(proxy_.port());
  sync();
  exec(fmt::format("UPDATE accounts SET imap_port = {}", counted.port()));
  // The sends start no round of their own: the test starts the one it counts.
  file_waiting_copies_with(copier(connect_), {.first = 10ms, .retries = 0});
  proxy_.set_down(true);
  const std::string subjects[] = {"Tour un", "Tour deux", "Tour trois"};
  std::vector<std::string> items;
  for (const std::string& subject : subjects) items.push_back(queue(subject));
  ASSERT_EQ(sender().run_pass(), 3u);
  ASSERT_EQ(account().changes_waiting, 3);

  file_waiting_copies_with(copier(connect_), {.first = 300ms, .retries = 2});
  const int before = counted.total();
  auto waiting = waiting_server_changes(state_->db(), account_);
  ASSERT_TRUE(waiting);
  for (const WaitingServerChange& change : *waiting) pace_waiting_copy(app_, *state_, account_, change.seq);
  ASSERT_EQ(test::eventually(
                true, [&] { return counted.total() > before; }, kServerWait),
            true);
  // What the round queued on the copies' lane runs before what is queued there after it.
  auto round_over = std::make_shared<std::promise<void>>();
  state_->post_mirror_work(account_, std::string(kSentCopiesLane),
                           [round_over](std::stop_token) { round_over->set_value(); });
  ASSERT_EQ(round_over->get_future().wait_for(kServerWait), std::future_status::ready);
  EXPECT_EQ(counted.total(), before + 1);
  EXPECT_EQ(account().changes_waiting, 3);

  proxy_.set_down(false);
  sync();
  for (std::size_t at = 0; at < items.size(); ++at) expect_filed_once(subjects[at], items[at]);
}

// The stored sent folder renamed on the server by another client while a cut copy waits: the filing
// read its old name, and the sign-in under way learnt the new one before the copy's APPEND was refused
// for the folder gone. The copy is looked for in the folder the refusal leads to, found there, and
// not appended a second time.
TEST_F(SentCopyOutcome, ACopyWaitingWhileItsSentFolderIsRenamedIsFiledOnce) {
  sync();
  ASSERT_TRUE(server_.create_mailbox("Elements envoyes"));
  exec("UPDATE folders SET remote_name = 'Elements envoyes' WHERE special_use = 'sent'");
  const std::string item_id = queue("Dossier renomme");
  proxy_.set_fault("APPEND", Fault::PassThenCut);
  ASSERT_EQ(sender().run_pass(), 1u);
  proxy_.set_fault("", Fault::None);
  ASSERT_FALSE(filed(item_id));

  ASSERT_TRUE(server_.rename_mailbox("Elements envoyes", "Envoyes"));
  exec("UPDATE folders SET remote_name = 'Envoyes' WHERE special_use = 'sent'");
  const LoginCredential credential =
      PasswordLogin{std::string(kUser), core::SecretString(std::string(kPassword))};
  const std::string raw = mail("Dossier renomme");
  auto copied = copier(connect_)({state_->db(), account(), credential, "Elements envoyes", raw, {}, true});
  EXPECT_TRUE(copied) << (copied ? "" : copied.error().why);
  EXPECT_EQ(server_.subjects("Envoyes"), std::vector<std::string>{"Dossier renomme"});
  EXPECT_EQ(std::ranges::count(server_.mailboxes(), "Elements envoyes"), 0);
}

// The server's password changed: the account asks for it again. Three messages sent meanwhile (the SMTP
// server still takes the old one) sign in nowhere for their copies; "Synchroniser" once the user gave
// the new password files each once.
TEST_F(SentCopyOutcome, CopiesSentWhileTheCredentialsStandRefusedWaitWithoutASignIn) {
  sync();
  server_.set_password("nouveau");
  // The server reads its password file again at most once a second.
  ASSERT_EQ(test::eventually(
                std::string("reauth_required"),
                [&] {
                  sync();
                  return account().sync_status;
                },
                kServerWait, 200ms),
            "reauth_required");
  // Told once the connection ended.
  const std::size_t refused_before = test::eventually(
      std::size_t{1}, [&] { return server_.failed_sign_ins(); }, kServerWait);
  std::vector<std::string> items;
  for (const char* subject : {"Refus un", "Refus deux", "Refus trois"}) items.push_back(queue(subject));
  ASSERT_EQ(sender().run_pass(), 3u);
  ASSERT_EQ(smtp_.received().size(), 3u);
  EXPECT_EQ(account().changes_waiting, 3);
  EXPECT_EQ(server_.failed_sign_ins(), refused_before) << server_.log();

  ASSERT_TRUE(save_credential(state_->vault(), account_, PasswordCredential{core::SecretString("nouveau")}));
  sync();
  EXPECT_EQ(account().sync_status, "connected") << account().last_error_fr.value_or("");
  expect_filed_once("Refus un", items[0]);
  expect_filed_once("Refus deux", items[1]);
  expect_filed_once("Refus trois", items[2]);
  EXPECT_EQ(server_.failed_sign_ins(), refused_before) << server_.log();
  EXPECT_EQ(account().sync_status, "connected");
}

}  // namespace
}  // namespace zx::mail
