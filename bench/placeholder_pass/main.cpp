// Benchmark of a folder pass that takes over moved messages: MESSAGES messages (3,000 by default) in the
// inbox of a private Dovecot, which the store holds as the placeholders a move out of the archive left in
// the inbox (their move still waiting, as after a server without COPYUID), every tenth of them starred by
// the user since (the star waiting too), and WAITING flag changes (10,000 by default) waiting on a thousand
// other messages of the archive, stars set and taken off one message at a time; then one pass of the inbox
// takes them all over. Not a test: it prints the figures. One whole process, so that two builds can be
// timed against each other from outside:
//
//     build/bench/zx_bench_placeholder_pass [--messages N] [--waiting W] [--statement]
//
// Printed: the seconds the store took to be made ready (the changes written as clicks write them) and the
// seconds of the pass alone (sync_folder, without the start, the store's making and the sign-in), the rows
// taken over and the stars kept. --statement skips the server: it times the take-over of single rows
// instead, at the same WAITING: 200 each in a transaction of its own (the median), then 200 in one.
//
// An older tree without this folder builds it once the folder is copied in: it uses only the store's and
// the synchronisation's public functions.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock.hpp"
#include "mail/content/message_parser.hpp"
#include "mail/imap/imap_connect.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_sync.hpp"
#include "support/dovecot_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace fs = std::filesystem;
using namespace zx;

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw";
constexpr const char* kAccountId = "bench";
constexpr int kOtherMessages = 1000;  // the archive's messages the unrelated changes are made on
constexpr int kStarredEvery = 10;
constexpr int kSingleRows = 200;
constexpr std::string_view kStar = "+FLAGS.SILENT (\\Flagged)";
constexpr std::string_view kUnstar = "-FLAGS.SILENT (\\Flagged)";

void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string raw_message(int number) {
  std::string body;
  for (int line = 0; line < 30; ++line)
    body += fmt::format("Ligne {} du releve {}, pour la comptabilite du mois.\r\n", line, number);
  return fmt::format(
      "From: Banque <releves@banque.test>\r\nTo: alice@zerbanix.test\r\nSubject: Releve {:05d}\r\n"
      "Date: Mon, 7 Dec 2026 10:{:02d}:{:02d} +0100\r\nMessage-ID: <releve-{}@banque.test>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\n{}",
      number, number / 60 % 60, number % 60, number, body);
}

struct Options {
  int messages = 3000;
  int waiting = 10000;
  bool statement = false;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--messages" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      options.messages = std::atoi(argv[++i]);
    } else if (arg == "--waiting" && i + 1 < argc && std::atoi(argv[i + 1]) >= 0) {
      options.waiting = std::atoi(argv[++i]);
    } else if (arg == "--statement") {
      options.statement = true;
    } else {
      std::fprintf(stderr, "usage: %s [--messages N] [--waiting W] [--statement]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

struct Store {
  mail::MailDb db;
  mail::AccountDto account;
  mail::FolderDto inbox, archive;
};

Store open_store(const fs::path& dir, std::uint16_t port) {
  fs::create_directories(dir / "blobs");
  auto connection = mail::open_mail_database(dir / "mail.sqlite3");
  must(connection.has_value(), "open store");
  mail::MailDb db(std::move(*connection));
  auto account = mail::insert_account(
      db, {kAccountId, "alice@zerbanix.test", "Alice", "custom", "password", kUser, "localhost", port,
           "implicit_tls", "localhost", 465, "implicit_tls", "#123A63", false, "syncing"});
  must(account.has_value(), "account");
  auto inbox = mail::find_folder_by_role(db, kAccountId, "inbox");
  auto archive = mail::find_folder_by_role(db, kAccountId, "archive");
  must(inbox && *inbox && archive && *archive, "inbox and archive");
  return {std::move(db), std::move(*account), std::move(**inbox), std::move(**archive)};
}

// The message of that number as a pass of `folder` stores it at `uid`.
mail::ParsedMessage parsed(int number, const mail::FolderDto& folder, std::uint32_t uid,
                           std::uint32_t uid_validity, const fs::path& blobs) {
  const mail::FetchedMessageMeta meta{kAccountId, folder.id,        uid,  uid_validity,
                                      {},         core::now_unix(), true, false};
  auto message = mail::parse_fetched_message(raw_message(number), meta, blobs);
  must(message.has_value(), "parse");
  return std::move(*message);
}

// Stores the messages numbered [first, first + count) in the archive, at UIDs from 1; answers their ids.
std::vector<std::string> store_in_archive(const Store& store, int first, int count, const fs::path& blobs) {
  std::vector<std::string> ids;
  for (int at = 0; at < count; at += 100) {
    std::vector<mail::ParsedMessage> batch;
    for (int n = at; n < std::min(count, at + 100); ++n)
      batch.push_back(parsed(first + n, store.archive, static_cast<std::uint32_t>(first + n + 1), 1, blobs));
    auto stored = mail::upsert_synced_messages(store.db, batch);
    must(stored.has_value(), "store the archive");
    ids.insert(ids.end(), stored->begin(), stored->end());
  }
  return ids;
}

double median_ms(std::vector<double> seconds) {
  if (seconds.empty()) return 0;
  std::ranges::sort(seconds);
  return seconds[seconds.size() / 2] * 1000;
}

// The placeholders' rows starred since their move, and the median time one unrelated change took to be
// written (a star set or taken off, as a click writes it, its journal entry with it).
struct Changes {
  std::vector<std::string> starred;
  double change_ms = 0;
};

// The moves into the inbox, the stars made on every tenth moved message, and the unrelated changes, each
// written as the user's commands write them.
Changes make_changes(const Store& store, const Options& options, const fs::path& blobs) {
  const std::vector<std::string> moved = store_in_archive(store, 0, options.messages, blobs);
  const std::vector<std::string> others = store_in_archive(store, options.messages, kOtherMessages, blobs);
  const mail::JournalEntry move{std::string(mail::kWaitingMove), "INBOX"};
  for (std::size_t at = 0; at < moved.size(); at += 100) {
    const std::vector<std::string> some(
        moved.begin() + static_cast<std::ptrdiff_t>(at),
        moved.begin() + static_cast<std::ptrdiff_t>(std::min(moved.size(), at + 100)));
    must(mail::move_message_local(store.db, some, store.inbox.id, move).has_value(), "move");
  }
  std::vector<std::string> starred;
  for (std::size_t n = 0; n < moved.size(); n += kStarredEvery) {
    must(mail::set_messages_starred(store.db, {moved[n]}, true,
                                    mail::JournalEntry{std::string(mail::kWaitingFlags), std::string(kStar)})
             .has_value(),
         "star a moved message");
    starred.push_back(moved[n]);
  }
  std::vector<double> times;
  for (int n = 0; n < options.waiting; ++n) {
    const bool star = n / kOtherMessages % 2 == 0;
    const auto start = std::chrono::steady_clock::now();
    must(mail::set_messages_starred(
             store.db, {others[static_cast<std::size_t>(n % kOtherMessages)]}, star,
             mail::JournalEntry{std::string(mail::kWaitingFlags), std::string(star ? kStar : kUnstar)})
             .has_value(),
         "an unrelated change");
    times.push_back(seconds_since(start));
  }
  return {std::move(starred), median_ms(std::move(times))};
}

std::int64_t count(const Store& store, const std::string& sql) {
  auto connection = mail::lock_mail_db(store.db);
  must(connection.has_value(), "lock");
  auto statement = connection->connection().prepare(sql);
  must(statement.has_value(), "count");
  auto row = core::first_row(*statement, [](core::RowReader& r) { return r.integer(0); });
  must(row && *row, "count row");
  return **row;
}

std::int64_t stars_kept(const Store& store, const std::vector<std::string>& starred) {
  std::string list;
  for (const std::string& id : starred) list += fmt::format("{}'{}'", list.empty() ? "" : ",", id);
  return count(store, fmt::format("SELECT count(*) FROM messages WHERE is_starred = 1 AND id IN ({})", list));
}

std::optional<mail::ImapSession> sign_in(std::uint16_t port, const std::string& ca_file) {
  mail::ImapConnectOptions options;
  options.ca_file = ca_file;
  auto session = mail::imap_connect("localhost", port, core::ConnectionSecurity::ImplicitTls,
                                    mail::PasswordLogin{kUser, core::SecretString(kPassword)}, options);
  must(session.has_value(), "sign in");
  return std::move(*session);
}

std::uint32_t fill_inbox(test::DovecotServer& server, int messages, std::uint16_t port,
                         const std::string& ca_file) {
  for (int n = 0; n < messages; ++n) server.deliver_to_inbox_maildir(raw_message(n));
  auto session = sign_in(port, ca_file);
  auto selected = session->select("INBOX", mail::kImapCommandLimit);
  must(selected && selected->uid_validity && selected->exists == static_cast<std::uint32_t>(messages),
       "select the filled inbox");
  // Dovecot indexes the new files before the pass is timed.
  auto pending =
      session->issue_uid_fetch("1:*", "(UID FLAGS INTERNALDATE RFC822.SIZE)", mail::kImapCommandLimit);
  must(pending && session->finish(std::move(*pending)).has_value(), "index the inbox");
  const std::uint32_t uid_validity = *selected->uid_validity;
  mail::imap_logout(std::move(*session));
  return uid_validity;
}

int run_pass(const Options& options, const fs::path& work) {
  const test::TestCertificates certs = test::make_test_certificates({"localhost"}, {"127.0.0.1"}, work);
  test::DovecotServer server(certs, kUser, kPassword);
  const std::uint16_t port = server.implicit_tls_port();
  const std::string ca_file = certs.ca_file.string();
  const std::uint32_t uid_validity = fill_inbox(server, options.messages, port, ca_file);

  const auto ready_start = std::chrono::steady_clock::now();
  const Store store = open_store(work / "store", port);
  const Changes changes = make_changes(store, options, work / "store" / "blobs");
  // A cursor at UID 0: the pass is not a first one and fetches every message of the inbox.
  must(mail::save_sync_cursor(store.db, store.inbox.id, kAccountId, uid_validity, 0, 0, std::nullopt)
           .has_value(),
       "cursor");
  const double ready = seconds_since(ready_start);

  auto session = sign_in(port, ca_file);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = mail::sync_folder(*session, store.db, work / "store" / "blobs", store.account, store.inbox);
  const double pass = seconds_since(start);
  mail::imap_logout(std::move(*session));
  if (!outcome) {
    std::fprintf(stderr, "sync_folder: %s\n", outcome.error().text.c_str());
    return 1;
  }
  const std::int64_t taken = count(
      store,
      fmt::format("SELECT count(*) FROM messages WHERE folder_id = '{}' AND imap_uid > 0", store.inbox.id));
  const std::int64_t inbox =
      count(store, fmt::format("SELECT count(*) FROM messages WHERE folder_id = '{}'", store.inbox.id));
  std::printf(
      "%d placeholders, %d unrelated changes waiting: store ready in %.2f s (a change written in %.3f ms); "
      "the pass took %.3f s; %lld of %d taken over (%lld rows in the inbox), %lld of %zu stars made since "
      "the move kept\n",
      options.messages, options.waiting, ready, changes.change_ms, pass, static_cast<long long>(taken),
      options.messages, static_cast<long long>(inbox),
      static_cast<long long>(stars_kept(store, changes.starred)), changes.starred.size());
  return taken == options.messages && inbox == options.messages ? 0 : 1;
}

// The take-over of single rows, each as a pass storing one message: the placeholders of the moved messages
// met one at a time.
int run_statement(const Options& options, const fs::path& work) {
  const fs::path blobs = work / "store" / "blobs";
  const Store store = open_store(work / "store", 993);
  const Changes changes = make_changes(store, options, blobs);
  const auto message = [&](int n) {
    return parsed(n, store.inbox, static_cast<std::uint32_t>(n + 1), 7, blobs);
  };
  const int alone = std::min(kSingleRows, options.messages / 2);
  std::vector<double> times;
  for (int n = 0; n < alone; ++n) {
    const mail::ParsedMessage one = message(n);
    const auto start = std::chrono::steady_clock::now();
    must(mail::upsert_synced_message(store.db, one).has_value(), "take one row over");
    times.push_back(seconds_since(start));
  }
  std::vector<mail::ParsedMessage> batch;
  for (int n = alone; n < std::min(2 * alone, options.messages); ++n) batch.push_back(message(n));
  const auto start = std::chrono::steady_clock::now();
  must(mail::upsert_synced_messages(store.db, batch).has_value(), "take a batch over");
  const double batch_ms = seconds_since(start) * 1000;
  std::printf(
      "%d unrelated changes waiting (a change written in %.3f ms): one row taken over alone, in a "
      "transaction "
      "of its own, in %.3f ms (median of %d; largest %.3f ms); %zu taken over in one transaction in %.1f ms, "
      "%.3f ms a row\n",
      options.waiting, changes.change_ms, median_ms(times), alone, std::ranges::max(times) * 1000,
      batch.size(), batch_ms, batch_ms / static_cast<double>(std::max<std::size_t>(1, batch.size())));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  test::TempDir work;
  return options.statement ? run_statement(options, work.path()) : run_pass(options, work.path());
}
