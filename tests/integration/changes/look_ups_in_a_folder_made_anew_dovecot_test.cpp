// Changes waiting in a folder another client made anew (a new UIDVALIDITY) find their messages again by
// Message-ID on a real Dovecot, each on its own: a message whose look-up the server refuses or leaves
// unanswered waits alone while the others are changed and a change after them in the inbox is made; it is
// changed once the server answers. A thousand look-ups on a server that answers each search and fetch
// late are made in few exchanges, and what they learnt is kept as it is learnt. The account reaches the
// server through a relay that refuses, holds or delays a chosen command; the server is read with doveadm.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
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
  LookUpsInAFolderMadeAnew()
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = players()}) {}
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

// A lot of reads wait in "Projets" made anew, a star in the inbox after them. One Message-ID domain for the
// lot: one doveadm move files them all (its header search matches any part of the field).
class LotInAFolderMadeAnew : public LookUpsInAFolderMadeAnew {
 protected:
  static std::string lot(int n) { return fmt::format("Lot {:04}", n); }
  static std::string id_of(int n) { return fmt::format("<Lot.{:04}@lot.zerbanix.test>", n); }

  void file_the_lot(int count) {
    for (int n = 1; n <= count; ++n) server_.deliver_to_inbox_maildir(mail(lot(n), id_of(n)));
    ASSERT_TRUE(server_.move_message("@lot.zerbanix.test", "INBOX", folder_));
  }

  // The lot read and the star made while out of reach, then the folder made anew: answers the places the
  // changes leave on the server.
  PlacesBySubject read_the_lot_then_make_it_anew(int count) {
    PlacesBySubject expected;
    EXPECT_TRUE(server_.create_mailbox(folder_));
    EXPECT_TRUE(server_.deliver(mail("Temoin")));
    synchronise();
    synchronise(folder_);  // the folder's first pass, which would take its newest messages only
    file_the_lot(count);
    synchronise(folder_);
    EXPECT_EQ(stored().size(), static_cast<std::size_t>(count + 1));
    out_of_reach();
    for (int n = 1; n <= count; ++n) {
      read(lot(n));
      expected[lot(n)] = {place(folder_, true, false)};
    }
    star("Temoin");  // made after the reads
    expected["Temoin"] = {place("INBOX", false, true)};
    EXPECT_EQ(eventually_waiting(count + 1, kManyLimit), count + 1);
    former_ = server_.uid_validity(folder_);
    EXPECT_TRUE(server_.delete_mailbox(folder_));
    EXPECT_TRUE(server_.create_mailbox(folder_));
    file_the_lot(count);
    EXPECT_NE(server_.uid_validity(folder_), former_);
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

}  // namespace
}  // namespace zx::mail
