// Where the unknowns of the journal meet, on a real Dovecot: two messages of a folder moved in one action
// while out of reach, the first then starred in the target, and at the way back any of these at once:
// the move's answer lost (the command cut before the server saw it, or made and its answer cut); a look-up
// by Message-ID failing a few times (the second message's, its folder made anew by another client
// meanwhile; or the first's in the move's target); a twin of the first (its Message-ID, another text)
// already in the target; a server without MOVE, or one without UIDPLUS and MOVE; the session ending at its
// first command in the target; the program quitting and starting again while the changes wait. Each cell
// says what the user finds: the server's copies, the window's rows as the player left them and after the
// folders' passes, and what was told of the two messages.
//
// The sound outcome is one in every cell: each message moved once, the star on the first where the move
// put it, the twin untouched, nothing lost, nothing told. One departure is what is known and said: a server
// without UIDPLUS keeps the moved messages marked deleted in their folder (the window does not list them
// there). A star made on a message such a server moved without saying where, in a target that holds its
// twin, finds it among the messages filed after the move went (the target's UIDNEXT heard before it), and
// so tells it from the twin.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <tuple>
#include <vector>

#include "support/changes_dovecot_fixture.hpp"
#include "support/command_call.hpp"
#include "support/eventually.hpp"
#include "support/imap_command_proxy.hpp"
#include "support/mail_state_fixture.hpp"
#include "support/older_imap_server_relay.hpp"

namespace zx::mail {
namespace {

using namespace std::chrono_literals;
using Fault = test::ImapCommandProxy::Fault;
using test::mail;
using test::place;
using test::PlacesBySubject;

constexpr auto kLimit = 60s;

MirrorJobOptions players() {
  MirrorJobOptions options;
  options.connect.limits.inactivity = 4s;
  options.pauses = {200ms, 1s, 100};
  return options;
}

enum class Server { Full, WithoutMove, WithoutUidplus };
enum class Lost { None, CutBefore, MadeThenCut };
// The look-ups by Message-ID answer; or the searches of one message are refused a few times: of the second
// in its folder made anew, or of the first in the move's target.
enum class LookUp { Answers, FailsInSourceMadeAnew, FailsInTarget };

// The cells of one test: those of a server, a lost answer and a look-up.
using CellGroup = std::tuple<Server, Lost, LookUp>;

struct Cell {
  Server server = Server::Full;
  Lost lost = Lost::None;
  LookUp look_up = LookUp::Answers;
  bool twin = false;
  bool session_ends = false;
  bool restart = false;
};

std::string_view name_of(Server server) {
  switch (server) {
    case Server::Full:
      return "MOVE+UIDPLUS";
    case Server::WithoutMove:
      return "sans MOVE";
    case Server::WithoutUidplus:
      return "sans UIDPLUS";
  }
  return "";
}

std::string_view name_of(Lost lost) {
  switch (lost) {
    case Lost::None:
      return "reponse recue";
    case Lost::CutBefore:
      return "coupe avant";
    case Lost::MadeThenCut:
      return "fait puis coupe";
  }
  return "";
}

std::string describe(const Cell& cell) {
  return fmt::format("{} / {}{}{}{}{}", name_of(cell.server), name_of(cell.lost),
                     cell.look_up == LookUp::FailsInSourceMadeAnew ? " / recherche refusee (source recreee)"
                     : cell.look_up == LookUp::FailsInTarget       ? " / recherche refusee (cible)"
                                                                   : "",
                     cell.twin ? " / jumeau" : "", cell.session_ends ? " / session finie" : "",
                     cell.restart ? " / redemarrage" : "");
}

// Whether the cell's look-up is asked: the first message is searched in the target when its move's answer
// was lost (or when a server that does not say where it moved it sends the star after it).
bool searched(const Cell& cell) {
  if (cell.look_up != LookUp::FailsInTarget) return true;
  return cell.lost == Lost::MadeThenCut || (cell.lost == Lost::CutBefore && cell.server != Server::Full) ||
         cell.server == Server::WithoutUidplus;
}

// The cell's folders and messages, named apart from every other cell's.
struct Names {
  std::string source, target, first, second, twin;
  explicit Names(int index)
      : source(fmt::format("C{:02} Source", index)),
        target(fmt::format("C{:02} Cible", index)),
        first(fmt::format("C{:02} Alpha", index)),
        second(fmt::format("C{:02} Beta", index)),
        twin(fmt::format("C{:02} Jumeau", index)) {}
};

// Places tell a copy the server keeps marked deleted and a row without its server UID.
class UnknownsMet : public test::ChangesDovecotFixture, public ::testing::WithParamInterface<CellGroup> {
 protected:
  UnknownsMet()
      : ChangesDovecotFixture({.limit = kLimit,
                               .through_relay = true,
                               .players = players(),
                               .marks_deleted = true,
                               .marks_missing_uid = true}),
        without_move_(server_.implicit_tls_port(), certs_),
        older_(server_.implicit_tls_port(), certs_),
        before_older_(older_.port(), certs_) {
    without_move_.hide_move();
  }

  // The players end before the relays they talk through.
  ~UnknownsMet() override {
    dispatcher_.reset();
    state_.reset();
  }

  test::ImapCommandProxy& relay_of(Server server) {
    switch (server) {
      case Server::WithoutMove:
        return without_move_;
      case Server::WithoutUidplus:
        return before_older_;
      case Server::Full:
        break;
    }
    return relay();
  }

  // The store's rows by subject, a row without its server UID taken as listed where it is.
  PlacesBySubject listed_by_the_player() {
    test::Copies rows = stored_copies();
    for (auto& [subject, where] : rows)
      if (const std::size_t at = where.find(" (sans UID)"); at != std::string::npos) where.erase(at, 11);
    return test::by_subject(rows);
  }

  void move_both(const Names& names) {
    const nlohmann::json args = {{"message_ids",
                                  {test::message_with_subject(state_->db(), names.first),
                                   test::message_with_subject(state_->db(), names.second)}},
                                 {"target_folder_id", folder_id(names.target)}};
    const test::JsonAnswer answer = test::call_command_json(*dispatcher_, "mail_move_messages", args.dump());
    EXPECT_TRUE(answer.ok) << answer.value;
  }

  void make_anew(const Names& names) {
    ASSERT_TRUE(server_.delete_mailbox(names.source));
    ASSERT_TRUE(server_.create_mailbox(names.source));
    for (const std::string& subject : {names.first, names.second})
      ASSERT_TRUE(server_.deliver(mail(subject), names.source));
  }

  void play_cell(int index, const Cell& cell);

  test::ImapCommandProxy without_move_;
  test::OlderImapServerRelay older_;
  test::ImapCommandProxy before_older_;
};

void UnknownsMet::play_cell(int index, const Cell& cell) {
  const Names names(index);
  const std::string shown = describe(cell);
  SCOPED_TRACE(fmt::format("C{:02} {}", index, shown));
  const auto began = std::chrono::steady_clock::now();
  test::ImapCommandProxy& relay = relay_of(cell.server);
  ASSERT_TRUE(server_.create_mailbox(names.source));
  ASSERT_TRUE(server_.create_mailbox(names.target));
  for (const std::string& subject : {names.first, names.second})
    ASSERT_TRUE(server_.deliver(mail(subject), names.source));
  if (cell.twin) {
    ASSERT_TRUE(server_.deliver(mail(names.twin, test::message_id(names.first)), names.target));
  }
  set_port(relay.port());
  synchronise();
  synchronise(names.source);
  synchronise(names.target);

  out_of_reach();
  move_both(names);
  star(names.first);
  ASSERT_EQ(eventually_waiting(2), 2);
  if (cell.look_up == LookUp::FailsInSourceMadeAnew) make_anew(names);

  std::vector<int> rules;
  if (cell.look_up != LookUp::Answers)
    rules.push_back(
        relay.add_fault({test::message_id(cell.look_up == LookUp::FailsInTarget ? names.first : names.second),
                         Fault::Refuse, "NO [SERVERBUG] Internal error", "", 3}));
  if (cell.lost != Lost::None)
    rules.push_back(relay.add_fault({cell.server == Server::Full ? "UID MOVE" : "UID COPY",
                                     cell.lost == Lost::CutBefore ? Fault::Cut : Fault::PassThenCut, "",
                                     names.source, 1}));
  if (cell.session_ends) rules.push_back(relay.add_fault({"UID ", Fault::Cut, "", names.target, 1}));
  // The program quits once a fault was met: a copy made then cut, once the server made it and its answer
  // was withheld (met, the command may still be on its way to the server).
  const int kept_before = relay.answers_kept();
  const auto any_met = [&] {
    if (cell.lost == Lost::MadeThenCut) return relay.answers_kept() > kept_before;
    for (const int rule : rules)
      if (relay.met(rule) > 0) return true;
    return false;
  };
  if (cell.restart && !rules.empty()) {
    set_port(relay.port());
    synchronise();
    ASSERT_TRUE(test::eventually(true, any_met, kLimit)) << "no fault met before the restart";
  }
  if (cell.restart) open_state();
  set_port(relay.port());
  synchronise();

  const bool deleted_left = cell.server == Server::WithoutUidplus;
  PlacesBySubject on_server = {{names.first, {place(names.target, false, true)}},
                               {names.second, {place(names.target, false, false)}}};
  if (deleted_left) {
    for (const std::string& subject : {names.first, names.second}) {
      on_server[subject].push_back(place(names.source, false, false, true));
      std::ranges::sort(on_server[subject]);
    }
  }
  if (cell.twin) on_server[names.twin] = {place(names.target, false, false)};
  const PlacesBySubject server_astray = astray_on_server(on_server);
  EXPECT_EQ(server_astray, PlacesBySubject{}) << "not where and as expected on the server\n" << server_.log();
  EXPECT_EQ(eventually_waiting(0), 0);
  for (const int rule : rules) EXPECT_GT(relay.met(rule), 0) << "a fault of the cell was never met";
  relay.take_off_added();

  // What was told of each: in a status, or in the account's record of changes not made, which a status
  // after a quit and a start may tell only at the next sign-in.
  const auto told_of = [&](const std::string& subject) {
    std::vector<std::string> out = told_mentioning(subject);
    for (const std::string& text : not_made_told())
      if (text.find(subject) != std::string::npos) out.push_back(text);
    return out;
  };
  const auto words_are_right = [&] { return told_of(names.first).empty() && told_of(names.second).empty(); };
  const bool words_right = test::eventually(true, words_are_right, 10s);
  EXPECT_TRUE(words_right) << "told of the first: "
                           << fmt::format("{}", fmt::join(told_of(names.first), "\n"))
                           << "\ntold of the second: "
                           << fmt::format("{}", fmt::join(told_of(names.second), "\n"));

  PlacesBySubject in_store = {{names.first, {place(names.target, false, true)}},
                              {names.second, {place(names.target, false, false)}}};
  if (cell.twin) in_store[names.twin] = {place(names.target, false, false)};
  // Before the folders' passes, as the player left it: each message listed once where the server holds it,
  // with its UID there or waiting for the target's pass to learn it.
  const PlacesBySubject played_astray = test::eventually(
      PlacesBySubject{}, [&] { return test::astray(in_store, listed_by_the_player()); }, 5s);
  EXPECT_EQ(played_astray, PlacesBySubject{}) << "the window as the player left it";
  synchronise(names.source);
  synchronise(names.target);
  const PlacesBySubject store_astray = astray_in_store(in_store);
  EXPECT_EQ(store_astray, PlacesBySubject{}) << "the window does not show what the server holds";

  if (::testing::Test::HasFailure()) {
    const std::vector<std::string> lines = relay.lines_seen();
    std::printf("The relay's last command lines:\n");
    for (std::size_t i = lines.size() > 120 ? lines.size() - 120 : 0; i < lines.size(); ++i)
      std::printf("  %s\n", lines[i].c_str());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  std::printf("[cell] C%02d %-70s serveur %-4s fenetre %-4s/%-4s mots %-4s %5.1f s\n", index, shown.c_str(),
              server_astray.empty() ? "ok" : "FAUX", played_astray.empty() ? "ok" : "FAUX",
              store_astray.empty() ? "ok" : "FAUX", words_right ? "ok" : "FAUX", seconds);
  std::fflush(stdout);
}

TEST_P(UnknownsMet, EachMessageMovedOnceAndStarredWhereTheServerPutIt) {
  const auto [server, lost, look_up] = GetParam();
  if (!searched({server, lost, look_up})) GTEST_SKIP() << "the first message is never searched in the target";
  int index = 0;
  for (const bool twin : {false, true})
    for (const bool session_ends : {false, true})
      for (const bool restart : {false, true})
        play_cell(++index, {server, lost, look_up, twin, session_ends, restart});
}

std::string group_name(const ::testing::TestParamInfo<CellGroup>& param) {
  constexpr std::string_view kServers[] = {"Full", "WithoutMove", "WithoutUidplus"};
  constexpr std::string_view kLost[] = {"AnswerCame", "CutBefore", "MadeThenCut"};
  constexpr std::string_view kLookUps[] = {"LookUpsAnswer", "LookUpFailsInSourceMadeAnew",
                                           "LookUpFailsInTarget"};
  return fmt::format("{}_{}_{}", kServers[static_cast<int>(std::get<0>(param.param))],
                     kLost[static_cast<int>(std::get<1>(param.param))],
                     kLookUps[static_cast<int>(std::get<2>(param.param))]);
}

INSTANTIATE_TEST_SUITE_P(Servers, UnknownsMet,
                         ::testing::Combine(::testing::Values(Server::Full, Server::WithoutMove,
                                                              Server::WithoutUidplus),
                                            ::testing::Values(Lost::None, Lost::CutBefore, Lost::MadeThenCut),
                                            ::testing::Values(LookUp::Answers, LookUp::FailsInSourceMadeAnew,
                                                              LookUp::FailsInTarget)),
                         group_name);

}  // namespace
}  // namespace zx::mail
