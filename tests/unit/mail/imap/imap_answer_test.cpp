// One reading of a server's answer for every exchange: done, refused for good, or not known.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "mail/imap/passing_refusal.hpp"

namespace zx::mail {
namespace {

// Sorts the ways an IMAP exchange can end into done, refused for good, or not known. This helper
// builds the refusals as tagged completions, with or without a response code, and the tests pass
// them and the connection faults through three readings. answer_of is the general one,
// answer_of_opening also weighs whether the folder is still listed, and answer_of_append treats
// LIMIT differently. A caller can drop an operation after Refused, whereas NotKnown leaves open
// whether it took effect or would succeed later.
ImapFault refusal(ImapStatus status, std::optional<std::string> code) {
  ImapStatusResponse completion{"a1", status, std::nullopt, "text"};
  if (code) completion.code = ImapResponseCode{*code, ""};
  return ImapFault::from_completion(completion);
}

TEST(ImapAnswer, EachFaultReadsAsRefusedForGoodOrNotKnown) {
  struct Case {
    const char* what;
    ImapFault fault;
    ImapAnswer answer;
  };
  // The status alone does not decide: a plain NO or BAD is final, but certain codes turn the same
  // status into a passing state. A command that failed validation is final too, as nothing reached
  // the server.
  const Case cases[] = {
      {"plain NO", refusal(ImapStatus::No, std::nullopt), ImapAnswer::Refused},
      {"BAD", refusal(ImapStatus::Bad, std::nullopt), ImapAnswer::Refused},
      {"NO [OVERQUOTA]", refusal(ImapStatus::No, "OVERQUOTA"), ImapAnswer::Refused},
      {"NO [UNAVAILABLE]", refusal(ImapStatus::No, "UNAVAILABLE"), ImapAnswer::NotKnown},
      {"NO [INUSE]", refusal(ImapStatus::No, "INUSE"), ImapAnswer::NotKnown},
      {"NO [LIMIT]", refusal(ImapStatus::No, "LIMIT"), ImapAnswer::NotKnown},
      {"BAD [SERVERBUG]", refusal(ImapStatus::Bad, "SERVERBUG"), ImapAnswer::NotKnown},
      {"cut", ImapFault::connection_lost(), ImapAnswer::NotKnown},
      {"BYE", ImapFault::connection_lost(ImapStatusResponse{"", ImapStatus::Bye, std::nullopt, "bye"}),
       ImapAnswer::NotKnown},
      {"no answer", ImapFault{ImapFault::Kind::TimedOut, "delai"}, ImapAnswer::NotKnown},
      {"stopped", ImapFault{ImapFault::Kind::Stopped, "arrete"}, ImapAnswer::NotKnown},
      {"unreadable", ImapFault::protocol("illisible"), ImapAnswer::NotKnown},
      {"never sent", ImapFault::validate("nom"), ImapAnswer::Refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(answer_of(c.fault), c.answer);
    // outcome_unknown must agree with answer_of for every row, so a new fault kind has to be
    // handled in both.
    EXPECT_EQ(outcome_unknown(c.fault), c.answer == ImapAnswer::NotKnown);
  }
  EXPECT_EQ(answer_of(ImapStatusResponse{"a1", ImapStatus::Ok, std::nullopt, "done"}), ImapAnswer::Done);
}

// A folder refused is gone only when LIST answered OK without it.
TEST(ImapAnswer, ARefusedOpeningIsRefusedOnlyOfAFolderNoLongerListed) {
  const ImapFault no = refusal(ImapStatus::No, std::nullopt);
  // The second argument is whether LIST still shows the folder: false means absent, true present,
  // and nullopt that no listing is available to settle it.
  EXPECT_EQ(answer_of_opening(no, false), ImapAnswer::Refused);
  EXPECT_EQ(answer_of_opening(no, true), ImapAnswer::NotKnown);
  EXPECT_EQ(answer_of_opening(no, std::nullopt), ImapAnswer::NotKnown);
  // A plain BAD is final for answer_of, yet not here while the folder is still listed.
  EXPECT_EQ(answer_of_opening(refusal(ImapStatus::Bad, std::nullopt), true), ImapAnswer::NotKnown);
  // A passing code outweighs the folder's absence from the list.
  EXPECT_EQ(answer_of_opening(refusal(ImapStatus::No, "INUSE"), false), ImapAnswer::NotKnown);
  EXPECT_EQ(answer_of_opening(ImapFault::connection_lost(), false), ImapAnswer::NotKnown);
  // A name refused before sending needs no listing to be final.
  EXPECT_EQ(answer_of_opening(ImapFault::validate("nom"), std::nullopt), ImapAnswer::Refused);
}

// An APPEND's LIMIT (RFC 5530) is this message's own: another try of the same bytes meets it again.
TEST(ImapAnswer, AnAppendPastItsLimitIsRefusedForGood) {
  EXPECT_EQ(answer_of_append(refusal(ImapStatus::No, "LIMIT")), ImapAnswer::Refused);
  EXPECT_EQ(answer_of_append(refusal(ImapStatus::No, "UNAVAILABLE")), ImapAnswer::NotKnown);
  EXPECT_EQ(answer_of_append(refusal(ImapStatus::No, "INUSE")), ImapAnswer::NotKnown);
  EXPECT_EQ(answer_of_append(refusal(ImapStatus::Bad, "SERVERBUG")), ImapAnswer::NotKnown);
  EXPECT_EQ(answer_of_append(refusal(ImapStatus::No, "OVERQUOTA")), ImapAnswer::Refused);
  EXPECT_EQ(answer_of_append(ImapFault::connection_lost()), ImapAnswer::NotKnown);
  // Every other command keeps reading LIMIT as a passing state.
  EXPECT_EQ(answer_of(refusal(ImapStatus::No, "LIMIT")), ImapAnswer::NotKnown);
}

}  // namespace
}  // namespace zx::mail
