// Two commands on one message sent at once, from two threads (read and unread, star and unstar, archive
// and trash): whichever reaches the store last is what the window shows, and a real Dovecot ends the
// same, for every pair. The server is read with doveadm, the window by the store's rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/imap/mirror_jobs.hpp"
#include "mail/imap/sync_now.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

// Races two opposing commands on each of a set of messages and checks that the mail store and a
// Dovecot server settle on the same result. The fixture wires server, store and dispatcher;
// synchronise() brings delivered mails into the store, at_once() sends a pair of commands, and
// in_window() and on_server() write both sides in one text form that astray() compares as plain
// strings. The store is read as soon as the commands have answered, while the server is polled
// until it agrees.
constexpr std::string_view kPassword = "pw";
constexpr auto kLimit = 180s;
// Each pair has a message of its own, so three kinds make 120 messages and 240 commands. Repeating
// the race is what gives both orders of arrival a chance to occur.
constexpr int kPairsOfEachKind = 40;

// Subject -> "Mailbox \Seen \Flagged", the flags the commands change, in that order.
using Places = std::map<std::string, std::string>;

std::string place(std::string_view mailbox, bool seen, bool flagged) {
  return fmt::format("{}{}{}", mailbox, seen ? " \\Seen" : "", flagged ? " \\Flagged" : "");
}

// The Message-ID comes from the subject with spaces made dots, as a bare space is not allowed
// there: "Lu 001" gives "Lu.001" before the @. Distinct subjects thus give distinct identifiers.
std::string mail(std::string_view subject) {
  std::string id(subject);
  std::ranges::replace(id, ' ', '.');
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\nTexte.\r\n", subject,
      id);
}

// Both views must outlive the threads that use them; string literals do. The argument is a raw
// JSON member, pasted into the object as it stands.
struct Command {
  std::string_view name;
  std::string_view argument;  // beside "message_ids"; empty for none
};

class ChangesInOrder : public ::testing::Test {
 protected:
  ChangesInOrder()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", std::string(kPassword)),
        state_(test::open_test_mail_state(dir_.path() / "data")) {
    account_ = test::add_server_account(*state_, server_.implicit_tls_port(), "implicit_tls",
                                        std::string(kPassword), "alice");
    MirrorJobOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options));
    dispatcher_ = std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }

  void synchronise() {
    AccountSyncOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    auto done = run_sync_now(*app_, *state_, account_, std::nullopt, options);
    ASSERT_TRUE(done) << done.error().message_fr;
  }

  void command(const Command& c, const std::string& message_id) {
    const std::string args = c.argument.empty()
                                 ? fmt::format(R"({{"message_ids":["{}"]}})", message_id)
                                 : fmt::format(R"({{"message_ids":["{}"],{}}})", message_id, c.argument);
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, std::string(c.name), args);
    EXPECT_TRUE(answer.ok) << c.name << " " << args << " -> " << answer.value;
  }

  // Both commands released together, each on its own thread.
  void at_once(const Command& first, const Command& second, const std::string& message_id) {
    std::latch start(2);
    const auto send = [&](const Command& c) {
      start.arrive_and_wait();
      command(c, message_id);
    };
    // Both jthreads join at the closing brace, before the latch and the lambda they refer to are
    // destroyed, so at_once() returns only when both commands have answered.
    std::jthread one(send, std::cref(first));
    std::jthread two(send, std::cref(second));
  }

  // Copies of one subject are joined with " + ", so a message left in two mailboxes differs from
  // one that was moved, instead of one copy hiding the other.
  Places on_server() {
    Places out;
    for (const auto& m : nlohmann::json::parse(server_.fetch_json_everywhere("mailbox flags hdr.subject"))) {
      const std::string flags = m.value("flags", "");
      const auto has = [&](std::string_view flag) { return flags.find(flag) != std::string::npos; };
      std::string& where = out[m.value("hdr.subject", "")];
      where += (where.empty() ? "" : " + ") + place(m.value("mailbox", ""), has("\\Seen"), has("\\Flagged"));
    }
    return out;
  }

  // What the window shows: each row's folder and flags.
  Places in_window() {
    auto rows = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_rows(
          c,
          "SELECT m.subject, f.remote_name, m.is_unread, m.is_starred FROM messages m"
          " JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1",
          [](core::RowReader& row) {
            // The store keeps unread where the server keeps \Seen, so the value is inverted:
            // is_unread 0 and is_starred 1 give the folder followed by " \Seen \Flagged".
            return std::pair{row.text(0), place(row.text(1), row.integer(2) == 0, row.integer(3) != 0)};
          },
          account_);
    });
    Places out;
    // No delivered mail has this subject, so a store that cannot be read fails the comparisons and
    // brings its error into their output.
    if (!rows) return {{"<store unreadable>", rows.error()}};
    for (auto& [subject, where] : *rows) {
      std::string& all = out[subject];
      all += (all.empty() ? "" : " + ") + where;
    }
    return out;
  }

  // Takes seen by value because operator[] adds an empty entry for a subject that is absent there,
  // which then counts as a difference. Subjects found only in seen are not reported.
  static Places astray(const Places& expected, Places seen) {
    Places out;
    for (const auto& [subject, where] : expected)
      if (seen[subject] != where) out[subject] = "window: " + where + ", server: " + seen[subject];
    return out;
  }

  // Declaration order matters: certs_ is made with the path of dir_, and server_ with certs_.
  // Destruction runs backwards, so the directory goes last.
  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  std::shared_ptr<MailState> state_;
  std::string account_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(ChangesInOrder, TwoCommandsAtOnceOnOneMessageEndOnTheServerAsInTheWindow) {
  struct Pair {
    std::string_view name;
    Command first, second;
  };
  const std::vector<Pair> pairs = {
      {"Lu", {"mail_mark_read", R"("read":true)"}, {"mail_mark_read", R"("read":false)"}},
      {"Etoile", {"mail_toggle_star", R"("starred":true)"}, {"mail_toggle_star", R"("starred":false)"}},
      {"Range", {"mail_archive_messages", ""}, {"mail_delete_messages", R"("permanent":false)"}},
  };
  const auto subject = [](const Pair& p, int n) { return fmt::format("{} {:03}", p.name, n); };
  synchronise();  // the inbox's first pass, which would take its newest messages only
  for (const Pair& p : pairs)
    for (int n = 1; n <= kPairsOfEachKind; ++n) server_.deliver_to_inbox_maildir(mail(subject(p, n)));
  synchronise();
  ASSERT_EQ(in_window().size(), pairs.size() * kPairsOfEachKind);

  for (int n = 1; n <= kPairsOfEachKind; ++n)
    for (const Pair& p : pairs)
      at_once(p.first, p.second, test::message_with_subject(state_->db(), subject(p, n)));
  const Places shown = in_window();
  EXPECT_EQ(test::eventually(
                Places{}, [&] { return astray(shown, on_server()); }, kLimit, 250ms),
            Places{})
      << "pairs that ended otherwise on the server than in the window";
  // Once the server has been polled, the rows must still be those of the snapshot: a job that
  // rewrote them late would show here.
  EXPECT_EQ(astray(shown, in_window()), Places{}) << "the window changed after the commands answered";
}

}  // namespace
}  // namespace zx::mail
