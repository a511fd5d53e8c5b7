// What waits on an outcome not known holds back only what depends on it: later changes of its messages,
// and changes that need the folder that would not open; every other change is played beside it.
#include "mail/changes/parked_changes.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace zx::mail {
namespace {

constexpr std::string_view kRead = "+FLAGS.SILENT (\\Seen)";

std::vector<ChangedMessage> rows(std::vector<std::string> row_ids) {
  std::vector<ChangedMessage> messages;
  for (std::string& row : row_ids) messages.push_back({7, std::move(row)});
  return messages;
}
ChangeBatch read_of(std::int64_t seq, std::vector<std::string> row_ids) {
  return {"f", std::string(kWaitingFlags), "", 7, {seq}, {{std::string(kRead), rows(std::move(row_ids))}},
          {}};
}
ChangeBatch move_of(std::int64_t seq, std::vector<std::string> row_ids, std::string target) {
  return {"f", std::string(kWaitingMove), std::move(target), 7, {seq}, {}, rows(std::move(row_ids))};
}
WaitingServerChange change_of(std::int64_t seq, std::string row_id) {
  return {seq, "a", "f", std::string(kWaitingFlags), std::string(kRead), {7}, {std::move(row_id)}, 7};
}

// A read in Projets whose folder would not open, a move into Classeur whose outcome is not known, a read
// in the inbox left waiting by its batch, then a read in the inbox that waits on the move's message.
ParkedChanges parked() {
  ParkedChanges parked;
  parked.park_batch(read_of(1, {"projet"}), std::vector<std::string>{"Projets"}, "Projets ferme");
  parked.park_batch(move_of(2, {"range"}, "Classeur"), {}, "Classeur refuse");
  parked.park_changes(std::vector{change_of(3, "cherche")}, "recherche sans reponse");
  parked.park_batch(read_of(4, {"range", "lu avec"}), {}, "Classeur refuse");
  return parked;
}

TEST(ParkedChanges, HoldBackOnlyTheChangesThatDependOnThem) {
  struct Case {
    const char* what;
    ChangeBatch later;
    std::vector<std::string> mailboxes;  // those it needs open
    std::optional<std::string> held_by;
  };
  const std::vector<Case> cases = {
      {"another message of the folder that would not open",
       read_of(10, {"autre projet"}),
       {"Projets"},
       "Projets ferme"},
      {"a move out of it", move_of(10, {"autre projet"}, "INBOX"), {"Projets", "INBOX"}, "Projets ferme"},
      {"a move into it", move_of(10, {"boite"}, "Projets"), {"INBOX", "Projets"}, "Projets ferme"},
      {"a later change of a message whose move waits",
       read_of(10, {"range"}),
       {"Classeur"},
       "Classeur refuse"},
      {"a message its batch left waiting", read_of(10, {"cherche"}), {"INBOX"}, "recherche sans reponse"},
      {"a message of a change that waited on another",
       read_of(10, {"lu avec"}),
       {"INBOX"},
       "Classeur refuse"},
      {"another message of the inbox", read_of(10, {"boite"}), {"INBOX"}, std::nullopt},
      {"another message moved into the waiting move's target",
       move_of(10, {"boite"}, "Classeur"),
       {"INBOX", "Classeur"},
       std::nullopt},
  };
  const ParkedChanges held = parked();
  for (const Case& c : cases) EXPECT_EQ(held.holding(c.later, c.mailboxes), c.held_by) << c.what;
}

TEST(ParkedChanges, TellEachChangeParkedOnceAndForgetThemAll) {
  ParkedChanges held = parked();
  using Parked = ParkedChanges::Parked;
  EXPECT_EQ(held.take_newly_parked(), (std::vector<Parked>{{1, "Projets ferme"},
                                                           {2, "Classeur refuse"},
                                                           {3, "recherche sans reponse"},
                                                           {4, "Classeur refuse"}}));
  EXPECT_EQ(held.take_newly_parked(), std::vector<Parked>{});
  EXPECT_FALSE(held.empty());
  held.clear();
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(held.holding(read_of(10, {"range"}), std::vector<std::string>{"Projets"}), std::nullopt);
}

}  // namespace
}  // namespace zx::mail
