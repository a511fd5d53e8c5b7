// A message whose change waits on an outcome not known holds back only itself, against a real Dovecot
// behind a relay: while the server keeps answering a read's UID STORE "NO [UNAVAILABLE]", a star on another
// message of the same folder, and one in another folder, reach the server; while it keeps refusing the
// search for one message of a folder made anew, a star on a message found there reaches it at once, and
// is not counted waiting with it. The refusals stand until the test lifts them, so that what reached the
// server went beside them, whatever the pauses.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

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

// Long enough for a few sign-ins on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 60s;

class AWaitingMessage : public test::ChangesDovecotFixture {
 protected:
  explicit AWaitingMessage(MirrorJobOptions players)
      : ChangesDovecotFixture({.limit = kLimit, .through_relay = true, .players = std::move(players)}) {}
};

// Tried again a tenth of a second apart: the refused read is soon made once the server takes it.
class AReadRefusedForAMoment : public AWaitingMessage {
 protected:
  AReadRefusedForAMoment() : AWaitingMessage(test::players_pausing(50ms, 100ms)) {}
};

// A1's read is answered NO [UNAVAILABLE] for as long as the test says; A2, in the same folder, and B1, in
// "Projets", are starred, in the same reading as the read (all made while the server was out of reach) or
// after it was refused. Both stars reach the server while the read is still refused; the read is made once
// the server takes it.
TEST_F(AReadRefusedForAMoment, HoldsBackNoOtherMessageOfItsFolder) {
  ASSERT_TRUE(server_.create_mailbox("Projets"));
  struct Case {
    std::string name;
    bool out_of_reach;  // the three made while the server was out of reach, else the stars after the refusal
  };
  for (const Case& c : {Case{"Ensemble", true}, Case{"Apres", false}}) {
    SCOPED_TRACE(c.name);
    const std::string a1 = c.name + " A1";
    const std::string a2 = c.name + " A2";
    const std::string b1 = c.name + " B1";
    ASSERT_TRUE(server_.deliver(mail(a1)));
    ASSERT_TRUE(server_.deliver(mail(a2)));
    ASSERT_TRUE(server_.deliver(mail(b1), "Projets"));
    synchronise();
    synchronise("Projets");
    const int before = relay().faults_met();
    relay().set_refusal("NO [UNAVAILABLE] Message temporarily unavailable");
    relay().set_fault("+FLAGS.SILENT (\\Seen)", Fault::Refuse);  // every read's UID STORE
    if (c.out_of_reach) out_of_reach();
    read(a1);
    if (!c.out_of_reach) {
      ASSERT_TRUE(test::eventually(
          true, [&] { return relay().faults_met() > before; }, limit_));
    }
    star(a2);
    star(b1);
    if (c.out_of_reach) {
      ASSERT_EQ(eventually_waiting(3), 3);
      back();
      synchronise();
    }
    EXPECT_EQ(astray_on_server({{a2, {place("INBOX", false, true)}}, {b1, {place("Projets", false, true)}}}),
              PlacesBySubject{})
        << "a star waited for the refused read\n"
        << server_.log();
    EXPECT_GT(relay().faults_met(), before) << "the read was never refused";
    EXPECT_EQ(on_server()[a1], test::Places{place("INBOX", false, false)}) << "read through the refusal";

    expect_made_once_the_relay_passes({{a1, {place("INBOX", true, false)}}},
                                      "the read was not made once the server took it");
  }
}

// The next try of a change left waiting is ten minutes away: what reaches the server within the test went
// on its own.
class ALookUpRefused : public AWaitingMessage {
 protected:
  ALookUpRefused() : AWaitingMessage(test::players_pausing(10min, 10min)) {}
};

// Five reads wait in a folder another client made anew meanwhile, in one command or five; the search for the
// fifth message is refused NO [SERVERBUG] for as long as the test says. The four found are read, and a star
// on one of them, made with the reads or once they are made, reaches the server at once: only the fifth's
// read waits.
TEST_F(ALookUpRefused, HoldsBackOnlyItsMessageNotAChangeOfOneFound) {
  struct Case {
    std::string folder;
    bool one_read;      // the five read in one command: one change names them all
    bool starred_with;  // the star made with the reads, while the server was out of reach
  };
  const std::vector<Case> cases = {
      {"Ensemble", true, false},
      {"Avant", true, true},
      {"Chacun", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    std::vector<std::string> subjects;
    for (int n = 1; n <= 5; ++n) subjects.push_back(fmt::format("{} {}", c.folder, n));
    ASSERT_TRUE(server_.create_mailbox(c.folder));
    for (const std::string& subject : subjects) ASSERT_TRUE(server_.deliver(mail(subject), c.folder));
    synchronise();
    synchronise(c.folder);
    // The fifth reads of the cases before wait on: their next try is minutes away.
    const std::int64_t left = waiting();
    out_of_reach();
    if (c.one_read) {
      read_all(subjects);
    } else {
      for (const std::string& subject : subjects) read(subject);
    }
    if (c.starred_with) star(subjects[1]);
    const std::int64_t changes = left + (c.one_read ? 1 : 5) + (c.starred_with ? 1 : 0);
    ASSERT_EQ(eventually_waiting(changes), changes);
    make_anew(c.folder, subjects);

    const int before = relay().faults_met();
    relay().set_refusal("NO [SERVERBUG] Internal error occurred. Refer to server log.");
    relay().set_fault(message_id(subjects.back()), Fault::Refuse);
    back();
    synchronise();
    PlacesBySubject expected;
    for (const std::string& subject : subjects) expected[subject] = {place(c.folder, true, false)};
    expected[subjects.back()] = {place(c.folder, false, false)};
    if (!c.starred_with) {
      ASSERT_EQ(astray_on_server(expected), PlacesBySubject{}) << "the four found should be read\n"
                                                               << server_.log();
      star(subjects[1]);
    }
    expected[subjects[1]] = {place(c.folder, true, true)};
    EXPECT_EQ(astray_on_server(expected), PlacesBySubject{})
        << "the star on a message found waited with the fifth (the places now)\n"
        << server_.log();
    EXPECT_EQ(eventually_waiting(left + 1), left + 1) << "only the fifth read should wait";
    EXPECT_GT(relay().faults_met(), before) << "the fifth message's search never met the refusal";
    relay().set_fault("", Fault::None);
  }
}

}  // namespace
}  // namespace zx::mail
