/*
 * Measures each chosen query three ways, through the engine's own call, a freshly started zx-ipc
 * process and mu find, and checks the hit counts against the count the query was chosen with. The
 * counting functions return an empty optional on failure, and p95_ms takes that as its stop
 * signal, so a failed run prints as "failed" and makes print_search_table return false.
 * indexed_texts stands apart and reads the database into the form choose_queries takes.
 */
#include "search_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "load_average.hpp"
#include "mail/store/search/search.hpp"

namespace zx::bench {
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kRuns = 15;

struct CommandOutput {
  int status = -1;
  std::string text;
};

CommandOutput run_command(const std::string& command) {
  CommandOutput out;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.text.append(buffer, n);
  // The output is read to its end before pclose waits, so a long answer cannot leave the process
  // blocked on a full pipe. The status is zero only for an exit with code 0, and stays -1 when
  // popen fails.
  out.status = ::pclose(pipe);
  return out;
}

// The 95th percentile of kRuns timed calls after one untimed; a failed call fails the whole.
std::optional<double> p95_ms(const std::function<bool()>& call) {
  if (!call()) return std::nullopt;
  std::vector<double> ms;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    if (!call()) return std::nullopt;
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  // With 15 samples the index is 0.95 * 14 = 13.3, cut to 13: the second slowest run.
  return ms[static_cast<std::size_t>(0.95 * static_cast<double>(ms.size() - 1))];
}

std::optional<std::size_t> engine_hits(const mail::MailDb& db, const std::string& query) {
  auto found = mail::search_messages(db, query, std::nullopt, std::nullopt, "all", mail::kMaxSearchResults);
  if (!found) return std::nullopt;
  return found->total;
}

// One zx-ipc process, one request, its answer's count.
std::optional<std::size_t> process_hits(const SearchSetup& setup, const std::string& query) {
  const fs::path request = setup.scratch / "search-request.jsonl";
  // The temporary stream closes at the end of this statement, so the line is written out before
  // the process opens the file. It is written on each call, so the timing includes it.
  std::ofstream(request) << nlohmann::json{{"id", 1},
                                           {"cmd", "mail_search_messages"},
                                           {"args", {{"query", query}, {"limit", mail::kMaxSearchResults}}}}
                                .dump()
                         << '\n';
  const CommandOutput out = run_command(fmt::format(
      "env -u DBUS_SESSION_BUS_ADDRESS XDG_DATA_HOME='{}' '{}' --no-background-tasks < '{}' 2>/dev/null",
      setup.data_home.string(), setup.zx_ipc.string(), request.string()));
  if (out.status != 0) return std::nullopt;
  // With exceptions off, unreadable output gives a discarded value, which is_object refuses.
  const auto answer = nlohmann::json::parse(out.text, nullptr, false);
  if (!answer.is_object() || !answer.contains("ok") || !answer["ok"].contains("total")) return std::nullopt;
  return answer["ok"]["total"].get<std::size_t>();
}

// mu's own query language takes plain words joined by spaces as an AND, like ours.
std::optional<std::size_t> mu_hits(const fs::path& mu_home, const std::string& query) {
  const CommandOutput out =
      run_command(fmt::format("mu find --muhome='{}' --fields=i '{}' 2>/dev/null", mu_home.string(), query));
  if (out.status != 0) return std::nullopt;
  return static_cast<std::size_t>(std::count(out.text.begin(), out.text.end(), '\n'));
}

std::string ms_text(const std::optional<double>& ms) {
  return ms ? fmt::format("{:.1f}", *ms) : "failed";
}

std::string count_text(const std::optional<std::size_t>& n) {
  return n ? std::to_string(*n) : "failed";
}

}  // namespace

mail::StoreResult<std::vector<IndexedText>> indexed_texts(const mail::MailDb& db) {
  return mail::with_mail_db(db, [](core::Connection& c) {
    // In SQLite NULL || text is NULL, so without coalesce one missing column would blank the whole
    // field. The char(10) between columns belongs to no token and keeps the last word of one from
    // joining the first of the next.
    return mail::query_rows(
        c,
        "SELECT coalesce(subject, '') || char(10) || coalesce(body_text, ''), coalesce(from_name, '') || "
        "char(10) || coalesce(from_email, '') || char(10) || coalesce(to_text, '') || char(10) || "
        "coalesce(attachment_names_cache, '') FROM messages ORDER BY imap_uid",
        [](core::RowReader& row) {
          return IndexedText{row.text(0), row.text(1)};
        });
  });
}

bool print_search_table(const SearchSetup& setup, const std::vector<ChosenQuery>& queries) {
  bool agreed = !queries.empty();
  if (queries.empty()) std::printf("no query word: the corpus has no word both tools must count alike\n");
  std::printf(
      "| query | messages holding it | ours: messages | mu: messages | ours in the engine p95 ms | "
      "ours as a process (zx-ipc) p95 ms | mu find p95 ms | our process / mu | load |\n"
      "|---|---|---|---|---|---|---|---|---|\n");
  for (const ChosenQuery& q : queries) {
    const auto ours = engine_hits(*setup.db, q.text);
    const auto process = process_hits(setup, q.text);
    const auto theirs = setup.mu_home ? mu_hits(*setup.mu_home, q.text) : std::nullopt;
    const auto engine_ms = p95_ms([&] { return engine_hits(*setup.db, q.text).has_value(); });
    const auto process_ms = p95_ms([&] { return process_hits(setup, q.text).has_value(); });
    const auto mu_ms =
        setup.mu_home ? p95_ms([&] { return mu_hits(*setup.mu_home, q.text).has_value(); }) : std::nullopt;
    // q.hits comes from the stored text, so two tools that agree on a wrong number still mismatch.
    // An empty `theirs` compares unequal to it, so a failed mu run counts as a mismatch too.
    const bool same =
        ours && process && *ours == q.hits && *process == q.hits && (!setup.mu_home || theirs == q.hits);
    // A failed timing makes the result false without marking the row as a mismatch.
    agreed = agreed && same && engine_ms && process_ms && (!setup.mu_home || mu_ms);
    // The temporary strings behind c_str() live until printf returns. The ratio is above 1 when
    // our process is slower: 12 ms against 8 ms prints 1.50.
    std::printf(
        "| %s | %zu | %s | %s | %s | %s | %s | %s | %.1f |%s\n", q.text.c_str(), q.hits,
        (count_text(ours) + (process == ours ? "" : " (process " + count_text(process) + ")")).c_str(),
        setup.mu_home ? count_text(theirs).c_str() : "-", ms_text(engine_ms).c_str(),
        ms_text(process_ms).c_str(), setup.mu_home ? ms_text(mu_ms).c_str() : "-",
        process_ms && mu_ms ? fmt::format("{:.2f}", *process_ms / *mu_ms).c_str() : "-", load_average(),
        same ? "" : " MISMATCH");
  }
  return agreed;
}

}  // namespace zx::bench
