// A waiting change whose outcome is not known stays waiting and reaches a real Dovecot later; only the
// server's final word ends it. A look-up by Message-ID that goes unanswered (the connection cut, the
// program quitting) is no "not found"; a Message-ID that differs only in case names another message; a
// refusal that says try again is no refusal; a change in a folder another client deleted or renamed is
// taken back in the window and told, and leaves no message listed that the server does not hold. The
// account reaches the server through a relay that cuts, holds or refuses a chosen command; the server is
// read with doveadm, the client by its store rows and its events.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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
#include "mail/store/server_changes_waiting.hpp"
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
// Long enough for a few sign-ins on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 90s;

std::string message_id(std::string_view subject) {
  std::string id(subject);
  std::ranges::replace(id, ' ', '.');
  return fmt::format("<{}@zerbanix.test>", id);
}

std::string mail(std::string_view subject, std::optional<std::string> id = std::nullopt) {
  return fmt::format("From: a@zerbanix.test\r\nSubject: {}\r\nMessage-ID: {}\r\n\r\nTexte.\r\n", subject,
                     id.value_or(message_id(subject)));
}

std::string numbered(std::string_view name, int n) {
  return fmt::format("{} {:02}", name, n);
}

// Where each copy of a message lies and its flags there: "Projets \Seen \Flagged". Sorted.
using Places = std::vector<std::string>;
using PlacesBySubject = std::map<std::string, Places>;

std::string place(std::string_view folder, bool seen, bool flagged) {
  std::string text(folder);
  if (seen) text += " \\Seen";
  if (flagged) text += " \\Flagged";
  return text;
}

class ChangesInDoubt : public ::testing::Test {
 protected:
  ChangesInDoubt()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", std::string(kPassword)),
        proxy_(server_.implicit_tls_port(), certs_) {
    open_state();
    account_ =
        test::add_server_account(*state_, proxy_.port(), "implicit_tls", std::string(kPassword), "alice");
  }

  // A state on the data folder, as the program opens it at start: a second call is a quit and a start.
  void open_state() {
    dispatcher_.reset();
    state_.reset();
    auto opened = open_mail_state({dir_.path() / "data", false}, &key_store_);
    ASSERT_TRUE(opened) << opened.error();
    state_ = std::move(*opened);
    state_->set_account_task({});
    MirrorJobOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options));
    dispatcher_ = std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }

  std::int64_t waiting() {
    auto found = get_account(state_->db(), account_);
    return found && *found ? (*found)->changes_waiting : -1;
  }

  std::string folder_id(std::string_view remote_name) {
    auto found = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_row(
          c, "SELECT id FROM folders WHERE account_id = ?1 AND remote_name = ?2",
          [](core::RowReader& row) { return row.text(0); }, account_, remote_name);
    });
    return found && *found ? **found : "<no folder " + std::string(remote_name) + ">";
  }

  // "Synchroniser" (the account's special folders), or one folder's pass: a sign-in, which plays what waits.
  void synchronise(std::optional<std::string_view> folder = std::nullopt) {
    AccountSyncOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    const auto folder_id_given = folder ? std::optional(folder_id(*folder)) : std::nullopt;
    auto done = run_sync_now(*app_, *state_, account_, folder_id_given, options);
    EXPECT_TRUE(done) << folder.value_or("Synchroniser") << ": " << (done ? "" : done.error().message_fr);
  }

  void command(std::string_view name, std::string_view subject, std::string_view argument) {
    const std::string args = fmt::format(R"({{"message_ids":["{}"],{}}})",
                                         test::message_with_subject(state_->db(), subject), argument);
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, std::string(name), args);
    EXPECT_TRUE(answer.ok) << name << " " << args << " -> " << answer.value;
  }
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
          "SELECT m.subject, f.remote_name, m.is_unread, m.is_starred"
          " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1",
          [](core::RowReader& row) {
            return std::pair{row.text(0), place(row.text(1), row.integer(2) == 0, row.integer(3) != 0)};
          },
          account_);
    });
    PlacesBySubject out;
    if (!rows) return {{"<store unreadable>", {rows.error()}}};
    for (auto& [subject, where] : *rows) out[subject].push_back(std::move(where));
    for (auto& [subject, places] : out) std::ranges::sort(places);
    return out;
  }

  // The messages of `expected` that are not where and as it says, each with its places seen.
  static PlacesBySubject astray(const PlacesBySubject& expected, PlacesBySubject seen) {
    PlacesBySubject out;
    for (const auto& [subject, places] : expected)
      if (seen[subject] != places) out[subject] = seen[subject];
    return out;
  }

  // Signs in again until `expected` holds on the server: a change kept waiting goes at the next
  // sign-in (the first may find the player of the last one still ending). Answers what is astray.
  PlacesBySubject astray_after_signing_in_again(const PlacesBySubject& expected) {
    return test::eventually(
        PlacesBySubject{},
        [&] {
          synchronise();
          return astray(expected, on_server());
        },
        kLimit);
  }

  // The changes the account tells it could not make, since the last sign-in of "Synchroniser".
  std::vector<std::string> not_made_told() {
    auto texts = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_rows(
          c, "SELECT text_fr FROM server_changes_not_made WHERE account_id = ?1 ORDER BY seq",
          [](core::RowReader& row) { return row.text(0); }, account_);
    });
    return texts ? *texts : std::vector<std::string>{"<store unreadable>"};
  }

  // The statuses told so far that mention `text`.
  std::vector<std::string> told_mentioning(std::string_view text) {
    std::vector<std::string> out;
    for (const auto& event : app_->events())
      if (event.name == "mail:sync-status" && event.payload_json.find(text) != std::string::npos)
        out.push_back(event.payload_json);
    return out;
  }

  test::TempDir dir_;
  test::FakeKeyStore key_store_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  test::ImapCommandProxy proxy_;
  std::shared_ptr<RecordingAppHandle> app_ = std::make_shared<RecordingAppHandle>();
  std::shared_ptr<MailState> state_;
  std::unique_ptr<Dispatcher> dispatcher_;
  std::string account_;
};

// 30 reads wait on the messages of a folder another client made again (a new UIDVALIDITY, the same
// messages); at the way back the first look-up by Message-ID goes unanswered: the connection cut, or the
// program quitting while it waits. The reads stay waiting, and all 30 reach the server at the next
// sign-in; none is told as not found.
TEST_F(ChangesInDoubt, ReadsWhoseLookUpWentUnansweredReachTheServerAtTheNextSignIn) {
  constexpr int kMessages = 30;
  enum class Ending { Cut, Quit };
  for (const Ending ending : {Ending::Cut, Ending::Quit}) {
    SCOPED_TRACE(ending == Ending::Cut ? "connection cut" : "program quit");
    const std::string folder = ending == Ending::Cut ? "Projets" : "Dossiers";
    const auto subject = [&](int n) { return numbered(folder, n); };
    ASSERT_TRUE(server_.create_mailbox(folder));
    for (int n = 1; n <= kMessages; ++n) ASSERT_TRUE(server_.deliver(mail(subject(n)), folder));
    synchronise();
    synchronise(folder);
    out_of_reach();
    for (int n = 1; n <= kMessages; ++n) read(subject(n));
    ASSERT_EQ(test::eventually(
                  std::int64_t{kMessages}, [&] { return waiting(); }, kLimit),
              kMessages);

    const std::uint32_t former = server_.uid_validity(folder);
    ASSERT_TRUE(server_.delete_mailbox(folder));
    ASSERT_TRUE(server_.create_mailbox(folder));
    PlacesBySubject all_read;
    for (int n = 1; n <= kMessages; ++n) {
      ASSERT_TRUE(server_.deliver(mail(subject(n)), folder));
      all_read[subject(n)] = {place(folder, true, false)};
    }
    ASSERT_NE(server_.uid_validity(folder), former);

    const int faults_before = proxy_.faults_met();
    proxy_.set_fault("UID SEARCH HEADER Message-ID",
                     ending == Ending::Cut ? Fault::Cut : Fault::HoldUntilReleased);
    back();
    synchronise();
    ASSERT_TRUE(test::eventually(
        true, [&] { return proxy_.faults_met() > faults_before; }, kLimit))
        << "no look-up by Message-ID reached the relay\n"
        << server_.log();
    if (ending == Ending::Quit) open_state();
    proxy_.set_fault("", Fault::None);

    EXPECT_EQ(astray_after_signing_in_again(all_read), PlacesBySubject{})
        << "reads lost on the server (the messages' places there)\n"
        << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return waiting(); }, kLimit),
              0);
    EXPECT_EQ(told_mentioning("introuvable"), std::vector<std::string>{})
        << "a look-up that went unanswered was told as not found";
  }
}

// A star waited on a message whose folder another client made again, holding now a message whose
// Message-ID differs from it only in case, or two copies of a message with its very Message-ID: no
// message is starred, on the server or in the window, and the account tells the star not made.
TEST_F(ChangesInDoubt, AStarIsMadeOnlyOnTheOneMessageWithItsMessageId) {
  struct Case {
    std::string folder;
    std::string subject;
    std::string id;
    std::vector<std::pair<std::string, std::string>> held_now;  // subject, Message-ID
    std::string told;
  };
  const std::vector<Case> cases = {
      {"Casse", "Original", "<CaseX-77@exemple.ch>", {{"Autre", "<casex-77@exemple.ch>"}}, "introuvable"},
      {"Double",
       "Copie",
       "<copie-5@exemple.ch>",
       {{"Copie A", "<copie-5@exemple.ch>"}, {"Copie B", "<copie-5@exemple.ch>"}},
       "plusieurs"},
  };
  for (const Case& c : cases) ASSERT_TRUE(server_.create_mailbox(c.folder));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject, c.id), c.folder));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  for (const Case& c : cases) synchronise(c.folder);
  out_of_reach();
  for (const Case& c : cases) star(c.subject);
  read("Temoin");  // the witness, made last
  ASSERT_EQ(test::eventually(
                std::int64_t{3}, [&] { return waiting(); }, kLimit),
            3);
  PlacesBySubject untouched;
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.delete_mailbox(c.folder));
    ASSERT_TRUE(server_.create_mailbox(c.folder));
    for (const auto& [subject, id] : c.held_now) {
      ASSERT_TRUE(server_.deliver(mail(subject, id), c.folder));
      untouched[subject].push_back(c.folder);
    }
  }

  back();
  synchronise();
  // Read before signing in again, which forgets what was told.
  EXPECT_EQ(test::eventually(
                PlacesBySubject{},
                [&] {
                  return astray({{"Temoin", {"INBOX \\Seen"}}}, on_server());
                },
                kLimit),
            PlacesBySubject{});
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return waiting(); }, kLimit),
            0);
  EXPECT_EQ(astray(untouched, on_server()), PlacesBySubject{})
      << "another message was starred on the server (the messages' places there)";
  const std::vector<std::string> told = not_made_told();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    EXPECT_TRUE(std::ranges::any_of(told,
                                    [&](const std::string& text) {
                                      return text.find(c.folder) != std::string::npos &&
                                             text.find(c.told) != std::string::npos;
                                    }))
        << "the star not made was not told; the account tells: " << fmt::format("{}", fmt::join(told, " | "));
  }
  for (const Case& c : cases) synchronise(c.folder);
  EXPECT_EQ(astray(untouched, stored()), PlacesBySubject{}) << "another message is shown starred (its rows)";
}

// The server refuses the change once for a passing reason: the change waits, nothing is told, and it
// reaches the server once the server takes it.
TEST_F(ChangesInDoubt, ARefusalThatSaysTryAgainLeavesTheChangeWaitingUntilTheServerTakesIt) {
  struct Case {
    std::string subject;
    std::string command;  // the relay refuses the first command holding this
    std::string answer;
    bool moved = false;  // moved to the inbox, else read
  };
  const std::vector<Case> cases = {
      {"Select indisponible", R"(SELECT "Lecture")", "NO [UNAVAILABLE] Try later"},
      {"Select refuse", R"(SELECT "Lecture")", "NO Mailbox is busy"},
      {"Select mauvais", R"(SELECT "Lecture")", "BAD Internal error"},
      {"Store occupe", "UID STORE", "NO [INUSE] Mailbox in use"},
      {"Store limite", "UID STORE", "NO [LIMIT] Too many commands"},
      {"Store bogue", "UID STORE", "NO [SERVERBUG] Internal error"},
      {"Deplacement occupe", "UID MOVE", "NO [INUSE] Mailbox in use", true},
  };
  ASSERT_TRUE(server_.create_mailbox("Lecture"));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject), "Lecture"));
  synchronise();
  synchronise("Lecture");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject + ": " + c.answer);
    const int faults_before = proxy_.faults_met();
    proxy_.set_refusal(c.answer);
    proxy_.set_fault(c.command, Fault::Refuse, 1);
    if (c.moved)
      move(c.subject, "INBOX");
    else
      read(c.subject);
    EXPECT_TRUE(test::eventually(
        true, [&] { return proxy_.faults_met() > faults_before; }, kLimit))
        << "the change never met the refusal";
    EXPECT_EQ(test::eventually(
                  std::int64_t{1}, [&] { return waiting(); }, kLimit),
              1)
        << "the change should wait after a refusal that says try again";

    const PlacesBySubject read_there = {{c.subject, {c.moved ? "INBOX" : "Lecture \\Seen"}}};
    EXPECT_EQ(astray_after_signing_in_again(read_there), PlacesBySubject{}) << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return waiting(); }, kLimit),
              0);
    EXPECT_EQ(astray(read_there, stored()), PlacesBySubject{}) << "the window should show it read";
    EXPECT_EQ(told_mentioning(c.subject), std::vector<std::string>{}) << "told as refused";
  }
}

// Another client deleted, renamed, or deleted and made again the folder of a waiting change: a read is
// taken back in the window, a move leaves no placeholder the server does not hold, and the account
// tells each change not made with its folder (and its message, where the server refused the folder).
TEST_F(ChangesInDoubt, AChangeInAFolderGoneFromTheServerIsTakenBackAndTold) {
  struct Case {
    std::string subject;
    std::string folder;
    bool moved = false;        // moved to the inbox, else read
    bool made_again = false;   // its folder made again: told by the folder only
    Places listed_after = {};  // the places of its rows after the way back, as the server holds it
  };
  const std::vector<Case> cases = {
      {"Lu efface", "Efface", false, false, {"Efface"}},
      {"Deplace efface", "Efface", true},
      {"Deplace renomme", "Avant", true, false, {"Apres"}},
      {"Deplace recree", "Recree", true, true},
  };
  for (const char* folder : {"Efface", "Avant", "Recree"}) ASSERT_TRUE(server_.create_mailbox(folder));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject), c.folder));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  for (const char* folder : {"Efface", "Avant", "Recree"}) synchronise(folder);
  out_of_reach();
  for (const Case& c : cases) {
    if (c.moved)
      move(c.subject, "INBOX");
    else
      read(c.subject);
  }
  read("Temoin");  // the witness, made last
  ASSERT_EQ(test::eventually(
                std::int64_t{5}, [&] { return waiting(); }, kLimit),
            5);
  ASSERT_TRUE(server_.delete_mailbox("Efface"));
  ASSERT_TRUE(server_.rename_mailbox("Avant", "Apres"));
  ASSERT_TRUE(server_.delete_mailbox("Recree"));
  ASSERT_TRUE(server_.create_mailbox("Recree"));

  back();
  synchronise();
  // Read before signing in again, which forgets what was told.
  EXPECT_EQ(test::eventually(
                PlacesBySubject{},
                [&] {
                  return astray({{"Temoin", {"INBOX \\Seen"}}}, on_server());
                },
                kLimit),
            PlacesBySubject{});
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return waiting(); }, kLimit),
            0);
  const std::vector<std::string> told = not_made_told();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subject);
    const bool names_it = std::ranges::any_of(told, [&](const std::string& text) {
      return text.find(c.folder) != std::string::npos &&
             (c.made_again || text.find(c.subject) != std::string::npos);
    });
    EXPECT_TRUE(names_it) << "not told; the account tells: " << fmt::format("{}", fmt::join(told, " | "));
  }

  synchronise();
  synchronise("Apres");
  PlacesBySubject expected;
  for (const Case& c : cases) expected[c.subject] = c.listed_after;
  EXPECT_EQ(astray(expected, stored()), PlacesBySubject{})
      << "listed where the server does not hold them, or shown read (their rows)";
}

// A waiting change of a kind this program does not know (written by another version of it, say) is
// told and forgotten, never played as a move: the message stays where the server holds it.
TEST_F(ChangesInDoubt, AChangeOfAKindThePlayerDoesNotKnowIsToldAndNeverPlayed) {
  ASSERT_TRUE(server_.create_mailbox("Dest"));
  ASSERT_TRUE(server_.deliver(mail("Inconnu")));
  synchronise();
  const std::string row_id = test::message_with_subject(state_->db(), "Inconnu");
  auto position = with_mail_db(state_->db(), [&](core::Connection& c) {
    return query_row(
        c, "SELECT imap_uid, uid_validity FROM messages WHERE id = ?1",
        [](core::RowReader& row) {
          return std::pair{static_cast<std::uint32_t>(row.integer(0)),
                           static_cast<std::uint32_t>(row.integer(1))};
        },
        row_id);
  });
  ASSERT_TRUE(position && *position);
  WaitingServerChange change;
  change.account_id = account_;
  change.folder_id = folder_id("INBOX");
  change.kind = "copier";
  change.target = "Dest";
  change.uids = {(*position)->first};
  change.row_ids = {row_id};
  change.uid_validity = (*position)->second;
  auto seq = save_waiting_server_change(state_->db(), change);
  ASSERT_TRUE(seq);

  synchronise();
  EXPECT_EQ(test::eventually(
                false, [&] { return server_change_waits(state_->db(), *seq).value_or(true); }, kLimit),
            false);
  EXPECT_EQ(test::eventually(
                true,
                [&] {
                  return std::ranges::any_of(not_made_told(), [](const std::string& text) {
                    return text.find("copier") != std::string::npos;
                  });
                },
                kLimit),
            true)
      << "the change of an unknown kind was not told";
  EXPECT_EQ(astray({{"Inconnu", {"INBOX"}}}, on_server()), PlacesBySubject{})
      << "the change of an unknown kind was played (the message's places on the server)";
}

}  // namespace
}  // namespace zx::mail
