// Store benchmark: a 100,000-message mailbox in a temporary folder, then p50/p95 of the list views,
// searches, recount and account list, and the upsert throughput. Not a test: it prints a table.
// Arguments: MESSAGES (default 100,000; 1000000 for the scale run, best with --db); --db FILE keeps the
// mailbox in FILE, seeded once and reused by later runs; --only TEXT times only the operations whose
// name holds TEXT ("upsert" included).
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "core/db.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_views.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/search/search.hpp"
#include "mail/sync/sync_plan.hpp"
#include "seed_mailbox.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using namespace zx;

namespace {

// The slow goal goes to deep offsets, broad searches and the recount, the fast one to the other
// timed reads.
constexpr double kFastGoalMs = 10;
constexpr double kSlowGoalMs = 50;
constexpr int kRuns = 25;
constexpr double kBatchGoal = 1000;  // messages per second with bodies, through the batch upsert

class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the chosen name over the six X characters, so it needs a writable buffer, and
    // path_ can be set only afterwards.
    std::string pattern = (fs::temp_directory_path() / "zx-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    // With an error code, remove_all reports a file it cannot delete instead of throwing out of
    // the destructor, which would end the process.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Ends the process with status 1 at the first failed step, as the time of a failed call would mean
// nothing. The length is printed explicitly because a string_view need not end in a null
// character.
void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

// Main calls this for pages of 200 and of 50; the limit in each label keeps the two sets of
// figures apart. The mailbox needs at least one account, and the first one at least one folder,
// since front() on an empty vector is undefined.
void time_views(const mail::MailDb& db, const bench::SeededMailbox& box, std::uint32_t limit,
                std::vector<bench::Sample>& out) {
  // The first folder of the first account stands for its inbox, the same position pick_folder
  // gives the inbox when seeding, so both depend on the order in which mail::list_folders answers.
  const std::optional<std::string> account = box.account_ids.front(), inbox = box.folder_ids.front().front(),
                                   none;
  for (const char* view :
       {"unified", "account", "folder", "starred", "sent", "drafts", "archive", "junk", "trash"}) {
    out.push_back(
        bench::time_op(fmt::format("view {} first page ({})", view, limit), kFastGoalMs, kRuns, [&] {
          must(mail::list_messages_view(db, view, account, inbox, "all", limit, 0).has_value(), view);
        }));
  }
  out.push_back(
      bench::time_op(fmt::format("view unified unread first page ({})", limit), kFastGoalMs, kRuns, [&] {
        must(mail::list_messages_view(db, "unified", none, none, "unread", limit, 0).has_value(), "unread");
      }));
  // Only the success of the call is checked, not the number of rows, so a deep figure is
  // meaningful only when the view holds more rows than the offset.
  out.push_back(bench::time_op(fmt::format("view unified offset 20000 ({})", limit), kSlowGoalMs, kRuns, [&] {
    must(mail::list_messages_view(db, "unified", none, none, "all", limit, 20000).has_value(), "deep");
  }));
  out.push_back(bench::time_op(fmt::format("view folder offset 10000 ({})", limit), kSlowGoalMs, kRuns, [&] {
    must(mail::list_messages_view(db, "folder", none, inbox, "all", limit, 10000).has_value(), "deep folder");
  }));
}

void time_searches(const mail::MailDb& db, std::vector<bench::Sample>& out) {
  struct Query {
    std::string label, text;
    double goal;
  };
  // MailboxGenerator::next puts kCommonWord in about nine subjects of ten and kRareWord on one UID
  // in 10,000, so ten times in 100,000 consecutive UIDs. About 19 senders in 20 are named
  // "Contact" and a number, which makes "contact" the second common word of the mixed query.
  const Query queries[] = {
      {"search rare word", bench::kRareWord, kFastGoalMs},
      {"search common word", bench::kCommonWord, kSlowGoalMs},
      {"search one-letter prefix", "f", kSlowGoalMs},
      {"search two-letter prefix", "fa", kSlowGoalMs},
      {"search several words, two common", std::string(bench::kCommonWord) + " contact " + bench::kRareWord,
       kFastGoalMs},
      {"search several words, none common", std::string(bench::kSenderFragment) + " " + bench::kRareWord,
       kFastGoalMs},
      {"search from:", std::string("from:") + bench::kSenderFragment, kFastGoalMs},
      {"search empty query", "", kFastGoalMs},
  };
  for (const Query& q : queries) {
    out.push_back(bench::time_op(q.label, q.goal, kRuns, [&] {
      must(mail::search_messages(db, q.text, std::nullopt, std::nullopt, "all", 150).has_value(), q.label);
    }));
  }
}

// Stores `count` messages made by `make(i)`, `batch` to a transaction (1: the lone-message upsert, else
// the batch upsert a synchronisation pass runs per fetch batch), and answers messages per second.
template <class Make>
double upsert_rate(const mail::MailDb& db, int count, std::size_t batch, Make make) {
  // All messages are made before the clock starts, so the rate covers storing alone and not the
  // generator's work.
  std::vector<mail::ParsedMessage> messages;
  for (int i = 0; i < count; ++i) messages.push_back(make(i));
  const auto start = std::chrono::steady_clock::now();
  const std::span<const mail::ParsedMessage> all(messages);
  // batch must be at least 1, or the loop would not advance. The min below shortens the last
  // slice: 2000 messages at 300 to a batch end with 200 from position 1800.
  for (std::size_t at = 0; at < all.size(); at += batch) {
    if (batch == 1) {
      must(mail::upsert_synced_message(db, all[at]).has_value(), "upsert");
    } else {
      must(mail::upsert_synced_messages(db, all.subspan(at, std::min(batch, all.size() - at))).has_value(),
           "batch upsert");
    }
  }
  return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// COALESCE turns the NULL that MAX gives on an empty table into 0, so new UIDs then start at 1.
// The outer result tells whether the query ran, the inner optional whether a row came back, hence
// the double dereference.
std::uint32_t highest_uid(const mail::MailDb& db) {
  auto uid = mail::with_mail_db(db, [](core::Connection& c) {
    return mail::query_row(c, "SELECT COALESCE(MAX(imap_uid), 0) FROM messages",
                           [](core::RowReader& row) { return row.integer(0); });
  });
  must(uid && *uid, "highest uid");
  return static_cast<std::uint32_t>(**uid);
}

struct Options {
  int messages = bench::MailboxShape{}.messages;
  std::optional<fs::path> database;  // kept between runs: seeded once, then reused as it is
};

// An option without its value falls through to the usage branch because of its leading dash, and
// so does a size that atoi reads as 0 or less, such as "abc". When an argument is repeated, the
// last one counts.
Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--db" && i + 1 < argc) {
      options.database = argv[++i];
    } else if (arg == "--only" && i + 1 < argc) {
      bench::only_operations() = argv[++i];
    } else if (arg.starts_with("-") || std::atoi(argv[i]) <= 0) {
      std::fprintf(stderr, "usage: %s [MESSAGES] [--db FILE] [--only TEXT]\n", argv[0]);
      std::exit(2);
    } else {
      options.messages = std::atoi(argv[i]);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  // Declared before db and so destroyed after it: the database is closed before its folder is
  // removed.
  TempFolder folder;
  const fs::path path = options.database.value_or(folder.path() / "mail.sqlite3");
  // This must be asked before the open below, which creates a missing file. On reuse the MESSAGES
  // argument has no effect.
  const bool reuse = options.database && fs::exists(path);
  auto connection = mail::open_mail_database(path);
  must(connection.has_value(), "open");
  const mail::MailDb db(std::move(*connection));

  bench::SeededMailbox box;
  if (reuse) {
    box = bench::read_seeded_mailbox(db);
    std::printf("reusing %s\n", path.c_str());
  } else {
    bench::MailboxShape shape;
    shape.messages = options.messages;
    std::printf("seeding %d messages in %d accounts...\n", shape.messages, shape.accounts);
    const auto seed_start = std::chrono::steady_clock::now();
    box = bench::seed_mailbox(db, shape);
    const double seed_s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
    std::printf("seeded in %.1f s\n", seed_s);
  }
  std::printf("database %.0f MB\n\n", static_cast<double>(fs::file_size(path)) / 1e6);

  // These operations are timed before the upserts at the end, so they see the mailbox at the size
  // it was seeded or reopened with.
  std::vector<bench::Sample> samples;
  time_views(db, box, 200, samples);
  time_views(db, box, 50, samples);
  time_searches(db, samples);
  samples.push_back(bench::time_op("recount_folders", kSlowGoalMs, kRuns, [&] {
    must(mail::recount_folders(db, std::nullopt).has_value(), "recount");
  }));
  samples.push_back(bench::time_op("list_accounts", kFastGoalMs, kRuns,
                                   [&] { must(mail::list_accounts(db).has_value(), "accounts"); }));
  // What the synchronisation reads of the store every few minutes while it waits, and in each pass.
  samples.push_back(bench::time_op("sync look: folders holding kept records", kFastGoalMs, kRuns, [&] {
    must(mail::folders_holding_kept_records(db, box.account_ids.front()).has_value(), "look");
  }));
  // The UID validity has to be the one MailboxGenerator::next stamps on the seeded messages.
  samples.push_back(bench::time_op("sync pass: inbox kept records asked again", kFastGoalMs, kRuns, [&] {
    must(mail::uids_kept_as_received(db, box.folder_ids.front().front(), bench::kSeedUidValidity, 3)
             .has_value(),
         "kept records");
  }));
  bench::print_table(samples);

  // When --only leaves the upserts out, nothing is added. Otherwise the three steps below add
  // 9,000 messages (5,000, 2,000 and 2,000), which stay in a file kept with --db.
  if (!bench::selected("upsert")) return 0;
  // UIDs past every stored one, so each upsert below stores a new message.
  bench::MailboxGenerator generator(7, box.account_ids, box.folder_ids, highest_uid(db) + 1);
  const double headers = upsert_rate(db, 5000, 1, [&](int) { return generator.next(0); });
  const double bodies =
      upsert_rate(db, 2000, 1, [&](int) { return generator.next(generator.random_body_size()); });
  const double batched = upsert_rate(db, 2000, mail::kSyncBatchSize,
                                     [&](int) { return generator.next(generator.random_body_size()); });
  std::printf("\n| upsert throughput | messages/s | goal |\n|---|---|---|\n");
  std::printf("| new messages, headers only | %.0f | 5000 |\n", headers);
  std::printf("| new messages, bodies 2-20 KB | %.0f | |\n", bodies);
  // Only this row is held against its goal, and a NO still leaves the exit status at 0.
  std::printf(
      "| new messages, bodies 2-20 KB, %zu to a transaction as a synchronisation stores them | %.0f | %.0f: "
      "%s |\n",
      mail::kSyncBatchSize, batched, kBatchGoal, batched >= kBatchGoal ? "yes" : "NO");
  return 0;
}
