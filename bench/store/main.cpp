// Store benchmark: a 100,000-message mailbox in a temporary folder, then p50/p95 of the list views,
// searches, recount and account list, and the upsert throughput. Not a test: it prints a table.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/db.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_views.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/store/search.hpp"
#include "seed_mailbox.hpp"
#include "timing.hpp"

namespace fs = std::filesystem;
using namespace zx;

namespace {

constexpr double kFastGoalMs = 10;
constexpr double kSlowGoalMs = 50;
constexpr int kRuns = 25;

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "zx-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

void time_views(const core::MailDb& db, const bench::SeededMailbox& box, std::uint32_t limit,
                std::vector<bench::Sample>& out) {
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
  out.push_back(bench::time_op(fmt::format("view unified offset 20000 ({})", limit), kSlowGoalMs, kRuns, [&] {
    must(mail::list_messages_view(db, "unified", none, none, "all", limit, 20000).has_value(), "deep");
  }));
  out.push_back(bench::time_op(fmt::format("view folder offset 10000 ({})", limit), kSlowGoalMs, kRuns, [&] {
    must(mail::list_messages_view(db, "folder", none, inbox, "all", limit, 10000).has_value(), "deep folder");
  }));
}

void time_searches(const core::MailDb& db, std::vector<bench::Sample>& out) {
  struct Query {
    std::string label, text;
    double goal;
  };
  const Query queries[] = {
      {"search rare word", bench::kRareWord, kFastGoalMs},
      {"search common word", bench::kCommonWord, kSlowGoalMs},
      {"search one-letter prefix", "f", kSlowGoalMs},
      {"search two-letter prefix", "fa", kSlowGoalMs},
      {"search several words", std::string(bench::kCommonWord) + " contact " + bench::kRareWord, kFastGoalMs},
      {"search from:", std::string("from:") + bench::kSenderFragment, kFastGoalMs},
      {"search empty query", "", kFastGoalMs},
  };
  for (const Query& q : queries) {
    out.push_back(bench::time_op(q.label, q.goal, kRuns, [&] {
      must(mail::search_messages(db, q.text, std::nullopt, std::nullopt, "all", 150).has_value(), q.label);
    }));
  }
}

// Stores `count` messages made by `make(i)` and answers messages per second.
template <class Make>
double upsert_rate(const core::MailDb& db, int count, Make make) {
  std::vector<mail::ParsedMessage> messages;
  for (int i = 0; i < count; ++i) messages.push_back(make(i));
  const auto start = std::chrono::steady_clock::now();
  for (const auto& m : messages) must(mail::upsert_synced_message(db, m).has_value(), "upsert");
  return count / std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  bench::MailboxShape shape;
  if (argc > 1) shape.messages = std::atoi(argv[1]);
  TempFolder folder;
  auto connection = core::open_mail_database(folder.path() / "mail.sqlite3");
  must(connection.has_value(), "open");
  const core::MailDb db(std::move(*connection));

  std::printf("seeding %d messages in %d accounts...\n", shape.messages, shape.accounts);
  const auto seed_start = std::chrono::steady_clock::now();
  const bench::SeededMailbox box = bench::seed_mailbox(db, shape);
  const double seed_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - seed_start).count();
  std::printf("seeded in %.1f s; database %.0f MB\n\n", seed_s,
              static_cast<double>(fs::file_size(folder.path() / "mail.sqlite3")) / 1e6);

  std::vector<bench::Sample> samples;
  time_views(db, box, 200, samples);
  time_views(db, box, 50, samples);
  time_searches(db, samples);
  samples.push_back(bench::time_op("recount_folders", kSlowGoalMs, kRuns, [&] {
    must(mail::recount_folders(db, std::nullopt).has_value(), "recount");
  }));
  samples.push_back(bench::time_op("list_accounts", kFastGoalMs, kRuns,
                                   [&] { must(mail::list_accounts(db).has_value(), "accounts"); }));
  bench::print_table(samples);

  bench::MailboxGenerator generator(7, box.account_ids, box.folder_ids);
  const double bulk = box.upserts / box.upsert_seconds;
  const double headers = upsert_rate(db, 5000, [&](int) { return generator.next(0); });
  const double refresh = upsert_rate(db, 5000, [&](int) { return generator.next(0); });
  std::printf("\n| upsert throughput (goal 5000/s) | messages/s |\n|---|---|\n");
  std::printf("| new messages, bodies 2-20 KB (seeding) | %.0f |\n", bulk);
  std::printf("| new messages, headers only | %.0f |\n", headers);
  std::printf("| new messages, headers only, second batch | %.0f |\n", refresh);
  return 0;
}
