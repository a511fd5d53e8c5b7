#pragma once
// A filing rule's move whose connection kept going, kept for the later passes that try it again, and,
// once they stopped, to be told for as long as its message stays where the rule found it. Kept in the
// store so that a restart carries on where the last run stopped, and so that a given-up filing is still
// seen after the fact. A row goes with its folder (and so with its account). Same conventions as
// accounts.hpp.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/store/mail_db.hpp"

namespace zx::mail {

struct WaitingRuleMove {
  std::string folder_id;  // where the rule ran
  std::string account_id;
  std::uint32_t uid_validity = 0;
  std::uint32_t uid = 0;
  std::string message_id;        // the local row
  std::string target_folder_id;  // where the rule files it
  std::int64_t first_lost_at = 0;
  std::int64_t tries = 0;                   // how many tries lost their connection
  std::optional<std::int64_t> next_try_at;  // none once given up
  std::optional<std::string> given_up_fr;   // why, once given up

  bool operator==(const WaitingRuleMove&) const = default;
};

// Writes the move, replacing the one kept at the same server position.
StoreResult<void> save_waiting_rule_move(const MailDb& db, const WaitingRuleMove& move);

// The folder's moves, oldest loss first.
StoreResult<std::vector<WaitingRuleMove>> waiting_rule_moves(const MailDb& db, std::string_view folder_id);

StoreResult<void> forget_waiting_rule_move(const MailDb& db, const WaitingRuleMove& move);

// The earliest time (Unix seconds) one of the account's moves is to be tried again; none when none waits.
StoreResult<std::optional<std::int64_t>> next_rule_move_try(const MailDb& db, std::string_view account_id);

// A text given up on, and how many of the account's messages it holds back, those still listed where
// their rule found them; in the order the filings were first lost.
struct GivenUpFiling {
  std::string text;
  std::int64_t messages = 0;
};
StoreResult<std::vector<GivenUpFiling>> given_up_filings(const MailDb& db, std::string_view account_id);

}  // namespace zx::mail
