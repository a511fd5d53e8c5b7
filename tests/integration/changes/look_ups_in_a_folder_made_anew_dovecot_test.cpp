// Changes waiting in a folder another client made anew (a new UIDVALIDITY) find their messages again by
// Message-ID on a real Dovecot, each on its own: a message whose look-up the server refuses or leaves
// unanswered waits alone while the others are changed and a change after them in the inbox is made; it is
// changed once the server answers. A thousand look-ups on a server that answers each search and fetch
// late are made in few exchanges, what they learnt is kept as it is learnt, and a session that ends
// before the look-ups are through leaves the next one to go on from there, each group asked once; the
// look-ups gather the folder's waiting messages whichever change names them. The account reaches the
// server through a relay that refuses, holds or delays a chosen command and counts the commands; the
// server is read with doveadm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "mail/store/journal/journal_changes.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::message_id;
using test::place;
using test::PlacesBySubject;

// Long enough for a few sign-ins and pauses on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 120s;
// Long enough for a thousand changes and their look-ups on a busy machine.
constexpr auto kManyLimit = 300s;

mail::MirrorJobOptions players() {
  mail::MirrorJobOptions options;
  // A look-up left unanswered ends its session after this long.
  options.answer_limit = 3s;
  options.pauses = {200ms, 2s, 100};
  return options;
}

class LookUpsInAFolderMadeAnew : public test::ChangesDovecotFixture {
 protected:
  explicit LookUpsInAFolderMadeAnew(mail::MirrorJobOptions options = players())
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = std::move(options)}) {}
};

// Five reads wait in a folder made anew, one a message or one for the five, a star in the inbox after them;
// the server refuses the fifth message's search, or leaves it unanswered. The four others are read, the
// star made, and the fifth read (what is left of the one for five) waits until the server answers its
// search.
TEST_F(LookUpsInAFolderMadeAnew, ALookUpThatFailsHoldsBackOnlyItsOwnMessage) {
  struct Case {
    std::string folder;
    Fault fault;
    std::string answer;     // a refusal's
    bool one_read = false;  // the five read in one command: one change names them all
  };
  const std::vector<Case> cases = {
      {"Serverbug", Fault::Refuse, "NO [SERVERBUG] Internal error occurred. Refer to server log."},
      {"Ensemble", Fault::Refuse, "NO [SERVERBUG] Internal error occurred. Refer to server log.", true},
      {"Mauvais", Fault::Refuse, "BAD Error in IMAP command UID SEARCH: Unknown argument"},
      {"Muet", Fault::Hold, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> subjects;
    for (int n = 1; n <= 5; ++n) subjects.push_back(fmt::format("{} {}", c.folder, n));
    const std::string witness = "Temoin " + c.folder;
    ASSERT_TRUE(server_.create_mailbox(c.folder));
    for (const std::string& subject : subjects) ASSERT_TRUE(server_.deliver(mail(subject), c.folder));
    ASSERT_TRUE(server_.deliver(mail(witness)));
    synchronise();
    synchronise(c.folder);
    out_of_reach();
    if (c.one_read)
      read_all(subjects);
    else
      for (const std::string& subject : subjects) read(subject);
    star(witness);  // made after the reads
    const std::int64_t changes = c.one_read ? 2 : 6;
    ASSERT_EQ(eventually_waiting(changes), changes);
    make_anew(c.folder, subjects);

    const int faults_before = relay().faults_met();
    relay().set_refusal(c.answer);
    relay().set_fault(message_id(subjects.back()), c.fault);
    back();
    synchronise();
    PlacesBySubject expected;
    for (const std::string& subject : subjects) expected[subject] = {place(c.folder, true, false)};
    expected[subjects.back()] = {place(c.folder, false, false)};
    expected[witness] = {place("INBOX", false, true)};
    EXPECT_EQ(astray_on_server(expected), PlacesBySubject{})
        << "the messages found and the inbox star should be made, the fifth left (their places now)\n"
        << server_.log();
    EXPECT_EQ(eventually_waiting(1), 1) << "the fifth read should wait";
    EXPECT_GT(relay().faults_met(), faults_before) << "the fifth message's search never met the fault";

    // Tried again after a pause, or at the next sign-in.
    relay().set_fault("", Fault::None);
    synchronise();
    expected[subjects.back()] = {place(c.folder, true, false)};
    EXPECT_EQ(astray_on_server(expected), PlacesBySubject{})
        << "the fifth read should be made once the server answers (the places now)\n"
        << server_.log();
    EXPECT_EQ(eventually_waiting(0), 0);
  }
}

// Two messages share a Message-ID in a folder; out of reach the user deletes one of them, to the trash or for
// good, and another client makes the folder anew without it. The one the folder now holds bears the id but
// may be the other: the deletion is told, never made on it, and the folder lists it once.
TEST_F(LookUpsInAFolderMadeAnew, ADeletionOfAMessageGoneIsToldAndNeverMadeOnItsTwin) {
  for (const bool permanent : {false, true}) {
    const std::string folder = permanent ? "JumeauxDefinitif" : "Jumeaux";
    SCOPED_TRACE(folder);
    const std::string kept = "Garde " + folder;
    const std::string twin = "Jumeau " + folder;
    ASSERT_TRUE(server_.create_mailbox(folder));
    ASSERT_TRUE(server_.deliver(mail(kept), folder));
    ASSERT_TRUE(server_.deliver(mail(twin, message_id(kept)), folder));
    synchronise();
    synchronise(folder);
    relay().set_down(true);  // its sessions cut too: the deletion cannot go on one still open
    command("mail_delete_messages", twin, permanent ? R"("permanent":true)" : R"("permanent":false)");
    ASSERT_EQ(eventually_waiting(1), 1);
    make_anew(folder, {kept});
    relay().set_down(false);
    synchronise();
    const std::string in_folder = fmt::format("« {} »", folder);
    EXPECT_FALSE(test::eventually(
        false, [&] { return told_mentioning(in_folder).empty(); }, kLimit))
        << "the deletion not made was not told";
    EXPECT_EQ(eventually_waiting(0), 0);
    synchronise(folder);
    const PlacesBySubject expected = {{kept, {place(folder, false, false)}}};
    EXPECT_EQ(test::astray(expected, on_server()), PlacesBySubject{})
        << "the twin was deleted (places on the server)\n"
        << server_.log();
    EXPECT_EQ(astray_in_store(expected), PlacesBySubject{})
        << "not listed once, where and as expected (rows)";
  }
}

// A lot of reads wait in "Projets" made anew, a star in the inbox after them. One Message-ID domain for the
// lot: one doveadm move files them all (its header search matches any part of the field).
class LotInAFolderMadeAnew : public LookUpsInAFolderMadeAnew {
 protected:
  LotInAFolderMadeAnew() = default;
  explicit LotInAFolderMadeAnew(mail::MirrorJobOptions options)
      : LookUpsInAFolderMadeAnew(std::move(options)) {}

  static std::string lot(int n) { return fmt::format("Lot {:04}", n); }
  static std::string id_of(int n) { return fmt::format("<Lot.{:04}@lot.zerbanix.test>", n); }

  void file_the_lot(int count) {
    for (int n = 1; n <= count; ++n) server_.deliver_to_inbox_maildir(mail(lot(n), id_of(n)));
    ASSERT_TRUE(server_.move_message("@lot.zerbanix.test", "INBOX", folder_));
  }

  // The lot filed in the folder and listed in the window, "Temoin" in the inbox.
  void list_the_lot(int count) {
    EXPECT_TRUE(server_.create_mailbox(folder_));
    EXPECT_TRUE(server_.deliver(mail("Temoin")));
    synchronise();
    synchronise(folder_);  // the folder's first pass, which would take its newest messages only
    file_the_lot(count);
    synchronise(folder_);
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(count + 1));
  }

  // The folder deleted and made again by another client, holding the lot again under new UIDs.
  void make_the_lot_anew(int count) {
    former_ = server_.uid_validity(folder_);
    EXPECT_TRUE(server_.delete_mailbox(folder_));
    EXPECT_TRUE(server_.create_mailbox(folder_));
    file_the_lot(count);
    EXPECT_NE(server_.uid_validity(folder_), former_);
  }

  // The lot read and the star made while out of reach, then the folder made anew: answers the places the
  // changes leave on the server.
  PlacesBySubject read_the_lot_then_make_it_anew(int count) {
    PlacesBySubject expected;
    list_the_lot(count);
    out_of_reach();
    for (int n = 1; n <= count; ++n) {
      read(lot(n));
      expected[lot(n)] = {place(folder_, true, false)};
    }
    star("Temoin");  // made after the reads
    expected["Temoin"] = {place("INBOX", false, true)};
    EXPECT_EQ(eventually_waiting(count + 1, kManyLimit), count + 1);
    make_the_lot_anew(count);
    return expected;
  }

  // The folder's changes of the journal still written under its former UIDVALIDITY.
  std::int64_t under_former_validity() {
    auto changes = waiting_server_changes(state_->db(), account_);
    if (!changes) return -1;
    const std::string folder = folder_id(folder_);
    return std::ranges::count_if(*changes, [&](const WaitingServerChange& change) {
      return change.folder_id == folder && std::ranges::any_of(change.messages, [&](const JournalMessage& m) {
               return m.uid_validity == former_;
             });
    });
  }

  const std::string folder_ = "Projets";
  std::uint32_t former_ = 0;
};

// The server answers each UID command a tenth of a second late, as a distant one does, or straight: all
// thousand reads and the star are made, a few searches and fetches for the lot rather than two for each
// message.
class AThousandLookUps : public LotInAFolderMadeAnew,
                         public ::testing::WithParamInterface<std::chrono::milliseconds> {};

TEST_P(AThousandLookUps, AreAllMadeInAFewExchanges) {
  constexpr int kMessages = 1000;
  const PlacesBySubject expected = read_the_lot_then_make_it_anew(kMessages);
  ASSERT_FALSE(HasFailure());
  relay().set_slowness(GetParam());
  relay().set_fault("UID ", Fault::Slow);
  const auto back_at = std::chrono::steady_clock::now();
  back();
  synchronise();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "changes not made on the server (their places there)\n"
      << server_.log();
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - back_at).count();
  RecordProperty("seconds_until_made", fmt::format("{:.1f}", seconds));
  RecordProperty("uid_commands", relay().faults_met());
  // Each met the relay's delay: a search and a fetch for a group of ids, a store for the lot.
  EXPECT_GT(relay().faults_met(), 0) << "no UID command reached the server";
  EXPECT_LE(relay().faults_met(), kMessages / 10) << "UID commands for a thousand look-ups and reads";
  EXPECT_EQ(eventually_waiting(0, kManyLimit), 0);
}

INSTANTIATE_TEST_SUITE_P(Answers, AThousandLookUps, ::testing::Values(100ms, 0ms),
                         [](const auto& answers) { return answers.param.count() > 0 ? "late" : "straight"; });

// The search for the last message of 200 goes unanswered, each time it is asked, and ends its session:
// what the look-ups learnt before is in the journal, each read found again under the folder's new
// UIDVALIDITY; and every read is made once the server answers.
TEST_F(LotInAFolderMadeAnew, WhatTheLookUpsLearntIsKeptWhenTheSessionEnds) {
  constexpr int kMessages = 200;
  const PlacesBySubject expected = read_the_lot_then_make_it_anew(kMessages);
  ASSERT_FALSE(HasFailure());
  relay().set_fault(id_of(kMessages), Fault::Hold);
  back();
  synchronise();
  EXPECT_EQ(test::eventually(
                std::int64_t{1}, [&] { return under_former_validity(); }, kLimit),
            1)
      << "the reads found before the session ended should be kept under the new UIDVALIDITY";

  relay().set_fault("", Fault::None);
  synchronise();
  EXPECT_EQ(astray_on_server(expected), PlacesBySubject{}) << "changes not made (their places now)\n"
                                                           << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
}

// 1,003 reads wait in "Projets" made anew, the inbox star after them; the server leaves the search of one
// message of the first group unanswered, each time it is asked. That search ends one session; the next
// plays the star and the other reads before it asks that message's search again, and the journal keeps
// what each group taught. Once the server answers, the last read is made.
TEST_F(LotInAFolderMadeAnew, AnUnansweredSearchEndsOneSessionAndTheRestGoesOn) {
  constexpr int kMessages = 1003;
  constexpr int kHeld = 42;
  PlacesBySubject expected = read_the_lot_then_make_it_anew(kMessages);
  ASSERT_FALSE(HasFailure());
  relay().set_fault(id_of(kHeld), Fault::Hold);
  const auto back_at = std::chrono::steady_clock::now();
  back();
  synchronise();
  EXPECT_EQ(astray_on_server({{"Temoin", expected.at("Temoin")}}, kManyLimit), PlacesBySubject{})
      << "the inbox star should be made\n"
      << server_.log();
  RecordProperty(
      "seconds_until_the_star",
      fmt::format("{:.1f}",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - back_at).count()));
  // Each search of that message left unanswered holds the changes behind it for the answer's limit.
  const std::vector<std::string> lines = relay().lines_seen();
  const auto star_sent = std::ranges::find_if(
      lines, [](const std::string& line) { return line.find("(\\Flagged)") != std::string::npos; });
  EXPECT_EQ(
      std::count_if(lines.begin(), star_sent,
                    [](const std::string& line) { return line.find(id_of(kHeld)) != std::string::npos; }),
      1)
      << "searches of the unanswered message before the star";
  expected[lot(kHeld)] = {place(folder_, false, false)};
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "every read but the one whose search goes unanswered should be made (their places now)\n"
      << server_.log();
  EXPECT_EQ(test::eventually(
                std::int64_t{1}, [&] { return under_former_validity(); }, kLimit),
            1)
      << "the reads found should be kept under the new UIDVALIDITY";

  relay().set_fault("", Fault::None);
  synchronise();
  expected[lot(kHeld)] = {place(folder_, true, false)};
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "changes not made once the server answers (their places now)\n"
      << server_.log();
  EXPECT_EQ(eventually_waiting(0, kManyLimit), 0);
}

// Sessions shorter than the look-ups of the lot: every command answered late, each session ended by its
// limit in the middle of what it does.
struct ShortSessions {
  std::chrono::milliseconds answer;
  std::chrono::milliseconds session;
};

void PrintTo(const ShortSessions& limits, std::ostream* out) {
  *out << "answers " << limits.answer.count() << " ms, sessions " << limits.session.count() << " ms";
}

mail::MirrorJobOptions ending_after(std::chrono::milliseconds session) {
  mail::MirrorJobOptions options = players();
  options.session_limit = session;
  return options;
}

class LookUpsOverShortSessions : public LotInAFolderMadeAnew,
                                 public ::testing::WithParamInterface<ShortSessions> {
 protected:
  LookUpsOverShortSessions() : LotInAFolderMadeAnew(ending_after(GetParam().session)) {}
};

// 1,000 reads and the star reach the server over sessions too short for the look-ups of them all: each
// session goes on from the searches the sessions before it had answered. A search is asked again only when
// the session's end cut it before its answer came: at most one a session. The player the reads started
// plays them at its next try: a press would start one with the usual session limit.
TEST_P(LookUpsOverShortSessions, EachGoesOnFromWhereTheLastStopped) {
  constexpr int kMessages = 1000;
  const PlacesBySubject expected = read_the_lot_then_make_it_anew(kMessages);
  ASSERT_FALSE(HasFailure());
  relay().set_slowness(GetParam().answer);
  relay().set_fault("", Fault::Slow);  // every command, the sign-in's too
  const std::size_t sign_ins_before = server_.sign_ins();
  back();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "changes not made on the server (their places there)\n"
      << server_.log();
  const int sessions = static_cast<int>(server_.sign_ins() - sign_ins_before);
  std::vector<std::string> searches;
  for (const std::string& line : relay().lines_seen())
    if (line.find("HEADER Message-ID") != std::string::npos) searches.push_back(line);
  const int asked_again =
      static_cast<int>(searches.size() - std::set<std::string>(searches.begin(), searches.end()).size());
  RecordProperty("searches", static_cast<int>(searches.size()));
  RecordProperty("sessions", sessions);
  EXPECT_GE(static_cast<int>(searches.size()), kMessages / 100) << "searches for the lot";
  EXPECT_LT(asked_again, sessions) << "searches asked again, over " << sessions << " sessions";
  EXPECT_EQ(eventually_waiting(0, kManyLimit), 0);
}

// Under the sanitizers the client is several times slower: a session of 1.5 s there can end before it has
// handled one group's answer, and the lot would never be made however long the test waited.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kShortestSession = 4s;
#else
constexpr auto kShortestSession = 1500ms;
#endif

INSTANTIATE_TEST_SUITE_P(Limits, LookUpsOverShortSessions,
                         ::testing::Values(ShortSessions{1s, 12s}, ShortSessions{100ms, kShortestSession}),
                         [](const auto& limits) {
                           return fmt::format("answers_{}ms_sessions_{}ms", limits.param.answer.count(),
                                              limits.param.session.count());
                         });

// 1,000 messages of "Projets" made anew each read, then archived, one command at a time while out of reach:
// each change is a batch of its own, and the look-ups gather the folder's waiting messages whichever
// change names them, a group at a time: about ten searches for the thousand, not two for each message.
TEST_F(LotInAFolderMadeAnew, EachMessageIsLookedUpOnceWhicheverChangesNameIt) {
  constexpr int kMessages = 1000;
  list_the_lot(kMessages);
  out_of_reach();
  PlacesBySubject expected;
  for (int n = 1; n <= kMessages; ++n) {
    read(lot(n));
    command("mail_archive_messages", lot(n));
    expected[lot(n)] = {place("Archive", true, false)};
  }
  ASSERT_EQ(eventually_waiting(2 * kMessages, kManyLimit), 2 * kMessages);
  make_the_lot_anew(kMessages);
  ASSERT_FALSE(HasFailure());
  back();
  synchronise();
  EXPECT_EQ(astray_on_server(expected, kManyLimit), PlacesBySubject{})
      << "changes not made on the server (their places there)\n"
      << server_.log();
  const int searches = relay().lines_holding("HEADER Message-ID");
  RecordProperty("searches", searches);
  EXPECT_LE(searches, 2 * kMessages / 100) << "searches for a thousand messages each named by two changes";
  EXPECT_EQ(eventually_waiting(0, kManyLimit), 0);
}

}  // namespace
}  // namespace zx::mail
