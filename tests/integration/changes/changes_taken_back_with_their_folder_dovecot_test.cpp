// Another client deleted or renamed a folder while two of the user's changes waited in it, against a real
// Dovecot: every change taken back is told on the account, each with its folder and its message, and the
// window shows each one undone (a read unread again, a star taken off, a move's placeholder gone), however
// the player gathered them to send.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using test::astray;
using test::mail;
using test::place;
using test::PlacesBySubject;

// Long enough for a few sign-ins on a busy machine; a fault shows as the state last seen.
constexpr auto kLimit = 60s;

class ChangesTakenBackWithTheirFolder : public test::ChangesDovecotFixture {
 protected:
  ChangesTakenBackWithTheirFolder() : ChangesDovecotFixture({.limit = kLimit}) {}
};

// Two changes wait in each folder, made while the server was out of reach: two reads gathered into one
// UID STORE, a read and a star, two moves to the inbox gathered into one move. Another client deletes or
// renames the folders; at the way back each of the six is told with its message, and shown undone.
TEST_F(ChangesTakenBackWithTheirFolder, EachChangeIsToldWithItsMessageAndShownUndone) {
  enum class Change { Read, Star, Move };
  struct Case {
    std::string folder;
    bool renamed;  // else deleted
    Change first;
    Change second;
    test::Places shown;  // each message's rows once the changes are taken back
  };
  const std::vector<Case> cases = {
      {"Efface", false, Change::Read, Change::Read, {place("Efface", false, false)}},
      {"Avant", true, Change::Read, Change::Star, {place("Avant", false, false)}},
      {"Parti", false, Change::Move, Change::Move, {}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(server_.create_mailbox(c.folder));
    for (const char* n : {"1", "2"}) ASSERT_TRUE(server_.deliver(mail(c.folder + " " + n), c.folder));
  }
  ASSERT_TRUE(server_.deliver(mail("Temoin")));
  synchronise();
  for (const Case& c : cases) synchronise(c.folder);
  out_of_reach();
  const auto make = [&](Change change, const std::string& subject) {
    if (change == Change::Read) read(subject);
    if (change == Change::Star) star(subject);
    if (change == Change::Move) move(subject, "INBOX");
  };
  for (const Case& c : cases) {
    make(c.first, c.folder + " 1");
    make(c.second, c.folder + " 2");
  }
  read("Temoin");  // the witness, made last
  ASSERT_EQ(eventually_waiting(7), 7);
  for (const Case& c : cases)
    ASSERT_TRUE(c.renamed ? server_.rename_mailbox(c.folder, c.folder + " ailleurs")
                          : server_.delete_mailbox(c.folder));

  back_and_play_until_the_witness();
  const std::vector<std::string> told = not_made_told();
  PlacesBySubject expected;
  for (const Case& c : cases) {
    for (const char* n : {"1", "2"}) {
      const std::string subject = c.folder + " " + n;
      SCOPED_TRACE(subject);
      EXPECT_TRUE(std::ranges::any_of(told,
                                      [&](const std::string& text) {
                                        return text.find(c.folder) != std::string::npos &&
                                               text.find(subject) != std::string::npos;
                                      }))
          << "not told; the account tells: " << fmt::format("{}", fmt::join(told, " | "));
      expected[subject] = c.shown;
    }
  }
  EXPECT_EQ(astray(expected, stored()), PlacesBySubject{}) << "shown as if made (their rows)";
}

}  // namespace
}  // namespace zx::mail
