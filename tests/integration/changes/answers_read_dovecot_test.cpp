// Every exchange the player of waiting changes makes with a real Dovecot, met through a relay with every
// answer a server gives: OK, a plain NO, a NO with each of the codes that say "try again", BAD, the
// connection cut before the server sees the command, cut once the server made it, no answer, a BYE. Each
// row says what the user finds after: the change made on the server once (it waited while the outcome was
// not known), or refused for good, told with its message and the server left as it was; whether the
// answer is given once, or every time for 40 s before the server heals. Besides the tables: a change whose
// command ends every session holds back no other, a lost move whose target holds two copies with the
// message's Message-ID, a lost move of a message without a Message-ID, and a move written by the build
// before, which did not note it as sent.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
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
  // A change that waits is tried again within seconds of the server's healing, and as long as it waits.
  options.pauses = {200ms, 2s, 100};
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
enum class Exchange {
  Select,
  List,
  Search,
  Fetch,
  Store,
  Move,
  Copy,
  DeletedAfterCopy,
  Expunge,
  ExpungeAfterCopy
};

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
    // A NO from a server that offers MOVE is its word on the move; a BAD, a server without MOVE: the move is
    // made by a copy.
    {Exchange::Move, "UID MOVE", {Answer::No}},
    {Exchange::Copy, "UID COPY", {Answer::No, Answer::Bad}},
    // Refused, the source keeps its message beside the copy made.
    {Exchange::DeletedAfterCopy, "UID STORE Deleted apres UID COPY", {Answer::No, Answer::Bad}},
    // Refused, the source keeps its message marked deleted beside the copy: the window lists the copy.
    {Exchange::ExpungeAfterCopy, "UID EXPUNGE apres UID COPY", {Answer::No, Answer::Bad}},
    // The messages marked deleted, an expunge whose outcome is not known is sent again; one refused for good
    // leaves them marked, told.
    {Exchange::Expunge, "UID EXPUNGE", {Answer::No, Answer::Bad}},
};

void PrintTo(const ExchangeShape& shape, std::ostream* out) {
  *out << shape.name;
}

// A move the server makes by a copy, then a deletion.
bool by_copy(Exchange exchange) {
  return exchange == Exchange::Copy || exchange == Exchange::DeletedAfterCopy ||
         exchange == Exchange::ExpungeAfterCopy;
}

bool moves(Exchange exchange) {
  return exchange == Exchange::Move || by_copy(exchange);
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

  // One row of the table: a message of its own in a folder of its own.
  struct Row {
    const ExchangeShape* exchange;
    const AnswerShape* shape;
    std::string folder;
    std::string subject;
    Expect expect;
    bool looked_up;  // the change finds its message again by Message-ID
  };
  static Row row_of(const ExchangeShape& exchange, const AnswerShape& shape);
  // The row's folder and message on the server and in the window.
  void set_up(const Row& row);
  // The change the row's exchange plays.
  void make_change(const Row& row);
  // The folder made anew by another client: the message is there under a UID the player must look up.
  void make_anew(const Row& row);
  // The command the row's answer meets: its text, and the mailbox it is sent in ('' for any).
  static std::pair<std::string, std::string> met_by(const Row& row);
  // A refusal for good was told.
  void expect_told_refused(const Row& row);
  // The server answering again: the change made once, or refused and the server as before, nothing left
  // waiting, and the window showing what the server holds.
  void expect_outcome(const Row& row);

  // One row: the change made, the answer met once, then the server answering again.
  void play_row(const ExchangeShape& exchange, const AnswerShape& answer);
  // The rows of `answers` at once, each answer given for `lasting` of wall time, then the server healed.
  void play_rows_held(const ExchangeShape& exchange, std::span<const Answer> answers,
                      std::chrono::seconds lasting);
};

AnswersRead::Row AnswersRead::row_of(const ExchangeShape& exchange, const AnswerShape& shape) {
  const bool refused =
      std::ranges::find(exchange.refused_for_good, shape.answer) != exchange.refused_for_good.end();
  // Named apart from every command the relay looks for: a SELECT or LIST of it meets no other row's fault.
  return {&exchange,
          &shape,
          fmt::format("T{} {}", static_cast<int>(exchange.exchange), shape.name),
          fmt::format("{} / {}", exchange.name, shape.name),
          refused ? Expect::Refused : Expect::Made,
          exchange.exchange == Exchange::Search || exchange.exchange == Exchange::Fetch};
}

void AnswersRead::set_up(const Row& row) {
  ASSERT_TRUE(server_.create_mailbox(row.folder));
  ASSERT_TRUE(server_.deliver(mail(row.subject), row.folder));
  synchronise();
  synchronise(row.folder);
}

void AnswersRead::make_change(const Row& row) {
  if (moves(row.exchange->exchange))
    move(row.subject, "Dest");
  else if (row.exchange->exchange == Exchange::Expunge)
    command("mail_delete_messages", row.subject, R"("permanent":true)");
  else
    read(row.subject);
}

void AnswersRead::make_anew(const Row& row) {
  ASSERT_TRUE(server_.delete_mailbox(row.folder));
  ASSERT_TRUE(server_.create_mailbox(row.folder));
  ASSERT_TRUE(server_.deliver(mail(row.subject), row.folder));
}

std::pair<std::string, std::string> AnswersRead::met_by(const Row& row) {
  const std::string quoted = fmt::format("\"{}\"", row.folder);
  switch (row.exchange->exchange) {
    case Exchange::Select:
      return {"SELECT " + quoted, ""};
    case Exchange::List:
      return {"LIST \"\" " + quoted, ""};
    case Exchange::Search:
      return {test::message_id(row.subject), ""};
    case Exchange::Fetch:
      return {"UID FETCH", row.folder};
    case Exchange::Store:
      return {"UID STORE", row.folder};
    case Exchange::Move:
      return {"UID MOVE", row.folder};
    case Exchange::Copy:
      return {"UID COPY", row.folder};
    case Exchange::DeletedAfterCopy:
      return {"(\\Deleted)", row.folder};
    case Exchange::ExpungeAfterCopy:
    case Exchange::Expunge:
      return {"UID EXPUNGE", row.folder};
  }
  return {};
}

void AnswersRead::expect_told_refused(const Row& row) {
  // A message deleted for good has no row left to name it by: its folder names it.
  const std::string named = row.exchange->exchange == Exchange::Expunge ? row.folder : row.subject;
  // Refusals told together: the status names the newest and counts the others, which the account keeps.
  const auto told = [&] {
    return !told_mentioning(named).empty() ||
           std::ranges::any_of(not_made_told(), [&](const std::string& text) {
             return text.find(named) != std::string::npos;
           });
  };
  EXPECT_TRUE(test::eventually(true, told, kLimit)) << "a refusal for good should be told";
}

void AnswersRead::expect_outcome(const Row& row) {
  const Exchange exchange = row.exchange->exchange;
  PlacesBySubject done;
  if (moves(exchange))
    done = {{row.subject, {"Dest"}}};
  else if (exchange == Exchange::Expunge)
    done = {{row.subject, Places{}}};
  else
    done = {{row.subject, {place(row.folder, true, false)}}};
  PlacesBySubject held =
      row.expect == Expect::Made ? done : PlacesBySubject{{row.subject, {place(row.folder, false, false)}}};
  if (row.expect == Expect::Refused && exchange == Exchange::DeletedAfterCopy)
    held[row.subject].push_back("Dest");
  if (row.expect == Expect::Refused && exchange == Exchange::ExpungeAfterCopy)
    held[row.subject] = {place(row.folder, false, false, true), "Dest"};
  // Marked deleted, the message is gone for every client but the one that expunges.
  if (row.expect == Expect::Refused && exchange == Exchange::Expunge)
    held = {{row.subject, {place(row.folder, false, false, true)}}};
  std::ranges::sort(held[row.subject]);
  EXPECT_EQ(astray_after_signing_in_again(held), PlacesBySubject{})
      << "not where and as expected on the server (its places there)\n"
      << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  if (row.expect == Expect::Made) {
    EXPECT_EQ(told_mentioning(row.subject), std::vector<std::string>{});
  }
  synchronise(row.folder);
  synchronise("Dest");
  // The window lists no message marked deleted.
  if (exchange == Exchange::Expunge) held = {{row.subject, {}}};
  if (exchange == Exchange::ExpungeAfterCopy) held = {{row.subject, {"Dest"}}};
  EXPECT_EQ(astray_in_store(held), PlacesBySubject{}) << "the window does not show what the server holds";
}

void AnswersRead::play_row(const ExchangeShape& exchange, const AnswerShape& shape) {
  const Row row = row_of(exchange, shape);
  SCOPED_TRACE(fmt::format("{} answered {}: expected {}", exchange.name, shape.name,
                           row.expect == Expect::Made ? "made" : "refused"));
  set_up(row);
  const int faults_before = relay().faults_met();
  if (row.looked_up) out_of_reach();
  if (by_copy(exchange.exchange)) relay().hide_move();
  if (exchange.exchange == Exchange::List)
    relay().refuse_first(fmt::format("SELECT \"{}\"", row.folder), "NO Mailbox is busy");
  if (!row.looked_up) meet(shape, met_by(row).first);
  make_change(row);
  if (row.looked_up) {
    make_anew(row);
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
  if (row.expect == Expect::Refused) expect_told_refused(row);
  relay().set_fault("", Fault::None);
  expect_outcome(row);
}

void AnswersRead::play_rows_held(const ExchangeShape& exchange, std::span<const Answer> answers,
                                 std::chrono::seconds lasting) {
  std::vector<Row> rows;
  for (const AnswerShape& shape : kAnswers)
    if (applies(exchange.exchange, shape.answer) && std::ranges::find(answers, shape.answer) != answers.end())
      rows.push_back(row_of(exchange, shape));
  if (rows.empty()) GTEST_SKIP() << "no such answer to this exchange";
  if (by_copy(exchange.exchange)) relay().hide_move();
  for (const Row& row : rows) set_up(row);
  ASSERT_FALSE(HasFailure());
  // Made while out of reach, the changes all meet their answers from the first sign-in on.
  out_of_reach();
  for (const Row& row : rows) make_change(row);
  for (const Row& row : rows)
    if (row.looked_up) make_anew(row);
  std::vector<int> rules(rows.size(), -1);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    if (exchange.exchange == Exchange::List)
      (void)relay().add_fault(
          {fmt::format("SELECT \"{}\"", row.folder), Fault::Refuse, "NO Mailbox is busy"});
    if (row.shape->fault == Fault::None) continue;
    const auto [text, mailbox] = met_by(row);
    rules[i] = relay().add_fault({text, row.shape->fault, std::string(row.shape->refusal), mailbox});
  }
  const auto healed_at = std::chrono::steady_clock::now() + lasting;
  back();
  synchronise();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].subject);
    if (rules[i] >= 0) {
      EXPECT_TRUE(test::eventually(
          true, [&] { return relay().met(rules[i]) > 0; }, lasting))
          << "the change never met the answer";
    }
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.subject);
    if (row.expect == Expect::Refused) expect_told_refused(row);
  }
  // The answers stand for their whole time, whatever the player does meanwhile.
  std::this_thread::sleep_until(healed_at);
  relay().take_off_added();
  for (const Row& row : rows) {
    SCOPED_TRACE(fmt::format("{} answered {} for {} s: expected {}", exchange.name, row.shape->name,
                             lasting.count(), row.expect == Expect::Made ? "made" : "refused"));
    expect_outcome(row);
  }
}

class AnswersReadTable : public AnswersRead, public ::testing::WithParamInterface<ExchangeShape> {};

TEST_P(AnswersReadTable, EachAnswerLeavesTheChangeMadeOnceOrRefusedAndTold) {
  for (const AnswerShape& shape : kAnswers)
    if (applies(GetParam().exchange, shape.answer)) play_row(GetParam(), shape);
}

std::string compact_name(const ExchangeShape& exchange) {
  std::string name;
  for (const char c : exchange.name)
    if (std::isalnum(static_cast<unsigned char>(c))) name += c;
  return name;
}

std::string exchange_name(const ::testing::TestParamInfo<ExchangeShape>& param) {
  return compact_name(param.param);
}

INSTANTIATE_TEST_SUITE_P(Exchanges, AnswersReadTable, ::testing::ValuesIn(kExchanges), exchange_name);

// A read whose UID STORE the connection never outlives (cut before the server sees it, for 40 s), then a
// star in another folder, which depends on nothing before it: the star reaches the server while the read
// still waits, not once the read is made.
TEST_F(AnswersRead, AChangeThatEndsEverySessionHoldsBackNoOtherChange) {
  for (const char* folder : {"Coupee", "Libre"}) {
    ASSERT_TRUE(server_.create_mailbox(folder));
    ASSERT_TRUE(server_.deliver(mail(std::string("Message ") + folder), folder));
  }
  synchronise();
  for (const char* folder : {"Coupee", "Libre"}) synchronise(folder);
  out_of_reach();
  read("Message Coupee");
  star("Message Libre");
  const int rule = relay().add_fault({"UID STORE", Fault::Cut, "", "Coupee"});
  back();
  synchronise();
  const PlacesBySubject starred = {{"Message Libre", {place("Libre", false, true)}}};
  EXPECT_EQ(astray_on_server(starred, 30s), PlacesBySubject{})
      << "the star waited on the read (places on the server)\n"
      << server_.log();
  EXPECT_GT(relay().met(rule), 0) << "the read never met the cut";
  EXPECT_EQ(astray({{"Message Coupee", {place("Coupee", false, false)}}}, on_server()), PlacesBySubject{});
  relay().take_off(rule);
  synchronise();
  EXPECT_EQ(astray_on_server({{"Message Coupee", {place("Coupee", true, false)}}}), PlacesBySubject{});
  EXPECT_EQ(eventually_waiting(0), 0);
}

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
// there carry it: the size and date a copy keeps tell the move's from the other, which is left untouched;
// each is listed once, and nothing is told.
TEST_F(AnswersRead, ALostMoveWhoseTargetHoldsATwinStarsOnlyItsOwn) {
  ASSERT_TRUE(move_losing_its_answer("Original", Fault::PassThenHold))
      << "the move never reached the server\n"
      << server_.log();
  relay().set_fault("", Fault::None);
  // While the answer is withheld: the copy is filed after the move's, and the star waits behind the move.
  ASSERT_TRUE(server_.deliver(mail("Jumeau", test::message_id("Original")), "Dest"));
  star("Original");
  const PlacesBySubject starred = {{"Original", {place("Dest", false, true)}}, {"Jumeau", {"Dest"}}};
  EXPECT_EQ(astray_on_server(starred), PlacesBySubject{})
      << "the star missed its message (places on the server)";
  EXPECT_EQ(eventually_waiting(0), 0);
  EXPECT_EQ(told_mentioning("plusieurs"), std::vector<std::string>{}) << "a star made was told";
  expect_listed_once(starred);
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

namespace zx::mail {
namespace {

// The answers given together for 40 s. A refusal leaves the session standing, and the rows that meet one
// are played beside each other; an answer that ends the session (cut, withheld, BYE) ends it for every
// change after it in the order made, so each is given on its own.
struct AnswersTogether {
  std::string_view name;
  std::vector<Answer> answers;
};

const AnswersTogether kTogether[] = {
    {"Refus",
     {Answer::Ok, Answer::No, Answer::NoUnavailable, Answer::NoInUse, Answer::NoLimit, Answer::NoServerBug,
      Answer::Bad}},
    {"Coupe", {Answer::Cut}},
    {"FaitPuisCoupe", {Answer::MadeThenCut}},
    {"SansReponse", {Answer::Hold}},
    {"Bye", {Answer::Bye}},
};

using HeldRows = std::tuple<std::size_t, std::size_t>;  // indexes in kExchanges and kTogether

class AnswersHeldTable : public AnswersRead, public ::testing::WithParamInterface<HeldRows> {};

// Each answer given for 40 s, every time the command comes, then the server healed: what the user finds is
// what one answer leaves, the change made once, or refused for good and told.
TEST_P(AnswersHeldTable, EachAnswerGivenFortySecondsLeavesTheChangeMadeOnceOrRefusedAndTold) {
  const auto [exchange, together] = GetParam();
  play_rows_held(kExchanges[exchange], kTogether[together].answers, 40s);
}

std::string held_rows_name(const ::testing::TestParamInfo<HeldRows>& param) {
  const auto [exchange, together] = param.param;
  return fmt::format("{}_{}", compact_name(kExchanges[exchange]), kTogether[together].name);
}

INSTANTIATE_TEST_SUITE_P(ExchangesForFortySeconds, AnswersHeldTable,
                         ::testing::Combine(::testing::Range<std::size_t>(0, std::size(kExchanges)),
                                            ::testing::Range<std::size_t>(0, std::size(kTogether))),
                         held_rows_name);

}  // namespace
}  // namespace zx::mail
