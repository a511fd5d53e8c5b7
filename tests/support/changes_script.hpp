#pragma once
// A script of what a user does to their mail while the server and the network misbehave: the user's
// changes (read, unread, star, unstar, move, archive, delete, delete for good), made on one message or a
// selection of a few in the folder they look at, and faults that all end (an answer lost after the
// server acted, commands refused "for a moment", sessions cut, the server out of reach, another client
// making a folder anew, the program quitting and starting again). Drawn from a seed, or written out as a
// table's row; either way it prints step by step, so that a run that went wrong is read and played again.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zx::test {

// The server the account meets: a full Dovecot, one without MOVE, or one without UIDPLUS and MOVE.
enum class ScriptServer { Full, WithoutMove, WithoutUidplus };

enum class Act {
  // The user's, in the folder `folder` on `subjects`.
  Read,
  Unread,
  Star,
  Unstar,
  Move,  // to `target`
  Archive,
  Delete,         // to the trash
  DeleteForGood,  // what "Supprimer" does in the trash
  // The network's and the server's.
  OutOfReach,   // the account's port closed: the sessions open go on, new ones fail
  RelayDown,    // every session cut, new ones refused
  Back,         // reachable again
  LoseAnswer,   // the next `times` commands holding `command` are made, their answers cut off
  Refuse,       // the next `times` commands holding `command` (in `folder`, if given) answered `answer`
  SessionsEnd,  // the next `times` commands holding `command` meet "* BYE" and a cut
  CutNow,       // every session open cut at once, new ones relayed
  MakeAnew,     // another client deletes `folder` and makes it again, same messages, new UIDs
  Restart,      // the program quits and starts again
  LetAct,       // the program left alone up to `millis`, less when nothing waits any more
  Press,        // "Synchroniser": of `folder`, or of the account when none is given
  Check,        // with the faults standing: every change made, bounded (a table's row only)
};

struct Step {
  Act act = Act::LetAct;
  std::vector<std::string> subjects = {};
  std::string folder = {};
  std::string target = {};
  std::string command = {};
  std::string answer = {};
  int times = 0;
  int millis = 0;
};

struct Script {
  ScriptServer server = ScriptServer::Full;
  std::vector<Step> steps;
  // The players pause as the program's do (from 2 s, doubling up to a minute), not shortened.
  bool program_pauses = false;
};

bool is_users(Act act);
std::string describe(ScriptServer server);
// One line, French as the rest of the program's words: "déplacer M03 M05 (INBOX) vers Projets".
std::string describe(const Step& step);
// The server, then each step numbered, one a line.
std::string describe(const Script& script);

// A script drawn from `seed`: the same seed, the same script, on every machine.
Script random_script(std::uint64_t seed);

// The refusals a server gives for a moment.
inline constexpr std::string_view kUnavailable = "NO [UNAVAILABLE] Try later";
inline constexpr std::string_view kServerBug = "NO [SERVERBUG] Internal error";
// A STATUS answered at once without the data asked for.
inline constexpr std::string_view kStatusWithoutData = "OK STATUS done";
// The look-up of a message by its Message-ID, as the relay reads its command.
inline constexpr std::string_view kLookUp = "HEADER Message-ID";

}  // namespace zx::test
