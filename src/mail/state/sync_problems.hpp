#pragma once
// What keeps an account's mail from being current although its server answers: the failures that
// the synchronisation keeps until they are put right. Each source answers the texts it keeps for an
// account; the account's status carries them all ("error" with their text while any remains,
// "connected" otherwise), in the database and in "mail:sync-status".
//
// A new source (say, server changes that could not be made) is one function of the
// `SyncProblemSource` shape added to the list in sync_problems.cpp; the reports below then carry it.
//
// Contract: plain store reads on the caller's thread; a source whose read fails counts as having none.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/mail_db.hpp"

namespace zx::mail {

using SyncProblemSource = StoreResult<std::vector<std::string>> (*)(const MailDb& db,
                                                                    std::string_view account_id);

// The folders whose last pass failed: the first in the folder list's order as "folder : text", special
// folders under the name the folder list gives their role, then how many others failed.
StoreResult<std::vector<std::string>> folder_sync_problems(const MailDb& db, std::string_view account_id);

// The filings a rule gave up on after its moves kept losing their connection, each told while its
// messages stay where the rule found them: the move's refusal text, with how many messages it holds
// back when more than one.
StoreResult<std::vector<std::string>> given_up_filing_problems(const MailDb& db, std::string_view account_id);

// Every source's texts, joined; none when no source keeps any.
std::optional<std::string> sync_problems_text(const MailDb& db, std::string_view account_id);

// The status of an account whose server answered: written and emitted as `report_account_status`
// does, with `last_sync_at` (none leaves the stored time). Answers the problems' text it reported.
std::optional<std::string> report_account_reachable(MailState& state, AppHandle& app,
                                                    std::string_view account_id,
                                                    std::optional<std::int64_t> last_sync_at);

// A Sent copy's words kept for the account's sign-in (account_status.hpp), told once that sign-in has
// brought the account's status current (its task's first inbox pass, the passes of "Synchroniser"), so
// that what the passes then clear (a folder that failed as the connection went) does not replace them at
// once: the account then tells them ("error"), as it would have when the copy met the server had it read
// connected. Taken either way; told only while the message still lacks its copy for them (neither filed
// nor taken off the list since). Answers whether they were told.
bool tell_copy_words_kept_for_sign_in(MailState& state, AppHandle& app, std::string_view account_id);

// The status of an account that has just signed in and passed its folders ("Synchroniser"):
// `report_account_reachable`'s, then the copy's words kept for the sign-in, if any. Answers the problems'
// text, as `report_account_reachable` does.
std::optional<std::string> report_account_signed_in(MailState& state, AppHandle& app,
                                                    std::string_view account_id,
                                                    std::optional<std::int64_t> last_sync_at);

// After the user saved or deleted a rule: the given-up filings that the rules no longer ask for are
// forgotten, and an account whose status told one says at once what is left, instead of waiting for its
// next pass, which may wait for mail for hours. An account whose status tells something else (offline,
// a sign-in) keeps it: its task reports again once it connects.
void tell_filings_after_rule_change(MailState& state, AppHandle& app);

}  // namespace zx::mail
