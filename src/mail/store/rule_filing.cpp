/*
 * Works out where the rules file a stored message and drops given-up moves that they no longer ask
 * for. forget_filings_no_rule_asks walks the inbox's waiting moves and puts each given-up one to
 * rules_still_file. That replays the rules on the stored message, adapts the outcome to the
 * folder's account through as_carried_out_in, and compares the resulting target with the one the
 * move recorded. The adaptation has to come before the comparison, since a rule may name a folder
 * of another account.
 */
#include "mail/store/rule_filing.hpp"

#include <algorithm>

#include "core/text.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_detail.hpp"
#include "mail/store/rules_store.hpp"

namespace zx::mail {
namespace {

// A failed read and an unknown id both come out as none, so callers have one case to handle.
std::optional<FolderDto> folder_of(const MailDb& db, std::string_view folder_id) {
  auto found = get_folder(db, folder_id);
  return found && *found ? std::move(*found) : std::nullopt;
}

// Where the outcome files the message, as far as the store knows: the rules' target, else the account's
// archive, else its junk folder.
std::optional<std::string> filing_target_id(const MailDb& db, std::string_view account_id,
                                            const RuleOutcome& outcome) {
  if (outcome.move_to_folder_id) return outcome.move_to_folder_id;
  if (!outcome.archive && !outcome.mark_spam) return std::nullopt;
  // Archive wins when both flags are set: a message marked archive and spam is looked up under
  // "archive", and junk is not tried even if the account has no archive folder.
  auto special = find_folder_by_role(db, account_id, outcome.archive ? "archive" : "junk");
  if (!special || !*special) return std::nullopt;
  return (*special)->id;
}

// The folder of `account_id` that a move into `target` reaches on that account's server: the target
// itself, or the account's own folder of the same server name.
std::optional<FolderDto> on_account(const MailDb& db, std::string_view account_id, FolderDto target) {
  if (target.account_id == account_id) return target;
  auto folders = list_folders(db, std::string(account_id));
  if (!folders) return std::nullopt;
  // Server names are compared exactly here, case included.
  auto same_name = std::ranges::find(*folders, target.remote_name, &FolderDto::remote_name);
  return same_name == folders->end() ? std::nullopt : std::optional<FolderDto>(std::move(*same_name));
}

}  // namespace

bool names_inbox(const FolderDto& folder) {
  return folder.special_use == "inbox" || core::ascii_lower(folder.remote_name) == "inbox";
}

// Accounts are not compared, so two inboxes of different accounts would count as one. Bring both
// folders to the same account first, as as_carried_out_in does with on_account.
bool same_mailbox(const FolderDto& a, const FolderDto& b) {
  return a.id == b.id || (names_inbox(a) && names_inbox(b));
}

RuleOutcome as_carried_out_in(const MailDb& db, const FolderDto& folder, RuleOutcome outcome) {
  if (!outcome.move_to_folder_id) return outcome;
  std::optional<FolderDto> target = folder_of(db, *outcome.move_to_folder_id);
  if (target) target = on_account(db, folder.account_id, std::move(*target));
  if (target && !same_mailbox(*target, folder)) {
    outcome.move_to_folder_id = target->id;
    return outcome;
  }
  // The archive and spam flags go along with the target; otherwise filing_target_id would fall
  // back on them and move a message that has to stay. The read and starred flags are left as they
  // are.
  outcome.move_to_folder_id.reset();
  outcome.archive = false;
  outcome.mark_spam = false;
  return outcome;
}

std::optional<RuleOutcome> stored_message_outcome(const MailDb& db, const std::vector<RuleDto>& rules,
                                                  const FolderDto& folder, const std::string& message_id) {
  auto stored = get_message_detail(db, message_id);
  if (!stored || !*stored) return std::nullopt;
  RuleOutcome outcome = as_carried_out_in(db, folder, apply_rules(rules, rule_message_of(**stored)));
  // With the ids emptied, a caller cannot count this replay as new hits.
  outcome.matched_rule_ids.clear();
  return outcome;
}

bool rules_still_file(const MailDb& db, const std::vector<RuleDto>& rules, const FolderDto& folder,
                      const WaitingRuleMove& move) {
  const std::optional<RuleOutcome> outcome = stored_message_outcome(db, rules, folder, move.message_id);
  // An outcome with no target compares unequal to the recorded id, so a rule that files nowhere
  // answers false.
  return outcome && filing_target_id(db, folder.account_id, *outcome) == move.target_folder_id;
}

bool forget_filings_no_rule_asks(const MailDb& db, std::string_view account_id) {
  auto inbox = find_folder_by_role(db, account_id, "inbox");
  if (!inbox || !*inbox) return false;
  auto waiting = waiting_rule_moves(db, (*inbox)->id);
  auto rules = list_rules(db, std::string(account_id));
  if (!waiting || !rules) return false;
  bool forgot = false;
  for (const WaitingRuleMove& move : *waiting) {
    // Moves still being retried are skipped. A given-up move whose message is no longer stored has
    // no outcome, so it is forgotten too.
    if (!move.given_up_fr || rules_still_file(db, *rules, **inbox, move)) continue;
    // The delete stands left of the || so that it runs for each move; the other way round, the
    // first success would short-circuit the rest.
    forgot = forget_waiting_rule_move(db, move).has_value() || forgot;
  }
  return forgot;
}

}  // namespace zx::mail
