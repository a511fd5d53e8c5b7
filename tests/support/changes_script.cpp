/*
 * Draws a test script from a seed and words any script in French for the failure reports. Each
 * user step is applied to a model of the mailbox as soon as it is drawn, so the next draw picks
 * only messages that still exist, in the folder they lie in by then. Outages and restarts are
 * tracked beside the model, to keep the sequence possible. The order of the random calls decides
 * the script: a call added, removed or moved changes what a known seed gives.
 */
#include "support/changes_script.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

#include "support/changes_model.hpp"
#include "support/seeded_random.hpp"

namespace zx::test {
namespace {

std::string on(const Step& step) {
  return fmt::format("{} ({})", fmt::join(step.subjects, " "), step.folder);
}

std::string times(int count) {
  return count == 1 ? "1 fois" : fmt::format("{} fois", count);
}

// Brings its own leading space, so a step without a folder leaves no gap in the sentence.
std::string where(const Step& step) {
  return step.folder.empty() ? "" : " dans " + step.folder;
}

// What the network and the server may do at a step; the sessions' state (reachable or not) is the
// generator's.
class Draw {
 public:
  explicit Draw(std::uint64_t seed) : random_(seed) {}

  Script script() {
    Script out;
    const int server = random_.below(4);
    // 0 and 1 give the full server, 2 the one without MOVE, 3 the one without UIDPLUS: a half and
    // two quarters.
    out.server = server < 2    ? ScriptServer::Full
                 : server == 2 ? ScriptServer::WithoutMove
                               : ScriptServer::WithoutUidplus;
    // Shortened pauses play more in less time; the program's let batches form as they do for a user.
    out.program_pauses = random_.chance(50);
    const int count = random_.between(12, 30);
    // Counts the steps drawn, not those written: `add` may append a remade folder, so a script can
    // be longer than `count`.
    for (int n = 0; n < count; ++n) add(out.steps, step());
    return out;
  }

 private:
  void add(std::vector<Step>& steps, const Step& step) {
    // Must happen before the next draw, which chooses among the messages where this step leaves
    // them.
    model_.apply(step);
    steps.push_back(step);
    // Another client makes a folder anew only while the program cannot be acting on it.
    if (step.act == Act::RelayDown && random_.chance(50))
      steps.push_back({.act = Act::MakeAnew, .folder = random_.pick(kFoldersMadeAnew)});
  }

  Step step() {
    // Out of 100: 55 user steps, 20 faults, 11 changes of reach, 4 restarts, 3 syncs and 7 waits.
    // Once two restarts are drawn, rolls 86 to 89 fall through to the sync, which then has 7.
    const int roll = random_.below(100);
    if (roll < 55) return users();
    if (roll < 75) return fault();
    if (roll < 86) return reach();
    if (roll < 90 && restarts_ < 2) {
      ++restarts_;
      return {.act = Act::Restart};
    }
    if (roll < 93)
      return {.act = Act::Press, .folder = random_.chance(50) ? "" : random_.pick(kScriptFolders)};
    // From 200 to 3000 ms, in steps of 100.
    return {.act = Act::LetAct, .millis = random_.between(2, 30) * 100};
  }

  Step users() {
    std::vector<std::string> folders;
    for (const std::string& folder : kScriptFolders)
      if (!model_.actionable_in(folder).empty()) folders.push_back(folder);
    // `pick` needs something to choose from, so with no message left to act on the step becomes a
    // wait.
    if (folders.empty()) return {.act = Act::LetAct, .millis = 500};
    // A user works in one folder for a while: changes close together in one folder meet in batches.
    const bool stays = std::ranges::find(folders, looked_at_) != folders.end() && random_.chance(70);
    // A folder emptied by earlier steps is no longer in the list, so it is left whatever the
    // chance says.
    looked_at_ = stays ? looked_at_ : random_.pick(folders);
    Step step{.folder = looked_at_};
    std::vector<std::string> there = model_.actionable_in(step.folder);
    // Never more than the folder holds: a draw of 3 where one message is left selects that one.
    // The folder has at least one, so the selection is not empty.
    const int selected = random_.chance(60) ? 1 : std::min<int>(random_.between(2, 3), there.size());
    for (int n = 0; n < selected; ++n) {
      const auto at = there.begin() + random_.below(static_cast<int>(there.size()));
      step.subjects.push_back(*at);
      // Taken out once chosen, so that one selection cannot name a message twice.
      there.erase(at);
    }
    const int kind = random_.below(100);
    if (kind < 48) {
      // Twelve values for each act: a `kind` of 25 divided by 12 gives 2, Star.
      step.act =
          std::array{Act::Read, Act::Unread, Act::Star, Act::Unstar}[static_cast<std::size_t>(kind / 12)];
    } else if (kind < 70) {
      std::vector<std::string> targets;
      // The folder the message is already in is no target; the trash is one, so a move may lead
      // there too.
      for (const std::string& folder : kScriptFolders)
        if (folder != step.folder) targets.push_back(folder);
      step.act = Act::Move;
      step.target = random_.pick(targets);
    } else if (kind < 80 && step.folder != kArchive) {
      // In the archive itself this is skipped, and rolls 70 to 79 become deletions.
      step.act = Act::Archive;
    } else {
      // As for a user, a first deletion goes to the trash and only one made from there is final.
      step.act = step.folder == kTrash ? Act::DeleteForGood : Act::Delete;
    }
    return step;
  }

  Step fault() {
    // Out of 100: 35 lost answers, 50 refusals, 8 ended sessions and 7 cuts.
    const int kind = random_.below(100);
    if (kind < 35)
      return {.act = Act::LoseAnswer, .command = random_.pick(kCommandsLost), .times = random_.between(1, 2)};
    if (kind < 85) return refusal();
    if (kind < 93)
      return {.act = Act::SessionsEnd,
              .command = random_.chance(70) ? "UID" : "SELECT",
              .times = random_.between(1, 2)};
    // While out of reach a cut is replaced by a short wait.
    return reachable_ ? Step{.act = Act::CutNow} : Step{.act = Act::LetAct, .millis = 300};
  }

  Step refusal() {
    const std::vector<std::string> for_a_moment = {std::string(kUnavailable), std::string(kServerBug)};
    const std::vector<std::string> folders = {"INBOX", "Projets", "Archive", "Cible", "Trash"};
    switch (random_.below(5)) {
      case 0:
        return {.act = Act::Refuse,
                .command = std::string(kLookUp),
                .answer = random_.pick(for_a_moment),
                .times = random_.between(1, 8)};
      case 1:
        // Half the refusals aim at the folder the user is working in, where the changes being
        // played are likely to need that SELECT.
        return {.act = Act::Refuse,
                .folder = random_.chance(50) ? looked_at_ : random_.pick(folders),
                .command = "SELECT",
                .answer = random_.pick(for_a_moment),
                .times = random_.between(2, 10)};
      case 2: {
        const std::vector<std::string> answers = {std::string(kStatusWithoutData), std::string(kServerBug),
                                                  std::string(kUnavailable)};
        return {.act = Act::Refuse,
                .command = "STATUS",
                .answer = random_.pick(answers),
                .times = random_.between(1, 6)};
      }
      case 3:
        return {.act = Act::Refuse,
                .folder = random_.pick(folders),
                .command = "UID STORE",
                .answer = std::string(kUnavailable),
                .times = random_.between(1, 4)};
      // A draw of 4. No folder is given, so the refusal is not tied to one.
      default:
        return {.act = Act::Refuse,
                .command = "UID EXPUNGE",
                .answer = random_.pick(for_a_moment),
                .times = random_.between(1, 3)};
    }
  }

  Step reach() {
    // Outage and return alternate: `Back` comes only after an outage, and no second outage starts
    // before it. A script may end while still out of reach.
    if (!reachable_) {
      reachable_ = true;
      return {.act = Act::Back};
    }
    reachable_ = false;
    return {.act = random_.chance(50) ? Act::OutOfReach : Act::RelayDown};
  }

  const std::vector<std::string> kCommandsLost = {"UID STORE", "UID MOVE", "UID COPY",   "UID EXPUNGE",
                                                  "STATUS",    "SELECT",   "UID SEARCH", "UID FETCH"};
  // INBOX is left out because IMAP does not allow it to be deleted, which remaking a folder begins
  // with.
  const std::vector<std::string> kFoldersMadeAnew = {"Projets", "Archive", "Cible"};
  SeededRandom random_;
  ChangesModel model_;
  bool reachable_ = true;
  int restarts_ = 0;
  std::string looked_at_ = "INBOX";  // the folder the user looks at
};

}  // namespace

// The model ignores any act for which this is false. A new user act must be listed here as well as
// in `ChangesModel::apply`, or its effect goes missing from the expected places without an error.
bool is_users(Act act) {
  switch (act) {
    case Act::Read:
    case Act::Unread:
    case Act::Star:
    case Act::Unstar:
    case Act::Move:
    case Act::Archive:
    case Act::Delete:
    case Act::DeleteForGood:
      return true;
    default:
      return false;
  }
}

std::string describe(ScriptServer server) {
  // No default case, so a compiler that checks switches over enums can point out a value left
  // without a text.
  switch (server) {
    case ScriptServer::Full:
      return "serveur avec MOVE et UIDPLUS";
    case ScriptServer::WithoutMove:
      return "serveur sans MOVE";
    case ScriptServer::WithoutUidplus:
      return "serveur sans UIDPLUS ni MOVE";
  }
  return "";
}

std::string describe(const Step& step) {
  switch (step.act) {
    case Act::Read:
      return "lire " + on(step);
    case Act::Unread:
      return "marquer non lu " + on(step);
    case Act::Star:
      return "etoiler " + on(step);
    case Act::Unstar:
      return "enlever l'etoile " + on(step);
    case Act::Move:
      return fmt::format("deplacer {} vers {}", on(step), step.target);
    case Act::Archive:
      return "archiver " + on(step);
    case Act::Delete:
      return "supprimer (vers la corbeille) " + on(step);
    case Act::DeleteForGood:
      return "supprimer definitivement " + on(step);
    case Act::OutOfReach:
      return "hors d'atteinte : port ferme (les sessions ouvertes continuent)";
    case Act::RelayDown:
      return "hors d'atteinte : relais coupe (sessions coupees, nouvelles refusees)";
    case Act::Back:
      return "de retour";
    case Act::LoseAnswer:
      return fmt::format("reponse perdue apres que le serveur a agi : « {} », {}", step.command,
                         times(step.times));
    case Act::Refuse:
      return fmt::format("« {} »{} repond « {} », {}", step.command, where(step), step.answer,
                         times(step.times));
    case Act::SessionsEnd:
      return fmt::format("« {} » rencontre * BYE et la coupure, {}", step.command, times(step.times));
    case Act::CutNow:
      return "sessions ouvertes coupees";
    case Act::MakeAnew:
      return "un autre client refait " + step.folder + " (memes messages, nouveaux UID et UIDVALIDITY)";
    case Act::Restart:
      return "quitter le programme et le redemarrer";
    case Act::LetAct:
      return fmt::format("laisser agir jusqu'a {} ms", step.millis);
    case Act::Press:
      return step.folder.empty() ? "Synchroniser" : "Synchroniser " + step.folder;
    case Act::Check:
      // A `millis` of 0 is worded as one minute, 1500 as "1500 ms". The subjects are named only
      // when the check is limited to some.
      return fmt::format("constat, les fautes en place, en {} : changements faits{}",
                         step.millis > 0 ? fmt::format("{} ms", step.millis) : "une minute",
                         step.subjects.empty() ? "" : fmt::format(" sur {}", fmt::join(step.subjects, " ")));
  }
  return "";
}

std::string describe(const Script& script) {
  std::string out = describe(script.server) + (script.program_pauses ? ", pauses du programme" : "") + "\n";
  // Numbered from 1 and padded to three characters, so that the steps line up.
  for (std::size_t n = 0; n < script.steps.size(); ++n)
    out += fmt::format("{:3}. {}\n", n + 1, describe(script.steps[n]));
  return out;
}

Script random_script(std::uint64_t seed) {
  // A fresh `Draw` each time: nothing of one script, neither model nor restarts, carries over to
  // the next.
  return Draw(seed).script();
}

}  // namespace zx::test
