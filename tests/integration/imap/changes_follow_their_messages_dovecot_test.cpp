// The user's changes reach a real Dovecot each where and as the user left it, whatever the server
// went through meanwhile: a change made on a message whose move has not reached the server follows
// it; a folder another client made again (a new UIDVALIDITY) is told nothing by the UIDs of its
// former messages; a message another client moved, or whose move's target it deleted, is listed once,
// where the server holds it; a burst made as the server comes back loses nothing; hundreds of changes
// of one folder go on a few sign-ins; a change the server refuses for a reason of its own is undone
// and told, naming its folder and message, until the user synchronises; and the count of waiting
// changes counts only those held back. Changes are made through the commands; the server is read with
// doveadm, the client by its store rows and its events.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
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
#include "mail/imap/mirror_jobs.hpp"
#include "mail/imap/sync_now.hpp"
#include "mail/state/recording_app_handle.hpp"
#include "mail/store/accounts.hpp"
#include "support/command_call.hpp"
#include "support/dovecot_server.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/sync_account_fixture.hpp"
#include "support/temp_dir.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "pw";
// Long enough for a few exchanges on a busy machine, and for hundreds of changes; a fault shows as the
// state last seen.
constexpr auto kLimit = 60s;
constexpr auto kManyLimit = 180s;

// Where each copy of a message lies and the flags the user changes on it there, in a fixed order:
// "Projets \Seen \Flagged"; a store row without its server UID says so. Sorted.
using Places = std::vector<std::string>;
// Subject -> its places.
using PlacesBySubject = std::map<std::string, Places>;

std::string message_id(std::string_view subject) {
  std::string id(subject);
  std::ranges::replace(id, ' ', '.');
  return fmt::format("<{}@zerbanix.test>", id);
}

std::string mail(std::string_view subject) {
  return fmt::format("From: a@zerbanix.test\r\nSubject: {}\r\nMessage-ID: {}\r\n\r\nTexte.\r\n", subject,
                     message_id(subject));
}

std::string place(std::string_view folder, bool seen, bool flagged, bool deleted = false,
                  bool has_uid = true) {
  std::string text(folder);
  if (!has_uid) text += " (sans UID)";
  if (seen) text += " \\Seen";
  if (flagged) text += " \\Flagged";
  if (deleted) text += " \\Deleted";
  return text;
}

std::string numbered(std::string_view name, int n) {
  return fmt::format("{} {:03}", name, n);
}

class ChangesFollowTheirMessages : public ::testing::Test {
 protected:
  ChangesFollowTheirMessages()
      : certs_(test::make_test_certificates({"localhost"}, {"127.0.0.1"}, dir_.path())),
        server_(certs_, "alice", std::string(kPassword)),
        state_(test::open_test_mail_state(dir_.path() / "data")) {
    account_ = test::add_server_account(*state_, server_.implicit_tls_port(), "implicit_tls",
                                        std::string(kPassword), "alice");
    // The pages read the account again on each of its statuses: the count they would show then.
    app_ = std::make_shared<RecordingAppHandle>(
        [db = state_->db(), account = account_, most = most_waiting_told_](const std::string& line) {
          if (line.starts_with(R"({"event":"mail:sync-status")")) note_waiting(db, account, *most);
        });
    MirrorJobOptions options;
    options.connect.ca_file = certs_.ca_file.string();
    CommandBodies bodies;
    add_message_action_command_bodies(bodies, mirror_job_starter(options));
    dispatcher_ = std::make_unique<Dispatcher>(state_, app_, std::move(bodies));
  }

  static void note_waiting(const MailDb& db, const std::string& account_id, std::atomic<std::int64_t>& most) {
    auto found = get_account(db, account_id);
    const std::int64_t waiting = found && *found ? (*found)->changes_waiting : 0;
    for (std::int64_t seen = most.load(); waiting > seen && !most.compare_exchange_weak(seen, waiting);) {
    }
  }

  AccountDto account() {
    auto found = get_account(state_->db(), account_);
    return found && *found ? **found : AccountDto{};
  }
  std::int64_t waiting() { return account().changes_waiting; }
  std::string told() {
    const AccountDto now = account();
    return now.sync_status + " : " + now.last_error_fr.value_or("");
  }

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

  void command(std::string_view name, std::string_view subject, std::string_view argument) {
    const std::string args = fmt::format(R"({{"message_ids":["{}"],{}}})",
                                         test::message_with_subject(state_->db(), subject), argument);
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, std::string(name), args);
    EXPECT_TRUE(answer.ok) << name << " " << args << " -> " << answer.value;
  }
  void read(std::string_view subject, bool read) {
    command("mail_mark_read", subject, fmt::format(R"("read":{})", read));
  }
  void star(std::string_view subject, bool starred) {
    command("mail_toggle_star", subject, fmt::format(R"("starred":{})", starred));
  }
  void move(std::string_view subject, std::string_view folder) {
    command("mail_move_messages", subject, fmt::format(R"("target_folder_id":"{}")", folder_id(folder)));
  }

  void set_port(std::uint16_t port) {
    ASSERT_TRUE(with_mail_db(state_->db(), [&](core::Connection& c) {
      return execute(c, "UPDATE accounts SET imap_port = ?2 WHERE id = ?1", account_, std::int64_t{port});
    }));
  }
  void out_of_reach() { set_port(1); }
  void back() { set_port(server_.implicit_tls_port()); }

  // Every message the server holds, in every mailbox, read in one go.
  PlacesBySubject on_server() {
    PlacesBySubject out;
    for (const auto& m : nlohmann::json::parse(server_.fetch_json_everywhere("mailbox flags hdr.subject"))) {
      const std::string flags = m.value("flags", "");
      const auto has = [&](std::string_view flag) { return flags.find(flag) != std::string::npos; };
      out[m.value("hdr.subject", "")].push_back(
          place(m.value("mailbox", ""), has("\\Seen"), has("\\Flagged"), has("\\Deleted")));
    }
    for (auto& [subject, places] : out) std::ranges::sort(places);
    return out;
  }

  // Every row the store lists for the account.
  PlacesBySubject stored() {
    auto rows = with_mail_db(state_->db(), [&](core::Connection& c) {
      return query_rows(
          c,
          "SELECT m.subject, f.remote_name, m.imap_uid > 0, m.is_unread, m.is_starred"
          " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.account_id = ?1",
          [](core::RowReader& row) {
            return std::pair{row.text(0), place(row.text(1), row.integer(3) == 0, row.integer(4) != 0, false,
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

  // Waits until each message of `expected` is where and as it says on the server (or in the store);
  // answers those that are not, each with its places there.
  PlacesBySubject astray_on_server(const PlacesBySubject& expected,
                                   std::chrono::milliseconds limit = kLimit) {
    return test::eventually(
        PlacesBySubject{}, [&] { return astray(expected, on_server()); }, limit);
  }
  PlacesBySubject astray_in_store(const PlacesBySubject& expected, std::chrono::milliseconds limit = kLimit) {
    return test::eventually(
        PlacesBySubject{}, [&] { return astray(expected, stored()); }, limit);
  }
  static PlacesBySubject astray(const PlacesBySubject& expected, PlacesBySubject seen) {
    PlacesBySubject out;
    for (const auto& [subject, places] : expected) {
      if (seen[subject] != places) out[subject] = seen[subject];
    }
    return out;
  }

  // The server back and "Synchroniser", until the read of "Temoin", made after the other changes,
  // reaches the server: the changes before it were played, in the order made.
  void back_and_play_until_the_witness() {
    back();
    synchronise();
    EXPECT_EQ(astray_on_server({{"Temoin", {"INBOX \\Seen"}}}), PlacesBySubject{}) << server_.log();
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return waiting(); }, kLimit),
              0);
  }

  // The statuses told in "mail:sync-status", in order.
  std::vector<std::string> statuses_told() {
    std::vector<std::string> out;
    for (const auto& event : app_->events()) {
      if (event.name == "mail:sync-status")
        out.push_back(nlohmann::json::parse(event.payload_json).value("status", ""));
    }
    return out;
  }

  test::TempDir dir_;
  test::TestCertificates certs_;
  test::DovecotServer server_;
  std::shared_ptr<MailState> state_;
  std::string account_;
  // The most changes the account was seen to hold waiting at each of its statuses told.
  std::shared_ptr<std::atomic<std::int64_t>> most_waiting_told_ =
      std::make_shared<std::atomic<std::int64_t>>(0);
  std::shared_ptr<RecordingAppHandle> app_;
  std::unique_ptr<Dispatcher> dispatcher_;
};

// Another client deleted "Projets" and made it again while the user's changes to its former messages
// waited: the six messages it now holds under the same UIDs are left as they are, and the account says
// what could not be done.
TEST_F(ChangesFollowTheirMessages, AFolderMadeAgainOnTheServerIsToldNothingByItsFormerUids) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (int n = 1; n <= 5; ++n) ASSERT_TRUE(server_.deliver(mail(numbered("Ancien", n)), "Projets"));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  synchronise("Projets");
  out_of_reach();
  command("mail_delete_messages", numbered("Ancien", 1), R"("permanent":true)");
  read(numbered("Ancien", 2), true);
  star(numbered("Ancien", 3), true);
  move(numbered("Ancien", 4), "INBOX");
  command("mail_delete_messages", numbered("Ancien", 5), R"("permanent":false)");
  read("Temoin", true);  // the witness, made last
  EXPECT_EQ(test::eventually(
                std::int64_t{6}, [&] { return waiting(); }, kLimit),
            6)
      << "one change held per command while the server is out of reach";

  const std::uint32_t former = server_.uid_validity("Projets");
  ASSERT_TRUE(server_.delete_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  PlacesBySubject untouched;
  for (int n = 1; n <= 6; ++n) {
    ASSERT_TRUE(server_.deliver(mail(numbered("Nouveau", n)), "Projets"));
    untouched[numbered("Nouveau", n)] = {"Projets"};
  }
  ASSERT_NE(server_.uid_validity("Projets"), former);
  std::vector<std::string> uids;
  for (const auto& m : nlohmann::json::parse(server_.fetch_json("Projets", "uid"))) uids.push_back(m["uid"]);
  ASSERT_EQ(uids, (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));

  back_and_play_until_the_witness();
  const auto tells_projets = [&] {
    const AccountDto now = account();
    return now.sync_status == "error" && now.last_error_fr.value_or("").find("Projets") != std::string::npos;
  };
  EXPECT_TRUE(test::eventually(true, tells_projets, kLimit))
      << "the account should tell what could not be done in Projets; it tells " << told();
  EXPECT_EQ(astray(untouched, on_server()), PlacesBySubject{})
      << "messages of the folder made again were changed by the former messages' UIDs (their places now)";
  EXPECT_EQ(waiting(), 0);
}

// Another client made "Projets" again, holding the same messages under other UIDs, while the user's
// permanent deletion of one of them waited: the deletion is made on that message, found again by the
// Message-ID the journal kept when its row went; the others are left as they are.
TEST_F(ChangesFollowTheirMessages, ADeletionWaitingInAFolderMadeAgainIsMadeOnTheMessageTheUserDeleted) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Garde 1", "Efface", "Garde 2"})
    ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  synchronise("Projets");
  out_of_reach();
  command("mail_delete_messages", "Efface", R"("permanent":true)");
  read("Temoin", true);  // the witness, made last
  EXPECT_EQ(test::eventually(
                std::int64_t{2}, [&] { return waiting(); }, kLimit),
            2);

  const std::uint32_t former = server_.uid_validity("Projets");
  ASSERT_TRUE(server_.delete_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  // In another order: the deleted message's former UID now holds one the user kept.
  for (const char* subject : {"Garde 2", "Garde 1", "Efface"})
    ASSERT_TRUE(server_.deliver(mail(subject), "Projets"));
  ASSERT_NE(server_.uid_validity("Projets"), former);

  back_and_play_until_the_witness();
  EXPECT_EQ(astray_on_server({{"Efface", {}}, {"Garde 1", {"Projets"}}, {"Garde 2", {"Projets"}}}),
            PlacesBySubject{})
      << "the deletion should remove the message the user deleted, and it alone (their places now)\n"
      << server_.log();
}

// A change made on a message whose move the server has not been told yet follows it; the message ends
// where and as the user left it, listed once with its server UID, whether the server was out of reach
// until "Synchroniser" or reachable all along with the changes made without a pause.
TEST_F(ChangesFollowTheirMessages, EachMessageEndsWhereAndAsTheUserLeftItListedOnce) {
  enum class Do { Move, Read, Star };
  struct Step {
    Do what;
    std::string_view folder = {};
  };
  struct Case {
    std::string_view name;
    std::vector<Step> steps;
    std::string_view place;
  };
  const std::vector<Case> cases = {
      {"Deplace puis etoile", {{Do::Move, "Projets"}, {Do::Star}}, "Projets \\Flagged"},
      {"Deplace deux fois", {{Do::Move, "Projets"}, {Do::Move, "Dest"}}, "Dest"},
      {"Deplace lu ramene", {{Do::Move, "Projets"}, {Do::Read}, {Do::Move, "INBOX"}}, "INBOX \\Seen"},
  };
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  ASSERT_TRUE(server_.create_mailbox("Dest"));
  for (const bool away : {true, false}) {
    SCOPED_TRACE(away ? "out of reach until Synchroniser" : "reachable");
    const auto subject = [&](const Case& c) {
      return fmt::format("{} {}", c.name, away ? "absent" : "present");
    };
    PlacesBySubject left;
    for (const Case& c : cases) {
      ASSERT_TRUE(server_.deliver(mail(subject(c))));
      left[subject(c)] = {std::string(c.place)};
    }
    synchronise();
    if (away) out_of_reach();
    std::int64_t changes = 0;
    for (const Case& c : cases) {
      for (const Step& step : c.steps) {
        if (step.what == Do::Move) move(subject(c), step.folder);
        if (step.what == Do::Read) read(subject(c), true);
        if (step.what == Do::Star) star(subject(c), true);
        ++changes;
      }
    }
    if (away) {
      EXPECT_EQ(test::eventually(
                    changes, [&] { return waiting(); }, kLimit),
                changes)
          << "one change held per command while the server is out of reach";
      back();
      synchronise();
    }
    EXPECT_EQ(astray_on_server(left), PlacesBySubject{})
        << "not where and as the user left them on the server (their places there)\n"
        << server_.log();
    synchronise();
    synchronise("Projets");
    synchronise("Dest");
    EXPECT_EQ(astray_in_store(left), PlacesBySubject{})
        << "not listed once, with a server UID, where and as the user left them (their rows)";
    EXPECT_EQ(test::eventually(
                  std::int64_t{0}, [&] { return waiting(); }, kLimit),
              0);
  }
}

// Another client moved the message elsewhere, or deleted the folder it was being moved to, while the
// user's move waited: the message is listed once, where the server holds it.
TEST_F(ChangesFollowTheirMessages,
       AMessageAnotherClientMovedOrLeftWithoutItsTargetIsListedOnceWhereTheServerHoldsIt) {
  struct Case {
    std::string subject;
    std::string_view target;
    std::function<bool()> other_client;
  };
  const std::vector<Case> cases = {
      {"Deplace ailleurs", "Projets",
       [&] { return server_.move_message(message_id("Deplace ailleurs"), "INBOX", "Dest"); }},
      {"Cible supprimee", "Perdu", [&] { return server_.delete_mailbox("Perdu"); }},
  };
  for (const char* folder : {"Projets", "Dest", "Perdu"}) ASSERT_TRUE(server_.create_mailbox(folder));
  for (const Case& c : cases) ASSERT_TRUE(server_.deliver(mail(c.subject)));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  out_of_reach();
  for (const Case& c : cases) move(c.subject, c.target);
  read("Temoin", true);  // the witness, made last
  EXPECT_EQ(test::eventually(
                std::int64_t{3}, [&] { return waiting(); }, kLimit),
            3)
      << "one change held per command while the server is out of reach";
  for (const Case& c : cases) ASSERT_TRUE(c.other_client()) << c.subject;

  back_and_play_until_the_witness();
  synchronise("Projets");
  synchronise("Dest");
  synchronise();
  PlacesBySubject held;
  for (const Case& c : cases) held[c.subject] = on_server()[c.subject];
  const PlacesBySubject expected = {{"Cible supprimee", {"INBOX"}}, {"Deplace ailleurs", {"Dest"}}};
  EXPECT_EQ(held, expected) << "the server should hold each message once, where the other client left it";
  EXPECT_EQ(astray_in_store(held), PlacesBySubject{})
      << "not listed once where the server holds them (their rows)";
}

// Each of 55 messages starred, read and moved while the server was out of reach, the server back as
// soon as the last command answered: every change reaches it, and none is lost in the store.
TEST_F(ChangesFollowTheirMessages, ABurstMadeAsTheServerComesBackLosesNothing) {
  constexpr int kMessages = 55;
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  PlacesBySubject expected;
  for (int n = 1; n <= kMessages; ++n) {
    server_.deliver_to_inbox_maildir(mail(numbered("Rafale", n)));
    expected[numbered("Rafale", n)] = {"Projets \\Seen \\Flagged"};
  }
  synchronise();
  ASSERT_EQ(stored().size(), static_cast<std::size_t>(kMessages));
  out_of_reach();
  for (int n = 1; n <= kMessages; ++n) {
    star(numbered("Rafale", n), true);
    read(numbered("Rafale", n), true);
    move(numbered("Rafale", n), "Projets");
  }
  back();
  synchronise();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "changes lost on the server (the messages' places there)";
  synchronise();
  synchronise("Projets");
  EXPECT_EQ(astray_in_store(expected, kManyLimit), PlacesBySubject{})
      << "changes lost in the store (their rows)";
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return waiting(); }, kManyLimit),
            0);
}

// 600 changes of one folder made while the server was out of reach (reads, unreads, stars and unstars of
// 150 messages) leave each message as the user last left it, on a few sign-ins.
TEST_F(ChangesFollowTheirMessages, HundredsOfChangesOfOneFolderGoOnAFewSignIns) {
  constexpr int kMessages = 150;
  synchronise();  // the inbox's first pass, which would take its newest messages only
  PlacesBySubject expected;
  for (int n = 1; n <= kMessages; ++n) {
    server_.deliver_to_inbox_maildir(mail(numbered("Lot", n)));
    expected[numbered("Lot", n)] = {place("INBOX", n % 2 == 0, n % 3 == 0)};
  }
  synchronise();
  ASSERT_EQ(stored().size(), static_cast<std::size_t>(kMessages));
  out_of_reach();
  for (int n = 1; n <= kMessages; ++n) read(numbered("Lot", n), true);
  for (int n = 1; n <= kMessages; ++n) star(numbered("Lot", n), true);
  for (int n = 1; n <= kMessages; ++n) read(numbered("Lot", n), n % 2 == 0);
  for (int n = 1; n <= kMessages; ++n) star(numbered("Lot", n), n % 3 == 0);
  EXPECT_EQ(test::eventually(
                std::int64_t{4 * kMessages}, [&] { return waiting(); }, kManyLimit),
            4 * kMessages)
      << "one change held per command while the server is out of reach";

  const std::size_t sign_ins_before = server_.sign_ins();
  back();
  synchronise();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "not as the user last left them on the server (their places there)";
  EXPECT_EQ(test::eventually(
                std::int64_t{0}, [&] { return waiting(); }, kManyLimit),
            0);
  EXPECT_LE(server_.sign_ins() - sign_ins_before, 5u)
      << "sign-ins of the synchronisation and of the 600 changes it played";
}

// The server answers a read in "Lecture" NO [NOPERM]: the store shows what the server holds, and the
// account tells it, naming the folder and the message, until the user synchronises, whatever reaches
// the server meanwhile.
TEST_F(ChangesFollowTheirMessages, AChangeTheServerRefusesIsUndoneAndToldUntilTheUserSynchronises) {
  test::ImapCommandProxy proxy(server_.implicit_tls_port(), certs_);
  set_port(proxy.port());
  ASSERT_TRUE(server_.create_mailbox("Lecture"));
  ASSERT_TRUE(server_.deliver(mail("A lire"), "Lecture"));
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  synchronise("Lecture");
  const PlacesBySubject unread = {{"A lire", {"Lecture"}}};
  ASSERT_EQ(astray(unread, stored()), PlacesBySubject{});
  proxy.refuse_in_mailbox("Lecture", "UID STORE");

  read("A lire", true);
  const auto tells_refusal = [&] {
    const AccountDto now = account();
    const std::string text = now.last_error_fr.value_or("");
    return now.sync_status == "error" && text.find("Lecture") != std::string::npos &&
           text.find("A lire") != std::string::npos;
  };
  EXPECT_TRUE(test::eventually(true, tells_refusal, kLimit))
      << "the account should tell the refusal naming Lecture and A lire; it tells " << told();
  EXPECT_GE(proxy.faults_met(), 1);
  EXPECT_EQ(astray_in_store(unread), PlacesBySubject{})
      << "the store should show the message as the server holds it";
  EXPECT_EQ(astray(unread, on_server()), PlacesBySubject{});

  star("Temoin", true);
  EXPECT_EQ(astray_on_server({{"Temoin", {"INBOX \\Flagged"}}}), PlacesBySubject{});
  const std::vector<std::string> before_synchronising = statuses_told();
  synchronise();
  const auto refused = std::ranges::find(before_synchronising, "error");
  ASSERT_NE(refused, before_synchronising.end()) << "the refusal was never told";
  EXPECT_EQ(std::find(refused, before_synchronising.end(), "connected"), before_synchronising.end())
      << "told as connected before the user synchronised: "
      << fmt::format("{}", fmt::join(before_synchronising, ", "));
  EXPECT_EQ(test::eventually(
                std::string("connected"), [&] { return account().sync_status; }, kLimit),
            "connected");
}

// With the server reachable, reads, stars and moves reach it, and the account never counts one of them
// as waiting: neither when the command has answered nor at any status told while they go.
TEST_F(ChangesFollowTheirMessages, ChangesOnTheirWayToAReachableServerAreNotCountedAsWaiting) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  for (const char* subject : {"Lu", "Etoile", "Range"}) ASSERT_TRUE(server_.deliver(mail(subject)));
  synchronise();
  std::atomic<std::int64_t> most_after_answers = 0;
  const auto look = [&] { note_waiting(state_->db(), account_, most_after_answers); };
  read("Lu", true);
  look();
  star("Etoile", true);
  look();
  move("Range", "Projets");
  look();
  const PlacesBySubject expected = {
      {"Etoile", {"INBOX \\Flagged"}}, {"Lu", {"INBOX \\Seen"}}, {"Range", {"Projets"}}};
  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << server_.log();
  EXPECT_EQ(most_after_answers.load(), 0) << "changes counted as waiting once their commands answered";
  EXPECT_EQ(most_waiting_told_->load(), 0) << "changes counted as waiting at a status told while they went";
}

}  // namespace
}  // namespace zx::mail
