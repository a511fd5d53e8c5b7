// Moves whose outcome the player could not take at face value, against a real Dovecot behind a relay:
// a message archived, brought back and archived again, then starred, is listed once and starred where
// the server holds it (each move's answer names the place that move made, not an earlier one); a move
// the server made but whose answer never came (the connection cut, or the program ended while it was
// withheld) is looked for on the server before what the user did on the message next is played; and
// what the user did on a message whose move the server refused is played where the message stayed.
// Changes are made through the commands; the server is read with doveadm, the client by its store rows.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mail/commands/command_areas.hpp"
#include "mail/engine/dispatcher.hpp"
#include "mail/engine/open_mail_state.hpp"
#include "mail/imap/mirror_jobs.hpp"
#include "mail/imap/sync_now.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/fake_key_store.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;

constexpr std::string_view kPassword = "pw";
constexpr auto kLimit = 60s;

// Subject -> where each copy of the message lies and its flags there, sorted: "Archive \Flagged"; a
// store row without its server UID says so.
using PlacesBySubject = std::map<std::string, std::vector<std::string>>;

std::string mail(std::string_view subject) {
  std::string id(subject);
  std::ranges::replace(id, ' ', '.');
  return fmt::format(
      "From: a@zerbanix.test\r\nSubject: {}\r\nMessage-ID: <{}@zerbanix.test>\r\n\r\nTexte.\r\n", subject,
      id);
}

std::string place(std::string_view folder, bool seen, bool flagged, bool has_uid = true) {
  std::string text(folder);
  if (!has_uid) text += " (sans UID)";
  if (seen) text += " \\Seen";
  if (flagged) text += " \\Flagged";
  return text;
}

class MovesInDoubt : public ::testing::Test {
 protected:
  MovesInDoubt()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", std::string(kPassword)),
        proxy_(server_.implicit_tls_port(), certs_) {
    open_state();
    account_ =
        test::add_server_account(*state_, proxy_.port(), "implicit_tls", std::string(kPassword), "alice");
    for (const char* folder : {"Archive", "Dest", "Plein"}) EXPECT_TRUE(server_.create_mailbox(folder));
  }

  // The state on the data folder, as the program opens it at start, and the commands on it.
  void open_state() {
    dispatcher_.reset();
    state_.reset();
    auto opened = open_mail_state({dir_.path() / "data", false}, &key_store_);
    ASSERT_TRUE(opened) << opened.error();
    state_ = std::move(*opened);
    state_->set_account_task({});
    MirrorJobOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    // A withheld answer is given up after this, rather than after two minutes.
    options.connect.limits.inactivity = 5s;
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options));
    dispatcher_ = std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }

  AccountDto account() {
    auto found = get_account(state_->db(), account_);
    return found && *found ? **found : AccountDto{};
  }
  std::int64_t waiting() { return account().changes_waiting; }

  std::string folder_id(std::string_view remote_name) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT id FROM folders WHERE account_id = ?1 AND remote_name = ?2",
          [](core::RowReader& row) { return row.text(0); }, account_, remote_name);
    });
    return found && *found ? **found : "<no folder " + std::string(remote_name) + ">";
  }

  // "Synchroniser" (the account's special folders), or one folder's pass.
  void synchronise(std::optional<std::string_view> folder = std::nullopt) {
    AccountSyncOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    const auto folder_id_given = folder ? std::optional(folder_id(*folder)) : std::nullopt;
    auto done = run_sync_now(*app_, *state_, account_, folder_id_given, options);
    EXPECT_TRUE(done) << folder.value_or("Synchroniser") << ": " << (done ? "" : done.error().message_fr);
  }

  void command(std::string_view name, std::string_view subject, std::string_view argument = {}) {
    const std::string args =
        fmt::format(R"({{"message_ids":["{}"]{}{}}})", test::message_with_subject(state_->db(), subject),
                    argument.empty() ? "" : ",", argument);
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, std::string(name), args);
    EXPECT_TRUE(answer.ok) << name << " " << args << " -> " << answer.value;
  }
  void archive(std::string_view subject) { command("mail_archive_messages", subject); }
  void read(std::string_view subject) { command("mail_mark_read", subject, R"("read":true)"); }
  void star(std::string_view subject) { command("mail_toggle_star", subject, R"("starred":true)"); }
  void move(std::string_view subject, std::string_view folder) {
    command("mail_move_messages", subject, fmt::format(R"("target_folder_id":"{}")", folder_id(folder)));
  }

  void set_port(std::uint16_t port) {
    ASSERT_TRUE(with_mail_db(state_->db(), [&](core::Connection& c) {
      return execute(c, "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", account_, std::int64_t{port});
    }));
  }
  void out_of_reach() { set_port(1); }
  void back() { set_port(proxy_.port()); }

  PlacesBySubject on_server() {
    PlacesBySubject out;
    for (const auto& m : nlohmann::json::parse(server_.fetch_json_everywhere("mailbox flags hdr.subject"))) {
      const std::string flags = m.value("flags", "");
      const auto has = [&](std::string_view flag) { return flags.find(flag) != std::string::npos; };
      out[m.value("hdr.subject", "")].push_back(
          place(m.value("mailbox", ""), has("\\Seen"), has("\\Flagged")));
    }
    for (auto& [subject, places] : out) std::ranges::sort(places);
    return out;
  }

  PlacesBySubject stored() {
    auto rows = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_rows(
          c,
          "SELECT m.subject, f.remote_name, m.imap_uid > 0, m.is_unread, m.is_starred"
          " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1",
          [](core::RowReader& row) {
            return std::pair{row.text(0), place(row.text(1), row.integer(3) == 0, row.integer(4) != 0,
                                                row.integer(2) != 0)};
          },
          account_);
    });
    PlacesBySubject out;
    if (!rows) return {{"<store unreadable>", {rows.error()}}};
    for (auto& [subject, where] : *rows) out[subject].push_back(std::move(where));
    for (auto& [subject, places] : out) std::ranges::sort(places);
    return out;
  }

  // Waits until each message of `expected` is where and as it says; answers those that are not, each
  // with its places seen.
  static PlacesBySubject astray(const PlacesBySubject& expected,
                                const std::function<PlacesBySubject()>& seen) {
    return test::eventually(
        PlacesBySubject{},
        [&] {
          PlacesBySubject now = seen();
          PlacesBySubject out;
          for (const auto& [subject, places] : expected)
            if (now[subject] != places) out[subject] = now[subject];
          return out;
        },
        kLimit);
  }

  // On the server as expected, then listed once with its server UID and as expected after each folder's
  // pass, nothing left waiting.
  void expect_everywhere(const PlacesBySubject& expected) {
    EXPECT_EQ(astray(expected, [&] { return on_server(); }), PlacesBySubject{})
        << "not where and as the user left them on the server (their places there)\n"
        << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return waiting(); }, kLimit),
              0);
    synchronise();
    for (const char* folder : {"INBOX", "Archive", "Dest"}) synchronise(folder);
    EXPECT_EQ(astray(expected, [&] { return stored(); }), PlacesBySubject{})
        << "not listed once, with a server UID, where and as the user left them (their rows)";
  }

  test::TempDir dir_;
  test::FakeKeyStore key_store_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  test::ImapCommandProxy proxy_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state_;
  std::string account_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Archived, brought back to the inbox and archived again, then starred: each move's answer names the
// place that move made, so the star reaches the message where the server holds it, and the archive
// lists it once; whether the server was out of reach until "Synchroniser" or reachable all along.
TEST_F(MovesInDoubt, ArchivedBroughtBackArchivedAgainThenStarredIsListedOnceStarred) {
  for (const bool away : {true, false}) {
    const std::string subject = away ? "Aller retour absent" : "Aller retour present";
    SCOPED_TRACE(subject);
    ASSERT_TRUE(server_.deliver(mail(subject)));
    synchronise();
    if (away) out_of_reach();
    archive(subject);
    move(subject, "INBOX");
    archive(subject);
    star(subject);
    if (away) {
      EXPECT_EQ(test::eventually(
                    std::int64_t{4}, [&] { return waiting(); }, kLimit),
                4);
      back();
      synchronise();
    }
    expect_everywhere({{subject, {"Archive \\Flagged"}}});
  }
}

// The server made the move, but its answer never came: the connection cut as it came, or withheld until
// the program ended. What the user did next on the message (a star, a move on) reaches it where the
// move put it, and the message is listed once there.
TEST_F(MovesInDoubt, AMoveWhoseAnswerWasLostIsLookedForBeforeWhatFollowsIt) {
  struct Case {
    std::string subject;
    Fault fault;
    bool program_ends;
    bool moved_on;  // else starred
    std::string_view place;
  };
  const Case cases[] = {
      {"Coupe puis etoile", Fault::PassThenCut, false, false, "Archive \\Flagged"},
      {"Coupe puis deplace", Fault::PassThenCut, false, true, "Dest"},
      {"Fin puis etoile", Fault::PassThenHold, true, false, "Archive \\Flagged"},
  };
  synchronise();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    ASSERT_TRUE(server_.deliver(mail(c.subject)));
    synchronise();
    const int kept_before = proxy_.answers_kept();
    proxy_.set_fault("UID MOVE", c.fault, 1);
    move(c.subject, "Archive");
    ASSERT_TRUE(test::eventually(
        true, [&] { return proxy_.answers_kept() > kept_before; }, kLimit))
        << "the move never reached the server\n"
        << server_.log();
    proxy_.set_fault("", Fault::None);
    // Cut: the player has given the move up (held) before the user goes on, as a later click would.
    if (!c.program_ends) {
      ASSERT_TRUE(test::eventually(
          true, [&] { return waiting() >= 1; }, kLimit));
    }
    if (c.moved_on)
      move(c.subject, "Dest");
    else
      star(c.subject);
    if (c.program_ends) {
      open_state();
      synchronise();
    }
    expect_everywhere({{c.subject, {std::string(c.place)}}});
  }
}

// Out of reach, one message moved to a full folder and starred there, another moved to the full folder
// then on to one that takes it, and read there: the server refuses both moves to the full folder (UID
// MOVE and UID COPY answered OVERQUOTA). The star reaches the first where the server kept it, the inbox;
// the second move and its read are made; the refusal is told.
TEST_F(MovesInDoubt, WhatFollowsARefusedMoveIsPlayedWhereTheMessageStayed) {
  for (const char* subject : {"Plein puis etoile", "Plein puis ailleurs"})
    ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  synchronise("Plein");
  out_of_reach();
  move("Plein puis etoile", "Plein");
  star("Plein puis etoile");
  move("Plein puis ailleurs", "Plein");
  move("Plein puis ailleurs", "Dest");
  read("Plein puis ailleurs");
  EXPECT_EQ(test::eventually(
                std::int64_t{5}, [&] { return waiting(); }, kLimit),
            5);
  proxy_.set_refusal("NO [OVERQUOTA] Quota exceeded");
  proxy_.set_fault("Plein", Fault::Refuse);
  back();
  synchronise();
  // Told until the user synchronises again.
  const auto told = [&] { return account().last_error_fr.value_or(""); };
  EXPECT_TRUE(test::eventually(
      true, [&] { return told().find("Plein") != std::string::npos; }, kLimit))
      << "the refused move should be told; the account tells " << told();
  EXPECT_GE(proxy_.faults_met(), 2);
  expect_everywhere({{"Plein puis etoile", {"INBOX \\Flagged"}}, {"Plein puis ailleurs", {"Dest \\Seen"}}});
}

}  // namespace
}  // namespace zx::mail
