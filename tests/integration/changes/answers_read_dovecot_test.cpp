// Every exchange the player of waiting changes makes with a real Dovecot, met through a relay with every
// answer a server gives: OK, a plain NO, a NO with each of the codes that say "try again", BAD, the
// connection cut before the server sees the command, cut once the server made it, no answer, a BYE. Each
// row says what the user finds after: the change made on the server once (it waited while the outcome was
// not known), or refused for good, told with its message and the server left as it was. Besides the
// table: a lost move whose target holds two copies with the message's Message-ID, a lost move of a
// message without a Message-ID, and a move written by the build before, which did not note it as sent.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "mail/store/mail_db.hpp"
#include "mail/sync/sync_now.hpp"
#include "support/changes_dovecot_fixture.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/journal_built_before.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::astray;
using test::mail;
using test::place;
using test::Places;
using test::PlacesBySubject;

constexpr auto kLimit = 60s;

MirrorJobOptions players() {
  MirrorJobOptions options;
  // An answer withheld is given up after this, rather than after two minutes.
  options.connect.limits.inactivity = 4s;
  return options;
}

// How the relay meets the command.
enum class Answer { Ok, No, NoUnavailable, NoInUse, NoLimit, NoServerBug, Bad, Cut, MadeThenCut, Hold, Bye };

struct AnswerShape {
  Answer answer;
  std::string_view name;
  Fault fault;
  std::string_view refusal;  // for Fault::Refuse
};

constexpr AnswerShape kAnswers[] = {
    {Answer::Ok, "OK", Fault::None, ""},
    {Answer::No, "NO", Fault::Refuse, "NO Permission denied"},
    {Answer::NoUnavailable, "NO UNAVAILABLE", Fault::Refuse, "NO [UNAVAILABLE] Try later"},
    {Answer::NoInUse, "NO INUSE", Fault::Refuse, "NO [INUSE] Mailbox in use"},
    {Answer::NoLimit, "NO LIMIT", Fault::Refuse, "NO [LIMIT] Too many commands"},
    {Answer::NoServerBug, "NO SERVERBUG", Fault::Refuse, "NO [SERVERBUG] Internal error"},
    {Answer::Bad, "BAD", Fault::Refuse, "BAD Command error"},
    {Answer::Cut, "coupe", Fault::Cut, ""},
    {Answer::MadeThenCut, "fait puis coupe", Fault::PassThenCut, ""},
    {Answer::Hold, "sans reponse", Fault::Hold, ""},
    {Answer::Bye, "BYE", Fault::Bye, ""},
};

// What the user finds once the answer was met and the server answers again.
enum class Expect {
  Made,     // the change on the server once, nothing told, nothing waiting
  Refused,  // told with its message, the server and the window as before the change, nothing waiting
};

// The exchange a row's fault meets, and the change that makes the player send it.
enum class Exchange { Select, List, Search, Fetch, Store, Move, Copy, DeletedAfterCopy, Expunge };

struct ExchangeShape {
  Exchange exchange;
  std::string_view name;
  // The answers whose reading is the server's final word for this exchange; every other one leaves the
  // outcome not known, and the change is made once the server answers.
  std::vector<Answer> refused_for_good;
};

const ExchangeShape kExchanges[] = {
    // A folder the server still lists was refused for a while, whatever the refusal.
    {Exchange::Select, "SELECT", {}},
    // A LIST that did not end OK says nothing of the folder.
    {Exchange::List, "LIST", {}},
    // A look-up that failed is no "not found".
    {Exchange::Search, "UID SEARCH", {}},
    {Exchange::Fetch, "UID FETCH", {}},
    {Exchange::Store, "UID STORE", {Answer::No, Answer::Bad}},
    // A refused UID MOVE means a server without MOVE: the move is made by a copy.
    {Exchange::Move, "UID MOVE", {}},
    {Exchange::Copy, "UID COPY", {Answer::No, Answer::Bad}},
    // Refused, the source keeps its message beside the copy made.
    {Exchange::DeletedAfterCopy, "UID STORE Deleted apres UID COPY", {Answer::No, Answer::Bad}},
    // The messages marked deleted, the deletion is made whatever the EXPUNGE's answer: the server no
    // longer shows them.
    {Exchange::Expunge, "UID EXPUNGE", {}},
};

void PrintTo(const ExchangeShape& shape, std::ostream* out) {
  *out << shape.name;
}

bool moves(Exchange exchange) {
  return exchange == Exchange::Move || exchange == Exchange::Copy || exchange == Exchange::DeletedAfterCopy;
}

// Only a command the server acts on can be made and its answer then cut.
bool applies(Exchange exchange, Answer answer) {
  if (answer != Answer::MadeThenCut) return true;
  return exchange == Exchange::Store || moves(exchange) || exchange == Exchange::Expunge;
}

// Places tell folder and flags, and a copy the server holds marked deleted.
class AnswersRead : public test::ChangesDovecotFixture {
 protected:
  AnswersRead()
      : ChangesDovecotFixture(
            {.limit = kLimit, .through_relay = true, .players = players(), .marks_deleted = true}) {
    EXPECT_TRUE(server_.create_mailbox("Dest"));
  }

  // The statuses told so far that mention `text`.
  // Signs in again until `expected` holds on the server; answers what is astray.
  PlacesBySubject astray_after_signing_in_again(const PlacesBySubject& expected) {
    return test::eventually(
        PlacesBySubject{},
        [&] {
          synchronise();
          return astray(expected, on_server());
        },
        kLimit);
  }

  // `subject` delivered to the inbox and moved to Dest; the server makes the move and its answer meets
  // `fault` (cut or withheld). Answers whether the move reached the server.
  bool move_losing_its_answer(std::string_view subject, Fault fault, std::optional<std::string> raw = {}) {
    if (!server_.deliver(raw.value_or(mail(subject)))) return false;
    synchronise();
    relay().set_fault("UID MOVE", fault, 1);
    move(subject, "Dest");
    return test::eventually(
        true, [&] { return relay().answers_kept() > 0; }, kLimit);
  }

  // Nothing left waiting, and each message listed once, where and as `expected` says, after the passes
  // of the inbox and Dest.
  void expect_listed_once(const PlacesBySubject& expected) {
    EXPECT_EQ(eventually_waiting(0), 0);
    synchronise("INBOX");
    synchronise("Dest");
    EXPECT_EQ(astray_in_store(expected), PlacesBySubject{})
        << "not listed once, where and as expected (rows)";
  }

  void meet(const AnswerShape& shape, const std::string& text) {
    if (shape.fault == Fault::Refuse) relay().set_refusal(std::string(shape.refusal));
    relay().set_fault(text, shape.fault, 1);
  }

  // One row: a message of its own in a folder of its own, the change made, the answer met, then the
  // server answering again.
  void play_row(const ExchangeShape& exchange, const AnswerShape& answer);
};

void AnswersRead::play_row(const ExchangeShape& exchange, const AnswerShape& shape) {
  // Named apart from every command the relay looks for: a SELECT or LIST of it meets no other row's fault.
  const std::string folder = fmt::format("T{} {}", static_cast<int>(exchange.exchange), shape.name);
  const std::string subject = fmt::format("{} / {}", exchange.name, shape.name);
  const Expect expect =
      std::ranges::find(exchange.refused_for_good, shape.answer) != exchange.refused_for_good.end()
          ? Expect::Refused
          : Expect::Made;
  SCOPED_TRACE(fmt::format("{} answered {}: expected {}", exchange.name, shape.name,
                           expect == Expect::Made ? "made" : "refused"));
  ASSERT_TRUE(server_.create_mailbox(folder));
  ASSERT_TRUE(server_.deliver(mail(subject), folder));
  synchronise();
  synchronise(folder);
  const int faults_before = relay().faults_met();
  const bool looked_up = exchange.exchange == Exchange::Search || exchange.exchange == Exchange::Fetch;
  if (looked_up) out_of_reach();
  if (exchange.exchange == Exchange::Copy || exchange.exchange == Exchange::DeletedAfterCopy)
    relay().hide_move();
  const std::string quoted = fmt::format("\"{}\"", folder);
  switch (exchange.exchange) {
    case Exchange::Select:
      meet(shape, "SELECT " + quoted);
      break;
    case Exchange::List:
      relay().refuse_first("SELECT " + quoted, "NO Mailbox is busy");
      meet(shape, "LIST \"\" " + quoted);
      break;
    case Exchange::Store:
      meet(shape, "UID STORE");
      break;
    case Exchange::Move:
      meet(shape, "UID MOVE");
      break;
    case Exchange::Copy:
      meet(shape, "UID COPY");
      break;
    case Exchange::DeletedAfterCopy:
      meet(shape, "(\\Deleted)");
      break;
    case Exchange::Expunge:
      meet(shape, "UID EXPUNGE");
      break;
    default:
      break;
  }
  PlacesBySubject done;
  PlacesBySubject before = {{subject, {place(folder, false, false)}}};
  if (moves(exchange.exchange)) {
    move(subject, "Dest");
    done = {{subject, {"Dest"}}};
  } else if (exchange.exchange == Exchange::Expunge) {
    command("mail_delete_messages", subject, R"("permanent":true)");
    // Marked deleted, the message is gone for every client; the EXPUNGE only tidies.
    const bool expunged = shape.fault == Fault::None || shape.fault == Fault::PassThenCut;
    done = {{subject, expunged ? Places{} : Places{place(folder, false, false, true)}}};
  } else {
    read(subject);
    done = {{subject, {place(folder, true, false)}}};
  }
  if (looked_up) {
    // Made anew by another client, the folder holds the message under a UID the player must look up.
    ASSERT_TRUE(server_.delete_mailbox(folder));
    ASSERT_TRUE(server_.create_mailbox(folder));
    ASSERT_TRUE(server_.deliver(mail(subject), folder));
    meet(shape, exchange.exchange == Exchange::Search ? "UID SEARCH HEADER" : "UID FETCH");
    back();
    synchronise();
  }
  if (shape.fault != Fault::None) {
    ASSERT_TRUE(test::eventually(
        true, [&] { return relay().faults_met() > faults_before; }, kLimit))
        << "the change never met the answer\n"
        << server_.log();
  }
  if (expect == Expect::Refused) {
    EXPECT_FALSE(test::eventually(
        false, [&] { return told_mentioning(subject).empty(); }, kLimit))
        << "a refusal for good should be told";
  }
  relay().set_fault("", Fault::None);
  PlacesBySubject held = expect == Expect::Made ? done : before;
  if (expect == Expect::Refused && exchange.exchange == Exchange::DeletedAfterCopy)
    held[subject].push_back("Dest");
  std::ranges::sort(held[subject]);
  EXPECT_EQ(astray_after_signing_in_again(held), PlacesBySubject{})
      << "not where and as expected on the server (its places there)\n"
      << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  if (expect == Expect::Made) {
    EXPECT_EQ(told_mentioning(subject), std::vector<std::string>{});
  }
  synchronise(folder);
  synchronise("Dest");
  // The window lists no message marked deleted.
  if (exchange.exchange == Exchange::Expunge) held = {{subject, {}}};
  EXPECT_EQ(astray_in_store(held), PlacesBySubject{}) << "the window does not show what the server holds";
}

class AnswersReadTable : public AnswersRead, public ::testing::WithParamInterface<ExchangeShape> {};

TEST_P(AnswersReadTable, EachAnswerLeavesTheChangeMadeOnceOrRefusedAndTold) {
  for (const AnswerShape& shape : kAnswers)
    if (applies(GetParam().exchange, shape.answer)) play_row(GetParam(), shape);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, AnswersReadTable, ::testing::ValuesIn(kExchanges),
                         [](const ::testing::TestParamInfo<ExchangeShape>& param) {
                           std::string name;
                           for (const char c : param.param.name)
                             if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                           return name;
                         });

// "Synchroniser" meets a LIST of the folders refused (for a while, or for good): a LIST that did not end
// OK lists nothing, and no folder is taken for gone; the folders and their messages stay listed.
TEST_F(AnswersRead, ARefusedListOfTheFoldersTakesNoneForGone) {
  ASSERT_TRUE(server_.deliver(mail("Garde"), "Dest"));
  synchronise();
  synchronise("Dest");
  for (const char* answer : {"NO [UNAVAILABLE] Try later", "NO Permission denied", "BAD Command error"}) {
    SCOPED_TRACE(answer);
    const int faults_before = relay().faults_met();
    relay().set_refusal(answer);
    relay().set_fault(R"(LIST "" "*")", Fault::Refuse);
    (void)run_sync_now(*app_, *state_, account_, std::nullopt, sync_options());
    EXPECT_GT(relay().faults_met(), faults_before) << "the LIST never met the refusal";
    relay().set_fault("", Fault::None);
    EXPECT_EQ(astray({{"Garde", {"Dest"}}}, stored()), PlacesBySubject{}) << "its folder taken for gone";
  }
}

// The server made a move whose answer was withheld until the player gave up; meanwhile another client filed
// a copy with the message's Message-ID in the move's target, and the user starred the message. Two messages
// there carry it: the player cannot tell the move's from the other, stars neither and tells so; each is
// listed once.
TEST_F(AnswersRead, ALostMoveWhoseTargetHoldsATwinChangesNeitherAndIsTold) {
  ASSERT_TRUE(move_losing_its_answer("Original", Fault::PassThenHold))
      << "the move never reached the server\n"
      << server_.log();
  relay().set_fault("", Fault::None);
  // While the answer is withheld: the copy is filed after the move's, and the star waits behind the move.
  ASSERT_TRUE(server_.deliver(mail("Jumeau", test::message_id("Original")), "Dest"));
  star("Original");
  EXPECT_FALSE(test::eventually(
      false, [&] { return told_mentioning("plusieurs").empty(); }, kLimit))
      << "the star not made was not told";
  const PlacesBySubject unstarred = {{"Original", {"Dest"}}, {"Jumeau", {"Dest"}}};
  EXPECT_EQ(astray(unstarred, on_server()), PlacesBySubject{}) << "a copy was changed (places on the server)";
  expect_listed_once(unstarred);
}

// The server made a move whose answer was withheld, and the user starred the message; the move's target then
// refused once to open (a plain NO, the folder still listed): the move and the star wait, and reach the
// message where the move put it; nothing is told as not found.
TEST_F(AnswersRead, ALostMoveWhoseTargetRefusesOnceToOpenWaits) {
  ASSERT_TRUE(move_losing_its_answer("Cible fermee", Fault::PassThenHold))
      << "the move never reached the server\n"
      << server_.log();
  const int faults_before = relay().faults_met();
  relay().set_refusal("NO Permission denied");
  relay().set_fault(R"(SELECT "Dest")", Fault::Refuse, 1);
  star("Cible fermee");
  ASSERT_TRUE(test::eventually(
      true, [&] { return relay().faults_met() > faults_before; }, kLimit))
      << "the target's SELECT never met the refusal";
  relay().set_fault("", Fault::None);
  const PlacesBySubject starred = {{"Cible fermee", {place("Dest", false, true)}}};
  EXPECT_EQ(astray_after_signing_in_again(starred), PlacesBySubject{}) << server_.log();
  EXPECT_EQ(told_mentioning("introuvable"), std::vector<std::string>{});
  expect_listed_once(starred);
}

// A message without a Message-ID moved, the move's answer withheld once the server made it, and starred: the
// target cannot be searched for it. What is told is what is known (the move may have been made, the star
// could not be), never "not found"; the message is listed once, where the server holds it.
TEST_F(AnswersRead, ALostMoveOfAMessageWithoutMessageIdTellsWhatIsKnown) {
  ASSERT_TRUE(move_losing_its_answer("Sans identifiant", Fault::PassThenHold,
                                     "From: a@zerbanix.test\r\nSubject: Sans identifiant\r\n\r\nTexte.\r\n"))
      << "the move never reached the server\n"
      << server_.log();
  relay().set_fault("", Fault::None);
  star("Sans identifiant");
  EXPECT_FALSE(test::eventually(
      false, [&] { return told_mentioning("peut-etre").empty(); }, kLimit))
      << "what became of the move and the star was not told";
  EXPECT_EQ(told_mentioning("introuvable"), std::vector<std::string>{});
  const PlacesBySubject in_target = {{"Sans identifiant", {"Dest"}}};
  EXPECT_EQ(astray(in_target, on_server()), PlacesBySubject{});
  expect_listed_once(in_target);
}

// A store written by the build before, which did not note a move as sent: the server made the move, its
// answer withheld until the program ended, and the user starred the message meanwhile. Opened by this
// build, the move is looked for before it goes again: the star reaches the message where the move put it.
TEST_F(AnswersRead, AMoveWrittenByTheBuildBeforeIsLookedForBeforeItGoesAgain) {
  ASSERT_TRUE(move_losing_its_answer("Ancien", Fault::PassThenHold)) << "the move never reached the server\n"
                                                                     << server_.log();
  star("Ancien");
  dispatcher_.reset();
  state_.reset();
  {
    auto db = open_mail_database(dir_.path() / "data" / "mail.sqlite3");
    ASSERT_TRUE(db);
    test::write_journal_as_built_before(*db, test::JournalBuiltBefore::BeforeMovesNoted);
  }
  relay().set_fault("", Fault::None);
  open_state();
  synchronise();
  const PlacesBySubject starred = {{"Ancien", {place("Dest", false, true)}}};
  EXPECT_EQ(astray_on_server(starred), PlacesBySubject{}) << server_.log();
  expect_listed_once(starred);
}

}  // namespace
}  // namespace zx::mail
