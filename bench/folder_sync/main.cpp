// Folder synchronisation benchmark: N new messages in the inbox of a private Dovecot, fetched over
// implicit TLS by one synchronisation pass whose folder already has a cursor (so no cap on a first
// pass applies), and by mbsync into a Maildir, in the same run from the same mailbox. Each side runs
// in a process of its own, so that its peak resident memory is its own. Not a test: it prints a table.
// Two corpora, each in a server of its own: the synthetic one, and a realistic one (a real dictionary's
// words drawn with Zipf's law, attachments mostly under 100 KB and a few of 5 to 10 MB).
// Arguments: MESSAGES per corpus (default 2,000; the full run is 20,000); --rounds R (default 2): both
// sides run R times, taking turns at going first, and the best time of each counts, the machine being
// shared; --corpus synthetic|realistic runs only that one.
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

#include "mail/imap/imap_connect.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/sync_cursors.hpp"
#include "mail/sync/folder_sync.hpp"
#include "raw_mail.hpp"
#include "support/dovecot_server.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"
#include "timed_process.hpp"

namespace fs = std::filesystem;
using namespace zx;

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw";
constexpr const char* kAccountId = "bench";
constexpr const char* kMbsync = "/usr/bin/mbsync";
constexpr double kRatioGoal = 1.25;
constexpr double kMemoryGoalMb = 200;

void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

std::string read_text(const fs::path& path) {
  std::ifstream in(path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

mail::ImapSession connect(std::uint16_t port, const std::string& ca_file) {
  mail::ImapConnectOptions options;
  options.ca_file = ca_file;
  auto session = mail::imap_connect("localhost", port, core::ConnectionSecurity::ImplicitTls,
                                    mail::PasswordLogin{kUser, core::SecretString(kPassword)}, options);
  if (!session) {
    std::fprintf(stderr, "connection: %s\n", session.error().message.c_str());
    std::exit(1);
  }
  return std::move(*session);
}

// The pass itself, in the process the parent times: prints the messages stored and the seconds of
// sync_folder alone.
int run_pass(const fs::path& dir, std::uint16_t port, const std::string& ca_file) {
  auto connection = mail::open_mail_database(dir / "mail.sqlite3");
  must(connection.has_value(), "open store");
  const mail::MailDb db(std::move(*connection));
  auto account = mail::get_account(db, kAccountId);
  auto inbox = mail::find_folder_by_role(db, kAccountId, "inbox");
  must(account && *account && inbox && *inbox, "account and inbox");
  mail::ImapSession session = connect(port, ca_file);
  const auto start = std::chrono::steady_clock::now();
  auto outcome = mail::sync_folder(session, db, dir / "blobs", **account, **inbox);
  const double seconds = seconds_since(start);
  mail::imap_logout(std::move(session));
  if (!outcome) {
    std::fprintf(stderr, "sync_folder: %s\n", outcome.error().text.c_str());
    return 1;
  }
  std::printf("%zu %.3f\n", outcome->new_message_ids.size(), seconds);
  return 0;
}

struct Mailbox {
  int messages = 0;
  int large = 0;
  double megabytes = 0;
  std::uint32_t uid_validity = 0;
};

Mailbox fill_inbox(test::DovecotServer& server, int messages, std::uint16_t port, const std::string& ca_file,
                   const bench::ZipfWords* words) {
  Mailbox box;
  bench::RawMailGenerator generator({}, words);
  for (int i = 0; i < messages; ++i) {
    const std::string raw = generator.next(i);
    server.deliver_to_inbox_maildir(raw);
    box.megabytes += static_cast<double>(raw.size()) / 1e6;
    if (raw.size() > 5'000'000) ++box.large;
  }
  box.messages = messages;
  // Dovecot takes the new files in and answers what both synchronisers ask about each message before
  // either is timed: neither pays for the indexing.
  mail::ImapSession session = connect(port, ca_file);
  auto selected = session.select("INBOX", mail::kImapCommandLimit);
  must(selected && selected->uid_validity && selected->exists == static_cast<std::uint32_t>(messages),
       "select the filled inbox");
  box.uid_validity = *selected->uid_validity;
  auto pending =
      session.issue_uid_fetch("1:*", "(UID FLAGS INTERNALDATE RFC822.SIZE)", mail::kImapCommandLimit);
  must(pending && session.finish(std::move(*pending)).has_value(), "index the inbox");
  mail::imap_logout(std::move(session));
  return box;
}

// A fresh store with the account and an inbox cursor under the server's UIDVALIDITY at UID 0: the pass
// is not a first one and fetches every message of the window.
void prepare_store(const fs::path& dir, std::uint16_t port, std::uint32_t uid_validity) {
  fs::create_directories(dir / "blobs");
  auto connection = mail::open_mail_database(dir / "mail.sqlite3");
  must(connection.has_value(), "open store");
  const mail::MailDb db(std::move(*connection));
  auto account = mail::insert_account(
      db, {kAccountId, "alice@zerbanix.test", "Alice", "custom", "password", kUser, "localhost", port,
           "implicit_tls", "localhost", 465, "implicit_tls", "#123A63", false, "syncing"});
  must(account.has_value(), "account");
  auto inbox = mail::find_folder_by_role(db, kAccountId, "inbox");
  must(inbox && *inbox, "inbox");
  must(mail::save_sync_cursor(db, (*inbox)->id, kAccountId, uid_validity, 0, 0, std::nullopt).has_value(),
       "cursor");
}

struct SideRun {
  double seconds = 0;
  double pass_seconds = 0;  // ours: sync_folder alone, without process start, store opening and login
  double peak_rss_mb = 0;
  double cpu_seconds = 0;
};

SideRun run_ours(const fs::path& dir, std::uint16_t port, const std::string& ca_file, const Mailbox& box) {
  prepare_store(dir, port, box.uid_validity);
  const bench::ProcessRun run = bench::run_timed(
      {fs::read_symlink("/proc/self/exe").string(), "--pass", dir.string(), std::to_string(port), ca_file},
      dir / "pass.log");
  const std::string log = read_text(dir / "pass.log");
  int stored = 0;
  double pass_seconds = 0;
  if (run.exit_code != 0 || std::sscanf(log.c_str(), "%d %lf", &stored, &pass_seconds) != 2 ||
      stored != box.messages) {
    std::fprintf(stderr, "our pass (exit %d, %d stored):\n%s\n", run.exit_code, stored, log.c_str());
    std::exit(1);
  }
  fs::remove_all(dir);
  return {run.seconds, pass_seconds, run.peak_rss_mb, run.cpu_seconds};
}

int count_files(const fs::path& folder) {
  int count = 0;
  for (const char* sub : {"cur", "new"}) {
    std::error_code error;
    for (auto it = fs::directory_iterator(folder / sub, error); !error && it != fs::directory_iterator();
         ++it)
      ++count;
  }
  return count;
}

// mbsync as a user would set it up to fetch one inbox, its defaults kept (each message synced to disk,
// as the blob store does).
SideRun run_mbsync(const fs::path& dir, std::uint16_t port, const std::string& ca_file, const Mailbox& box) {
  fs::create_directories(dir / "maildir");
  std::ofstream(dir / "mbsyncrc") << fmt::format(
      "IMAPAccount far\nHost localhost\nPort {}\nUser {}\nPass {}\nSSLType IMAPS\nCertificateFile {}\n\n"
      "IMAPStore far\nAccount far\n\n"
      "MaildirStore near\nPath {}/maildir/\nInbox {}/maildir/INBOX\n\n"
      "Channel bench\nFar :far:\nNear :near:\nPatterns INBOX\nCreate Near\nSync Pull\nSyncState *\n",
      port, kUser, kPassword, ca_file, dir.string(), dir.string());
  const bench::ProcessRun run =
      bench::run_timed({kMbsync, "-q", "-c", (dir / "mbsyncrc").string(), "bench"}, dir / "mbsync.log");
  const int fetched = count_files(dir / "maildir" / "INBOX");
  if (run.exit_code != 0 || fetched != box.messages) {
    std::fprintf(stderr, "mbsync (exit %d, %d fetched):\n%s\n", run.exit_code, fetched,
                 read_text(dir / "mbsync.log").c_str());
    std::exit(1);
  }
  fs::remove_all(dir);
  return {run.seconds, run.seconds, run.peak_rss_mb, run.cpu_seconds};
}

void print_side(const char* name, const SideRun& best, const Mailbox& box) {
  std::printf("| %-34s | %7.2f | %10.0f | %6.1f | %11.0f | %7.2f |\n", name, best.seconds,
              box.messages / best.seconds, box.megabytes / best.seconds, best.peak_rss_mb, best.cpu_seconds);
}

std::string load_average() {
  std::string text = read_text("/proc/loadavg");
  return text.substr(0, text.find(' ', text.find(' ', text.find(' ') + 1) + 1));
}

struct Options {
  int messages = 2000;
  int rounds = 2;
  bool synthetic = true;
  bool realistic = true;
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--rounds" && i + 1 < argc && std::atoi(argv[i + 1]) > 0) {
      options.rounds = std::atoi(argv[++i]);
    } else if (arg == "--corpus" && i + 1 < argc) {
      const std::string_view corpus = argv[++i];
      options.synthetic = corpus == "synthetic";
      options.realistic = corpus == "realistic";
    } else if (arg.starts_with("-") || std::atoi(argv[i]) <= 0) {
      std::fprintf(stderr, "usage: %s [MESSAGES] [--rounds R] [--corpus synthetic|realistic]\n", argv[0]);
      std::exit(2);
    } else {
      options.messages = std::atoi(argv[i]);
    }
  }
  return options;
}

struct CorpusResult {
  std::string name;
  SideRun ours, theirs;
  double our_peak_mb = 0;
};

// Fills a server of its own with the corpus, then times both sides over it.
CorpusResult run_corpus(const char* name, const bench::ZipfWords* words, const Options& options,
                        const test::TestCertificates& certs, const fs::path& work) {
  test::DovecotServer server(certs, kUser, kPassword);
  const std::uint16_t port = server.implicit_tls_port();
  const std::string ca_file = certs.ca_file.string();

  std::printf("\n== %s corpus: filling the inbox with %d messages...\n", name, options.messages);
  const auto fill_start = std::chrono::steady_clock::now();
  const Mailbox box = fill_inbox(server, options.messages, port, ca_file, words);
  std::printf("%d messages, %.0f MB (%d with a 5-10 MB attachment), in %.0f s; load %s\n\n", box.messages,
              box.megabytes, box.large, seconds_since(fill_start), load_average().c_str());

  std::optional<SideRun> ours, theirs;
  double our_peak_mb = 0;
  const auto keep_best = [](std::optional<SideRun>& best, const SideRun& run) {
    if (!best || run.seconds < best->seconds) best = run;
  };
  std::printf("| round | ours s (pass alone) | mbsync s | load |\n|---|---|---|---|\n");
  for (int round = 1; round <= options.rounds; ++round) {
    SideRun a, b;
    const fs::path ours_dir = work / fmt::format("{}-ours-{}", name, round),
                   theirs_dir = work / fmt::format("{}-mbsync-{}", name, round);
    if (round % 2 == 1) {
      a = run_ours(ours_dir, port, ca_file, box);
      b = run_mbsync(theirs_dir, port, ca_file, box);
    } else {
      b = run_mbsync(theirs_dir, port, ca_file, box);
      a = run_ours(ours_dir, port, ca_file, box);
    }
    std::printf("| %d | %.2f (%.2f) | %.2f | %s |\n", round, a.seconds, a.pass_seconds, b.seconds,
                load_average().c_str());
    std::fflush(stdout);
    keep_best(ours, a);
    our_peak_mb = std::max(our_peak_mb, a.peak_rss_mb);
    keep_best(theirs, b);
  }

  std::printf("\n| %-34s | %7s | %10s | %6s | %11s | %7s |\n", "best of each", "seconds", "messages/s",
              "MB/s", "peak RSS MB", "CPU s");
  std::printf("|%s|%s|%s|%s|%s|%s|\n", std::string(36, '-').c_str(), std::string(9, '-').c_str(),
              std::string(12, '-').c_str(), std::string(8, '-').c_str(), std::string(13, '-').c_str(),
              std::string(9, '-').c_str());
  print_side("sync_folder (process, login incl.)", *ours, box);
  print_side("mbsync", *theirs, box);
  return {name, *ours, *theirs, our_peak_mb};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string_view(argv[1]) == "--pass") {
    return run_pass(argv[2], static_cast<std::uint16_t>(std::atoi(argv[3])), argv[4]);
  }
  const Options options = read_options(argc, argv);
  if (access(kMbsync, X_OK) != 0) {
    std::printf("mbsync is missing (package isync): skipped\n");
    return 0;
  }
  test::TempDir work;
  const test::TestCertificates certs =
      test::make_test_certificates({"localhost"}, {"127.0.0.1"}, work.path());

  std::vector<CorpusResult> results;
  if (options.synthetic) results.push_back(run_corpus("synthetic", nullptr, options, certs, work.path()));
  if (options.realistic) {
    const std::optional<bench::ZipfWords> words = bench::ZipfWords::load(bench::kFrenchWordList, 25);
    if (words) {
      results.push_back(run_corpus("realistic", &*words, options, certs, work.path()));
    } else {
      std::printf("\n%s is missing (package wfrench): realistic corpus skipped\n",
                  bench::kFrenchWordList.c_str());
    }
  }

  std::printf(
      "\n| corpus | ours s | mbsync s | ours / mbsync (goal at most %.2f) | our peak MB (goal under %.0f) "
      "|\n",
      kRatioGoal, kMemoryGoalMb);
  std::printf("|---|---|---|---|---|\n");
  for (const CorpusResult& r : results) {
    const double ratio = r.ours.seconds / r.theirs.seconds;
    std::printf("| %s | %.2f | %.2f | %.2f %s | %.0f %s |\n", r.name.c_str(), r.ours.seconds,
                r.theirs.seconds, ratio, ratio <= kRatioGoal ? "yes" : "NO", r.our_peak_mb,
                r.our_peak_mb < kMemoryGoalMb ? "yes" : "NO");
  }
  std::printf("load %s\n", load_average().c_str());
  return 0;
}
