// Benchmark of what changes parked behind a folder that keeps refusing cost the engine while it waits: a
// private Dovecot behind a relay that answers every SELECT of the archive "NO [UNAVAILABLE]", WAITING reads
// and unreads of the archive's messages (10,000 by default) written as clicks write them, and the account's
// player started as at a way back; it is let run through its first round, then timed for SECONDS (180 by
// default) while the user reads a message of the inbox every second through the commands. The player's
// pauses are FIRST and LONGEST (ms; by default 100 and 1,000, a try a second at most, so that a few minutes
// hold many tries; give 2000 and 60000 for the program's own). Not a test: it prints the figures. One whole
// process, so that two builds can be timed against each other from outside:
//
//     build/bench/zx_bench_parked_changes [--waiting W] [--seconds S] [--first MS] [--longest MS]
//
// Printed: the first round (seconds until the player had tried the archive once and the CPU it took); over
// the window, the tries of the archive the relay refused, the process's CPU seconds (user and system, the
// relay's threads included, Dovecot not), per try, and per try and parked change; the inbox reads'
// command answers and their time until their UID STORE reached the server (median, 99th percentile, most),
// and how many never did. Run it with W at 0 for the engine with nothing parked.
//
// An older tree without this folder builds it once the folder and the relay of tests/support are copied
// in: it uses only the commands', the store's and the player's public functions.
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "mail/changes/mirror_jobs.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/content/message_parser.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/imap/server_changes.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/messages_upsert.hpp"
#include "mail/sync/replay_after_sign_in.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/fake_key_store.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"
#include "support/test_ca.hpp"

namespace fs = std::filesystem;
using namespace zx;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kUser = "alice";
constexpr const char* kPassword = "pw";
constexpr int kArchiveMessages = 1000;  // the parked changes are made on these
constexpr int kInboxMessages = 400;     // one read a second: enough for a few minutes
// The journal's kind of a flag change, as both the builds compared write it.
constexpr std::string_view kFlagsKind = "flags";
constexpr auto kFirstRoundLimit = std::chrono::minutes(10);

void must(bool ok, std::string_view what) {
  if (!ok) {
    std::fprintf(stderr, "benchmark step failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::exit(1);
  }
}

double seconds_of(Clock::duration span) {
  return std::chrono::duration<double>(span).count();
}

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string raw_message(std::string_view box, int number) {
  return fmt::format(
      "From: Banque <releves@banque.test>\r\nTo: alice@zerbanix.test\r\nSubject: {0} {1:05d}\r\n"
      "Date: Mon, 7 Dec 2026 10:{2:02d}:{3:02d} +0100\r\nMessage-ID: <{0}-{1}@banque.test>\r\n"
      "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nReleve {1} du mois.\r\n",
      box, number, number / 60 % 60, number % 60);
}

struct Options {
  int waiting = 10000;
  int seconds = 180;
  std::chrono::milliseconds first{100};
  std::chrono::milliseconds longest{1000};
};

Options read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc && std::atoi(argv[i + 1]) >= 0;
    if (arg == "--waiting" && has_value) {
      options.waiting = std::atoi(argv[++i]);
    } else if (arg == "--seconds" && has_value) {
      options.seconds = std::atoi(argv[++i]);
    } else if (arg == "--first" && has_value) {
      options.first = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (arg == "--longest" && has_value) {
      options.longest = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--waiting W] [--seconds S] [--first MS] [--longest MS]\n", argv[0]);
      std::exit(2);
    }
  }
  return options;
}

// The messages of `box` numbered [0, count) as a pass of `folder` stores them at UIDs from 1; answers ids.
std::vector<std::string> store_messages(const mail::MailState& state, const mail::FolderDto& folder,
                                        std::string_view box, int count, std::uint32_t uid_validity) {
  std::vector<std::string> ids;
  for (int at = 0; at < count; at += 100) {
    std::vector<mail::ParsedMessage> batch;
    for (int n = at; n < std::min(count, at + 100); ++n) {
      const mail::FetchedMessageMeta meta{folder.account_id,
                                          folder.id,
                                          static_cast<std::uint32_t>(n + 1),
                                          uid_validity,
                                          {},
                                          core::now_unix(),
                                          true,
                                          false};
      auto message = mail::parse_fetched_message(raw_message(box, n), meta, state.blobs_dir());
      must(message.has_value(), "parse");
      batch.push_back(std::move(*message));
    }
    auto stored = mail::upsert_synced_messages(state.db(), batch);
    must(stored.has_value(), "store");
    ids.insert(ids.end(), stored->begin(), stored->end());
  }
  return ids;
}

mail::FolderDto folder_of_role(const mail::MailState& state, const std::string& account,
                               std::string_view role) {
  auto folder = mail::find_folder_by_role(state.db(), account, std::string(role));
  must(folder && *folder, "folder");
  return **folder;
}

struct Spread {
  double median = 0, p99 = 0, most = 0;
};

Spread spread_ms(std::vector<double> seconds) {
  if (seconds.empty()) return {};
  std::ranges::sort(seconds);
  const auto at = [&](double q) {
    return seconds[static_cast<std::size_t>(q * (seconds.size() - 1))] * 1000;
  };
  return {at(0.5), at(0.99), seconds.back() * 1000};
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = read_options(argc, argv);
  test::TempDir dir;
  const auto certs = test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir.path());
  test::DovecotServer server(certs, kUser, kPassword);
  for (int n = 0; n < kInboxMessages; ++n) must(server.deliver(raw_message("Boite", n)), "deliver");
  test::ImapCommandProxy relay(server.implicit_tls_port(), certs);
  relay.set_refusal("NO [UNAVAILABLE] Archive indisponible");
  relay.set_fault(R"(SELECT "Archive")", test::ImapCommandProxy::Fault::Refuse);

  test::FakeKeyStore key_store;
  auto opened = mail::open_mail_state({dir.path() / "data", false}, &key_store);
  must(opened.has_value(), "open the state");
  std::shared_ptr<mail::MailState> state = std::move(*opened);
  state->set_account_task({});
  const std::string account =
      test::add_server_account(*state, relay.port(), "implicit_tls", kPassword, kUser);
  const std::vector<std::string> inbox =
      store_messages(*state, folder_of_role(*state, account, "inbox"), "Boite", kInboxMessages,
                     server.uid_validity("INBOX"));
  const std::vector<std::string> archived =
      store_messages(*state, folder_of_role(*state, account, "archive"), "Classe", kArchiveMessages, 1);
  for (int n = 0; n < options.waiting; ++n) {
    const bool read = n / kArchiveMessages % 2 == 0;
    must(
        mail::set_messages_read(state->db(), {archived[static_cast<std::size_t>(n % kArchiveMessages)]}, read,
                                mail::JournalEntry{std::string(kFlagsKind),
                                                   std::string(read ? mail::kFlagSeen : mail::kFlagUnseen)})
            .has_value(),
        "a parked change");
  }

  mail::MirrorJobOptions players;
  players.connect.ca_file = certs.ca_file.string();
  players.pauses = {options.first, options.longest, 1'000'000};
  auto app = std::make_shared<mail::RecordingAppHandle>();
  mail::CommandBodies bodies;
  mail::add_message_action_command_bodies(bodies, mail::mirror_job_starter(players));
  mail::Dispatcher dispatcher(state, app, std::move(bodies));

  // The way back: the first round of tries sorts what waits.
  const double cpu_start = cpu_seconds();
  const Clock::time_point start = Clock::now();
  mail::replay_server_changes(app, *state, account, players);
  while (options.waiting > 0 && relay.faults_met() < 2 && Clock::now() - start < kFirstRoundLimit)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const double first_round_s = seconds_of(Clock::now() - start);
  const double first_round_cpu = cpu_seconds() - cpu_start;

  std::printf("parked changes: %d, pauses %lld-%lld ms, window %d s\n", options.waiting,
              static_cast<long long>(options.first.count()), static_cast<long long>(options.longest.count()),
              options.seconds);
  std::printf("first round: %.2f s, CPU %.2f s\n", first_round_s, first_round_cpu);
  std::fflush(stdout);  // a profiler attached from now on sees the window alone

  const int tries_before = relay.faults_met();
  const double cpu_before = cpu_seconds();
  const Clock::time_point window = Clock::now();
  std::vector<double> answers;
  std::vector<std::pair<std::string, Clock::time_point>> reads;  // the STORE line of each, when made
  for (int n = 0; n < options.seconds && n < kInboxMessages; ++n) {
    std::this_thread::sleep_until(window + std::chrono::seconds(n));
    const Clock::time_point asked = Clock::now();
    const std::string args =
        fmt::format(R"({{"message_ids":["{}"],"read":true}})", inbox[static_cast<std::size_t>(n)]);
    must(test::call_command_json(dispatcher, "mail_mark_read", args).ok, "an inbox read");
    answers.push_back(seconds_of(Clock::now() - asked));
    reads.emplace_back(fmt::format("UID STORE {} {}", n + 1, mail::kFlagSeen), asked);
  }
  std::this_thread::sleep_until(window + std::chrono::seconds(options.seconds));
  const double cpu = cpu_seconds() - cpu_before;
  const int tries = relay.faults_met() - tries_before;
  std::vector<double> to_server;
  int never = 0;
  for (const auto& [line, asked] : reads) {
    if (const auto passed = relay.when_passed(line))
      to_server.push_back(seconds_of(*passed - asked));
    else
      ++never;
  }

  const Spread answer = spread_ms(answers);
  const Spread server_time = spread_ms(to_server);
  std::printf("window: %d tries refused, CPU %.3f s, %.3f ms a try, %.5f ms a try and parked change\n", tries,
              cpu, tries > 0 ? cpu * 1000 / tries : 0.0,
              tries > 0 && options.waiting > 0 ? cpu * 1000 / tries / options.waiting : 0.0);
  std::printf("inbox reads: %zu, answered in %.1f / %.1f / %.1f ms (median / 99th / most)\n", answers.size(),
              answer.median, answer.p99, answer.most);
  std::printf("inbox reads on the server after %.0f / %.0f / %.0f ms (median / 99th / most), %d never\n",
              server_time.median, server_time.p99, server_time.most, never);
  return 0;
}
