// The Sent copies' table, against a real Dovecot behind a relay that answers a chosen NO to one copy's
// APPEND at every try, cuts another's once, or goes down, and the real SMTP peer; the account's own task
// signs in, idles and backs off as in the program. Each row: message 1's APPEND refused with one RFC 5530
// code (or a full quota) at every try, message 2 sent right after it (its first APPEND cut once while the
// server is in reach), both sent with the server in reach or out of reach (the account "hors ligne", the
// server back right after the sends). Each cell, message 1's ("premiere") and message 2's ("suivante"):
// the server's Sent, the local "Envoyes", "Boite d'envoi" (listed, with which code in its reason), and
// the footer's words, as the page draws them from the account (during the outage, and once the tries
// are spent). Message 2 is filed within seconds whatever message 1 meets; message 1's LIMIT is refused for
// good and told on the account, also when its try met the server before the account's task signed in
// again; its UNAVAILABLE and INUSE pass untold, its SERVERBUG is told once its tries are spent; out of
// reach stays "hors ligne" while the copies wait, and a filed copy clears only its own words. Two faults
// more: the sent folder made by another client between message 1's APPEND refused for it (TRYCREATE) and
// the CREATE that follows (the server's ALREADYEXISTS), at the sender's try, a try of its own or the try
// at the way back: the copy is appended to it; and another connection holding the store's write lock
// while the copies reach the server: what the server took is written as filed once the store takes it.
//
// Besides: a copy that reaches the server while the account's task waits out its back-off ends that wait,
// so that "connected" is told by the task's sign-in, with the mail that came meanwhile.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/blob_store.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/outbox/outbox_sender.hpp"
#include "mail/outbox/sent_copier.hpp"
#include "mail/outbox/waiting_copy_filing.hpp"
#include "mail/outbox/waiting_copy_retry.hpp"
#include "mail/state/events.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"
#include "mail/sync/account_sync.hpp"
#include "mail/sync/sent_folder_pass.hpp"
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
using Clock = std::chrono::steady_clock;

constexpr std::string_view kUser = "alice";
constexpr std::string_view kPassword = "pw";
constexpr auto kServerWait = 60s;
// Each copy's pauses: 300 ms, 600 ms, 1.2 s; the tries spent within about 2 s of the last fresh one.
constexpr CopyRetryPauses kPauses{.first = 300ms, .retries = 3};
constexpr std::string_view kToldPrefix = "Message envoye, mais sa copie n'a pas pu etre classee";

// A message whose bytes (and so its APPEND's literal) have a size of their own: `padding` lines more.
std::string mail(std::string_view subject, int padding = 0) {
  std::string body = "Texte.\r\n";
  for (int line = 0; line < padding; ++line) body += "Ligne de remplissage pour la taille du message.\r\n";
  std::string id(subject);
  std::ranges::replace(id, ' ', '-');
  return fmt::format(
      "From: alice@zerbanix.test\r\nTo: ann@x.ch\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\n{}",
      subject, id, body);
}

// One account's servers and program: Dovecot, the relay in front of it, the SMTP peer, a state on a data
// folder of its own with the account, its task running, and the copies filed with the program's copier.
class World {
 public:
  World()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, std::string(kUser), std::string(kPassword)),
        proxy_(server_.implicit_tls_port(), certs_),
        smtp_(test::SmtpTestPeer::Mode::ImplicitTls, certs_, dir_.path(), std::string(kUser),
              std::string(kPassword), "unused") {
    connect_.ca_file = certs_.ca_file.string();
    send_connect_ = connect_;
    send_connect_.limits.inactivity = 3s;
    auto opened = open_mail_state({dir_.path() / "data", false}, &key_store_);
    if (!opened) throw std::runtime_error(opened.error());
    state_ = std::move(*opened);
    account_ = test::add_server_account(*state_, proxy_.port(), "implicit_tls", std::string(kPassword),
                                        std::string(kUser));
    exec(fmt::format("UPDATE accounts SET smtp_port = {}", smtp_.port()));
    file_waiting_copies_with(copier(connect_), kPauses);
    AccountSyncOptions options;
    options.connect = connect_;
    state_->set_account_task(account_sync_task(options));
    state_->start_account_worker(app_, account_);
  }
  ~World() {
    state_.reset();
    file_waiting_copies_with({});
  }
  World(const World&) = delete;
  World& operator=(const World&) = delete;

  SentCopier copier(const ImapConnectOptions& connect) {
    return imap_sent_copier(connect, [this](ImapSession& session, const AccountDto& account) {
      sync_sent_folder(session, *state_, account);
    });
  }

  void send_pass() {
    OutboxSenderOptions options;
    options.copy_to_sent = copier(send_connect_);
    options.smtp.ca_file = certs_.ca_file.string();
    OutboxSender(*state_, app_, std::move(options)).run_pass();
  }

  void exec(const std::string& sql) {
    auto guard = lock_mail_db(state_->db());
    ASSERT_TRUE(guard);
    ASSERT_TRUE(guard->connection().exec(sql));
  }

  // A message due now; answers its item's id.
  std::string queue(std::string_view subject, const std::string& raw) {
    auto blob = core::store_blob(state_->blobs_dir(), raw);
    EXPECT_TRUE(blob);
    OutboxMessage message;
    message.account_id = account_;
    message.message_id_hdr = "<unused@zerbanix.test>";
    message.to = {{"Ann", "ann@x.ch"}};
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

  bool filed(const std::string& item_id) {
    auto item = get_outbox_item(state_->db(), item_id);
    return item && *item && (*item)->appended_to_sent;
  }

  // The item's row in "Boite d'envoi": its reason, or "-" when the outbox does not list it.
  std::string outbox_row(const std::string& item_id) {
    auto uncopied = list_sent_copies_missing(state_->db());
    if (!uncopied) return "?";
    for (const OutboxItemDto& item : *uncopied)
      if (item.id == item_id) return item.last_error_fr.value_or("");
    return "-";
  }

  long in_server_sent(std::string_view subject) {
    return std::ranges::count(server_.subjects("Sent"), std::string(subject));
  }

  long in_local_sent(std::string_view subject) {
    auto local = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c,
          "SELECT COUNT(*) FROM messages m JOIN folders f ON f.id = m.folder_id"
          " WHERE f.special_use = 'sent' AND m.subject = ?1",
          [](core::RowReader& row) { return row.integer(0); }, subject);
    });
    return local && *local ? **local : -1;
  }

  // The footer's words for the one account, as the page draws them from its record (61-sync-footer.js):
  // its state's words, then how many changes wait.
  std::string footer() {
    const AccountDto a = account();
    std::string words;
    if (a.sync_status == "reauth_required")
      words = "Reconnexion requise : « Synchroniser » réessaie.";
    else if (a.sync_status == "error")
      words = a.last_error_fr.value_or("Erreur de synchronisation");
    else if (a.sync_status == "offline")
      words = "hors ligne : " + a.last_error_fr.value_or("Mode hors-ligne (cache local)");
    else if (a.sync_status == "syncing")
      words = "Synchronisation en cours...";
    else
      words = "Connecté en continu";
    if (a.changes_waiting == 1) words += " | 1 modification en attente d'envoi";
    if (a.changes_waiting > 1)
      words += fmt::format(" | {} modifications en attente d'envoi", a.changes_waiting);
    return words;
  }

  // Whether the pages were ever told the account errs for a copy's reason.
  bool told_copy_error() {
    return std::ranges::any_of(app_->events(), [&](const RecordingAppHandle::Event& event) {
      if (event.name != kEventSyncStatus) return false;
      const nlohmann::json payload = nlohmann::json::parse(event.payload_json);
      return payload["status"] == "error" && payload["error_fr"].is_string() &&
             payload["error_fr"].get<std::string>().starts_with(kToldPrefix);
    });
  }

  std::string status() { return account().sync_status; }

  // Waits until the relay met no new fault for `quiet`: the copies' tries are spent.
  void until_tries_spent(std::chrono::milliseconds quiet) {
    const auto deadline = Clock::now() + kServerWait;
    int met = proxy_.faults_met();
    auto since = Clock::now();
    while (Clock::now() < deadline && Clock::now() - since < quiet) {
      std::this_thread::sleep_for(50ms);
      if (proxy_.faults_met() != met) {
        met = proxy_.faults_met();
        since = Clock::now();
      }
    }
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
};

// What one cell holds: the server's Sent and the local "Envoyes" (how many copies), and "Boite d'envoi"
// ("-" when not listed, else the RFC 5530 code its reason names, or "raison" for another reason).
struct Cell {
  long server_sent = 0;
  long envoyes = 0;
  std::string outbox;
  bool operator==(const Cell&) const = default;
};

std::string shown(const Cell& cell);

// Told so in a failure's message.
void PrintTo(const Cell& cell, std::ostream* out) {
  *out << shown(cell);
}

std::string outbox_column(const std::string& reason, const std::string& code) {
  if (reason == "-") return "-";
  if (reason.find("[" + code + "]") != std::string::npos) return "[" + code + "]";
  return "raison : " + reason;
}

std::string shown(const Cell& cell) {
  return fmt::format("Sent {} | Envoyes {} | Boite d'envoi {}", cell.server_sent, cell.envoyes, cell.outbox);
}

// What message 1 ("premiere") meets in a row of the table, set on the relay before the sends: `size`, its
// APPEND's literal size, names its APPENDs alone.
using Meets = std::function<void(test::ImapCommandProxy& relay, const std::string& size)>;

// Its APPEND answered with the RFC 5530 code at every try.
Meets refused_with(const std::string& code) {
  return [code](test::ImapCommandProxy& relay, const std::string& size) {
    relay.refuse_first("{" + size, fmt::format("NO [{}] Refus du serveur", code), 1000);
  };
}

// Its APPENDs answered in turn, cut (an empty answer) or refused with an answer, then passed.
Meets answered_in_turn(std::vector<std::string> answers) {
  return [answers = std::move(answers)](test::ImapCommandProxy& relay, const std::string& size) {
    for (const std::string& answer : answers)
      relay.add_fault({.text = "{" + size,
                       .fault = answer.empty() ? Fault::Cut : Fault::Refuse,
                       .refusal = answer,
                       .times = 1});
  };
}

// The sent folder missing when the APPEND came, made by another client before the CREATE that follows:
// the real server answers that CREATE "NO [ALREADYEXISTS]".
const std::string kFolderMissing = "NO [TRYCREATE] Mailbox doesn't exist: Sent";

// One row of the table: what message 1 meets, in reach or not, its cell and the footer at the end.
struct Row {
  std::string what;  // the code message 1's APPEND meets, or the fault of the row
  bool out_of_reach;
  Meets meets;
  Cell first;  // message 1's cell; message 2's is always filed once and not listed
  // The footer once the tries are spent: "copie 1" for "error" with message 1's reason.
  std::string footer_after;
  // Another connection holds the store's write lock from the sends until a try looked again for the
  // copies the server took while the store refused to write them so.
  bool store_locked = false;
};

const std::string kTold = "copie 1";
const std::string kConnected = "Connecté en continu";
const Cell kFiled{1, 1, "-"};

// Plays one row on a world of its own and adds its two lines (message 1's, message 2's) to `table`.
void play(const Row& row, std::string& table) {
  const Cell later = kFiled;
  const std::string told = kTold;
  const std::string name = fmt::format("{} {}", row.what, row.out_of_reach ? "hors d'atteinte" : "en ligne");
  SCOPED_TRACE(name);
  World world;
  ASSERT_EQ(test::eventually(
                std::string("connected"), [&] { return world.status(); }, kServerWait),
            "connected");
  const std::string first_subject = "Premiere " + row.what;
  const std::string later_subject = "Suivante " + row.what;
  const std::string first_raw = mail(first_subject, 250);
  const std::string later_raw = mail(later_subject);
  ASSERT_NE(std::to_string(first_raw.size()).size(), std::to_string(later_raw.size()).size());
  row.meets(world.proxy_, std::to_string(first_raw.size()));
  std::string during = "-";
  if (row.out_of_reach) {
    world.proxy_.set_down(true);
    ASSERT_EQ(test::eventually(
                  std::string("offline"), [&] { return world.status(); }, kServerWait),
              "offline");
  } else {
    world.proxy_.set_fault("{" + std::to_string(later_raw.size()), Fault::Cut, 1);
  }
  const std::string first_id = world.queue(first_subject, first_raw);
  const std::string later_id = world.queue(later_subject, later_raw);
  world.send_pass();
  ASSERT_EQ(world.smtp_.received().size(), 2u);
  std::optional<test::StoreWriteLock> lock;
  if (row.store_locked) lock.emplace(world.dir_.path() / "data" / kMainDatabaseFileName);
  if (row.out_of_reach) {
    // The copies wait; out of reach stays "hors ligne", each copy's reason on its row.
    during = world.footer();
    EXPECT_TRUE(during.starts_with("hors ligne : ")) << during;
    EXPECT_EQ(during.find(kToldPrefix), std::string::npos) << during;
    EXPECT_TRUE(during.ends_with("| 2 modifications en attente d'envoi")) << during;
    EXPECT_TRUE(world.outbox_row(first_id).starts_with(kToldPrefix)) << world.outbox_row(first_id);
    EXPECT_TRUE(world.outbox_row(later_id).starts_with(kToldPrefix)) << world.outbox_row(later_id);
    world.proxy_.set_down(false);
  }
  if (lock) {
    // Both copies on the server while the store would not write them so, and a try since looking for
    // them again: the store is let go.
    const bool looked_again = test::eventually(
        true,
        [&] {
          return world.proxy_.lines_after_last("APPEND", "UID SEARCH") > 0 &&
                 world.in_server_sent(first_subject) == 1 && world.in_server_sent(later_subject) == 1;
        },
        kServerWait, 200ms);
    EXPECT_TRUE(looked_again) << "no try looked again for the copies the server took; relay read:\n"
                              << fmt::format("{}", fmt::join(world.proxy_.lines_seen(), "\n"));
    lock->release();
  }
  const auto back = Clock::now();
  // Message 2 within seconds (of the store let go), whatever message 1 meets at each of its tries.
  EXPECT_EQ(test::eventually(
                true, [&] { return world.filed(later_id); }, kServerWait),
            true);
  const auto later_filed_after = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - back);
  EXPECT_LT(later_filed_after, 5s);
  world.until_tries_spent(3s);
  const std::string first_reason = world.outbox_row(first_id);
  auto footer_now = [&] {
    std::string words = world.footer();
    if (first_reason != "-" && words.starts_with(first_reason)) words.replace(0, first_reason.size(), told);
    return words;
  };
  // The account signs in again at the latest when its back-off ends: on a busy machine the outage may have
  // stretched it to its longest, and a copy filed before its last try began does not end it.
  EXPECT_EQ(test::eventually(row.footer_after, footer_now, kServerWait + mail::kLongestBackOff),
            row.footer_after)
      << "the footer's words, bound " << (kServerWait + mail::kLongestBackOff).count() << " s";
  const auto cell_of = [&](const std::string& subject, const std::string& id) {
    return Cell{world.in_server_sent(subject), world.in_local_sent(subject),
                outbox_column(world.outbox_row(id), row.what)};
  };
  const Cell first = test::eventually(
      row.first, [&] { return cell_of(first_subject, first_id); }, kServerWait);
  const Cell second = test::eventually(
      later, [&] { return cell_of(later_subject, later_id); }, kServerWait);
  EXPECT_EQ(first, row.first) << shown(first);
  EXPECT_EQ(second, later) << shown(second);
  // A passing refusal is never told on the account; the others only as the row says.
  if (row.what == "UNAVAILABLE" || row.what == "INUSE") {
    EXPECT_FALSE(world.told_copy_error());
  }
  // Message 2's words, if the account ever took them, are gone: only message 1's may stay.
  EXPECT_EQ(world.footer().find("Suivante"), std::string::npos);
  const std::string after = footer_now();
  table += fmt::format("{:<13} | {:<10} | premiere | {:>4} | {:>7} | {:<13} | {} | {}\n", row.what,
                       row.out_of_reach ? "hors" : "en ligne", first.server_sent, first.envoyes, first.outbox,
                       during, after);
  table +=
      fmt::format("{:<13} | {:<10} | suivante | {:>4} | {:>7} | {:<13} | {} | {} (classee {} ms apres)\n",
                  row.what, row.out_of_reach ? "hors" : "en ligne", second.server_sent, second.envoyes,
                  second.outbox, during, after, later_filed_after.count());
}

// Prints the table of the rows played, under its header.
void print_table(const std::string& lines) {
  std::cout
      << "code          | atteinte   | copie    | Sent | Envoyes | Boite d'envoi | pied pendant la panne | "
         "pied a la fin\n"
      << lines << "(copie 1 : \"" << sent_copy_missing_text("APPEND Sent : ... [CODE] Refus du serveur")
      << "\")\n";
}

TEST(SentCopiesTable, EachCodeFirstOrLaterCopyInReachOrNot) {
  const std::string one_waiting = "Connecté en continu | 1 modification en attente d'envoi";
  const std::string told_waiting = "copie 1 | 1 modification en attente d'envoi";
  const Row rows[] = {
      {"LIMIT", false, refused_with("LIMIT"), {0, 0, "[LIMIT]"}, kTold},
      {"LIMIT", true, refused_with("LIMIT"), {0, 0, "[LIMIT]"}, kTold},
      {"SERVERBUG", false, refused_with("SERVERBUG"), {0, 0, "[SERVERBUG]"}, told_waiting},
      {"SERVERBUG", true, refused_with("SERVERBUG"), {0, 0, "[SERVERBUG]"}, told_waiting},
      {"UNAVAILABLE", false, refused_with("UNAVAILABLE"), {0, 0, "[UNAVAILABLE]"}, one_waiting},
      {"UNAVAILABLE", true, refused_with("UNAVAILABLE"), {0, 0, "[UNAVAILABLE]"}, one_waiting},
      {"INUSE", false, refused_with("INUSE"), {0, 0, "[INUSE]"}, one_waiting},
      {"INUSE", true, refused_with("INUSE"), {0, 0, "[INUSE]"}, one_waiting},
      {"OVERQUOTA", false, refused_with("OVERQUOTA"), {0, 0, "[OVERQUOTA]"}, kTold},
      {"OVERQUOTA", true, refused_with("OVERQUOTA"), {0, 0, "[OVERQUOTA]"}, kTold},
  };
  std::string table;
  for (const Row& row : rows) play(row, table);
  print_table(table);
}

// Message 1's sent folder made by another client between its APPEND's TRYCREATE and the CREATE that
// follows, at the sender's own try, a try of its own after a cut, or the try at the way back; another
// connection holding the store's write lock while the copies reach the server. Each copy is filed once.
TEST(SentCopiesTable, AFolderMadeByAnotherClientOrABusyStoreFilesTheCopy) {
  const Row rows[] = {
      {"ALREADYEXISTS", false, answered_in_turn({kFolderMissing}), kFiled, kConnected},
      {"ALREADYEXISTS", false, answered_in_turn({"", kFolderMissing}), kFiled, kConnected},
      {"ALREADYEXISTS", true, answered_in_turn({kFolderMissing}), kFiled, kConnected},
      {"verrou", false, answered_in_turn({""}), kFiled, kConnected, true},
      {"verrou", true, answered_in_turn({}), kFiled, kConnected, true},
  };
  std::string table;
  for (const Row& row : rows) play(row, table);
  print_table(table);
}

// The server out of reach long enough for the account's task to wait several seconds between its
// sign-ins; a message sent meanwhile, then the server back with new mail. The copy's own try again files
// it, and its sign-in ends the task's wait: the task signs in at once and tells "connected" with the new
// mail, instead of the copy telling it while the mail is not listed.
TEST(SentCopiesTable, ACopyThatReachesTheServerEndsTheAccountsBackOff) {
  World world;
  ASSERT_EQ(test::eventually(
                std::string("connected"), [&] { return world.status(); }, kServerWait),
            "connected");
  world.proxy_.set_down(true);
  // Two failed sign-ins: the task now waits 8 s before its next.
  auto offline_reports = [&] {
    return std::ranges::count_if(world.app_->events(), [&](const RecordingAppHandle::Event& event) {
      if (event.name != kEventSyncStatus) return false;
      return nlohmann::json::parse(event.payload_json)["status"] == "offline";
    });
  };
  const auto before = offline_reports();
  ASSERT_EQ(test::eventually(before + 2, offline_reports, kServerWait), before + 2);
  const std::string item_id = world.queue("Pendant la panne", mail("Pendant la panne"));
  world.send_pass();
  EXPECT_EQ(world.status(), "offline");
  ASSERT_TRUE(world.server_.deliver(
      "From: ann@x.ch\r\nTo: alice@zerbanix.test\r\nSubject: Arrive pendant la panne\r\n"
      "Message-ID: <arrive@x.ch>\r\n\r\nBonjour.\r\n"));
  world.proxy_.set_down(false);

  auto listed = [&] {
    auto found = with_mail_db(world.state_->db(), [&](core::Connection& c) {
      return query_row(c, "SELECT COUNT(*) FROM messages WHERE subject = 'Arrive pendant la panne'",
                       [](core::RowReader& row) { return row.integer(0); });
    });
    return found && *found && **found > 0;
  };
  // Polled together: when the copy was filed, when "connected" was first told, when the mail was listed.
  std::optional<Clock::time_point> filed_at;
  std::optional<Clock::time_point> connected_at;
  std::optional<Clock::time_point> listed_at;
  const auto deadline = Clock::now() + kServerWait;
  while (Clock::now() < deadline && !(filed_at && connected_at && listed_at)) {
    const bool is_listed = listed();
    if (!filed_at && world.filed(item_id)) filed_at = Clock::now();
    if (!connected_at && world.status() == "connected") connected_at = Clock::now();
    if (!listed_at && is_listed) listed_at = Clock::now();
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(filed_at && connected_at && listed_at) << world.server_.log();
  // "connected" is the task's: told as it signs in, its pass bringing the mail right after.
  EXPECT_LT(*listed_at - *connected_at, 2s);
  // The task signed in at once after the copy, not at the end of its 8 s wait.
  EXPECT_LT(*listed_at - *filed_at, 3s);
}

}  // namespace
}  // namespace zx::mail
