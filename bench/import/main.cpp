// Import benchmark: a Maildir folder run through the road of synchronisation (parser, sanitiser,
// blobs, store), and in the same run the terminal indexers a user would pick instead (`mu index`,
// `notmuch new`) on the same files, then the same searches in each, whose hit counts must agree. Not a
// test: it prints tables, and exits 1 when a search count differs or a tool fails.
// Arguments: [MESSAGES] (default 2,000 per corpus) [--corpus synthetic|natural] (default: both)
// [--maildir DIR] (a folder with cur/ or new/ to import instead of the generated ones)
// [--parse-threads N] (threads reading and parsing beside the one storing; default 1). Both corpora
// are deterministic: `synthetic` is made-up words (it flatters an indexer), `natural` is French text
// with real word frequencies and attachment sizes like real mail (bench/support/natural_mail.hpp).
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "load_average.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/state/data_dir.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "maildir_import.hpp"
#include "natural_mail.hpp"
#include "peer_indexers.hpp"
#include "search_table.hpp"
#include "synthetic_mail.hpp"

namespace fs = std::filesystem;
using namespace zx;

namespace {

constexpr std::size_t kMaxQueryHits = 150;  // below our search's page of 200, so every hit is counted

void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

struct Options {
  int messages = 2000;
  std::vector<std::string> corpora = {"synthetic", "natural"};
  std::optional<fs::path> maildir;
  unsigned parse_threads = bench::kDefaultParseThreads;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--maildir" && i + 1 < argc) {
      options.maildir = argv[++i];
      options.corpora = {"maildir"};
    } else if (arg == "--parse-threads" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      options.parse_threads = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (arg == "--corpus" && i + 1 < argc &&
               (std::string_view(argv[i + 1]) == "synthetic" || std::string_view(argv[i + 1]) == "natural")) {
      options.corpora = {argv[++i]};
    } else if (arg.starts_with("-") || std::atoi(argv[i]) <= 0) {
      std::fprintf(stderr,
                   "usage: %s [MESSAGES] [--corpus synthetic|natural] [--maildir DIR] [--parse-threads N]\n",
                   argv[0]);
      std::exit(2);
    } else {
      options.messages = std::atoi(argv[i]);
    }
  }
  return options;
}

void write_corpus(const std::string& corpus, int messages, const fs::path& maildir) {
  for (const char* sub : {"cur", "new", "tmp"}) fs::create_directories(maildir / sub);
  std::optional<bench::SyntheticMail> synthetic;
  std::optional<bench::NaturalMail> natural;
  if (corpus == "synthetic") {
    synthetic.emplace(42);
  } else {
    auto opened = bench::NaturalMail::open(42);
    if (!opened) must(false, opened.error());
    natural.emplace(std::move(*opened));
  }
  for (int i = 0; i < messages; ++i) {
    std::ofstream(maildir / "cur" / fmt::format("{}.bench:2,S", 1700000000 + i), std::ios::binary)
        << (synthetic ? synthetic->message(i) : natural->message(i));
  }
}

// The database and blobs where the engine's own data folder would hold them, so that zx-ipc given
// XDG_DATA_HOME=data_home opens the same mailbox.
mail::MailDb open_store(const fs::path& data_home) {
  const fs::path dir = data_home / mail::kAppIdentifier;
  fs::create_directories(dir);
  ::chmod(data_home.c_str(), 0700);
  ::chmod(dir.c_str(), 0700);
  auto connection = mail::open_mail_database(dir / mail::kMainDatabaseFileName);
  must(connection.has_value(), "open the database");
  return mail::MailDb(std::move(*connection));
}

bench::ImportTarget add_folder(const mail::MailDb& db, const fs::path& data_home) {
  mail::NewAccount account{"import-acc", "moi@exemple.ch",  "Moi",     "custom",       "password",
                           "moi",        "imap.exemple.ch", 993,       "implicit_tls", "smtp.exemple.ch",
                           465,          "implicit_tls",    "#123A63", false,          "idle"};
  must(mail::insert_account(db, account).has_value(), "account");
  must(mail::upsert_folder(db, account.id, "Import", "Import", "/", "custom", "[]").has_value(), "folder");
  const auto folders = mail::list_folders(db, account.id);
  must(folders && !folders->empty(), "folders");
  return {account.id, folders->back().id, data_home / mail::kAppIdentifier / "blobs"};
}

struct CorpusFigures {
  std::string corpus;
  std::size_t messages = 0;
  double megabytes = 0;
  double ours_rate = 0, ours_load = 0;
  std::optional<double> mu_rate, notmuch_rate;
  double mu_load = 0, notmuch_load = 0;
};

std::string rate_text(const std::optional<double>& rate) {
  return rate ? fmt::format("{:.0f}", *rate) : "-";
}

std::string ratio_text(double ours, const std::optional<double>& theirs) {
  return theirs ? fmt::format("{:.2f}", ours / *theirs) : "-";
}

void print_peer_row(const char* name, const char* package, const bench::PeerRun& run, std::size_t messages,
                    double ours_rate, std::optional<double>& rate, double& load) {
  load = bench::load_average();
  if (!run.installed) {
    std::printf("| %s | not installed (%s) | | | |\n", name, package);
  } else if (!run.seconds) {
    std::printf("| %s | failed | | | %.1f |\n", name, load);
  } else {
    rate = static_cast<double>(messages) / *run.seconds;
    std::printf("| %s | %.1f | %.0f | %.2f | %.1f |\n", name, *run.seconds, *rate, ours_rate / *rate, load);
  }
}

// One corpus through us and the peers; false when the search table found a disagreement.
bool run_corpus(const std::string& corpus, const Options& options, const fs::path& work,
                const fs::path& zx_ipc, std::vector<CorpusFigures>& summary) {
  fs::create_directories(work);
  const fs::path maildir = options.maildir.value_or(work / "Maildir");
  if (!options.maildir) write_corpus(corpus, options.messages, maildir);
  const std::vector<fs::path> files = bench::maildir_files(maildir);
  must(!files.empty(), "no message in the Maildir folder");
  CorpusFigures figures;
  figures.corpus = corpus;
  figures.messages = files.size();
  for (const fs::path& f : files) figures.megabytes += static_cast<double>(fs::file_size(f)) / 1e6;
  std::printf("\n## corpus %s: %zu messages, %.0f MB\n\n", corpus.c_str(), files.size(), figures.megabytes);

  const fs::path data_home = work / "data";
  const mail::MailDb db = open_store(data_home);
  const bench::ImportTarget target = add_folder(db, data_home);
  const auto times = bench::import_files(db, files, target, options.parse_threads);
  if (!times) must(false, times.error());
  figures.ours_rate = static_cast<double>(files.size()) / times->seconds;
  figures.ours_load = bench::load_average();
  std::printf("| importer | seconds | messages/s | our rate / theirs | load |\n|---|---|---|---|---|\n");
  std::printf("| zerbanix (read and parse %.1f s over %u threads, store %.1f s) | %.1f | %.0f | | %.1f |\n",
              times->parse_seconds, options.parse_threads, times->store_seconds, times->seconds,
              figures.ours_rate, figures.ours_load);
  const fs::path mu_home = work / "mu";
  const bench::PeerRun mu = bench::time_mu_index(maildir, mu_home);
  print_peer_row("mu index", "maildir-utils", mu, files.size(), figures.ours_rate, figures.mu_rate,
                 figures.mu_load);
  print_peer_row("notmuch new", "notmuch", bench::time_notmuch_new(maildir, work), files.size(),
                 figures.ours_rate, figures.notmuch_rate, figures.notmuch_load);
  summary.push_back(figures);

  auto texts = bench::indexed_texts(db);
  must(texts.has_value(), "read the stored texts");
  std::printf("\n");
  return bench::print_search_table(
      {&db, data_home, zx_ipc, mu.seconds ? std::optional(mu_home) : std::nullopt, work},
      bench::choose_queries(*texts, kMaxQueryHits));
}

void print_summary(const std::vector<CorpusFigures>& summary) {
  std::printf(
      "\n## import, messages/s (ratio: our rate / theirs, above 1 is faster)\n\n"
      "| corpus | messages | MB | zerbanix | load | mu index | ours / mu | load | notmuch new | ours / "
      "notmuch | "
      "load |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const CorpusFigures& f : summary) {
    std::printf("| %s | %zu | %.0f | %.0f | %.1f | %s | %s | %.1f | %s | %s | %.1f |\n", f.corpus.c_str(),
                f.messages, f.megabytes, f.ours_rate, f.ours_load, rate_text(f.mu_rate).c_str(),
                ratio_text(f.ours_rate, f.mu_rate).c_str(), f.mu_load, rate_text(f.notmuch_rate).c_str(),
                ratio_text(f.ours_rate, f.notmuch_rate).c_str(), f.notmuch_load);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  // The harness is built beside the benchmarks' folder.
  const fs::path zx_ipc = fs::canonical("/proc/self/exe").parent_path().parent_path() / "zx-ipc";
  must(fs::exists(zx_ipc), "build/zx-ipc is missing");
  std::string pattern = (fs::temp_directory_path() / "zx-bench-import-XXXXXX").string();
  must(mkdtemp(pattern.data()) != nullptr, "temporary folder");
  const fs::path work = pattern;
  struct Cleanup {
    fs::path path;
    ~Cleanup() {
      std::error_code ignored;
      fs::remove_all(path, ignored);
    }
  } cleanup{work};

  bool agreed = true;
  std::vector<CorpusFigures> summary;
  for (const std::string& corpus : options.corpora) {
    agreed = run_corpus(corpus, options, work / corpus, zx_ipc, summary) && agreed;
    std::error_code ignored;
    fs::remove_all(work / corpus, ignored);  // a corpus takes up to a few GB
  }
  print_summary(summary);
  if (!agreed) std::printf("\nsearch: the tools disagree on a count or a run failed (see MISMATCH above)\n");
  return agreed ? 0 : 1;
}
