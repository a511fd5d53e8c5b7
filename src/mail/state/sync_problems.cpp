/*
 * Turns the faults stored for an account into one French text and reports the account's status
 * from it. Each source reads the database and gives its own texts; sync_problems_text joins them,
 * and report_account_reachable sends the result as "error", or "connected" when there is none.
 * Sign-in and rule changes both go through that report, sign-in then adding the words kept for a
 * missing copy in the Sent folder. All of them read the main database, not the demo one.
 */
#include "mail/state/sync_problems.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mail/state/account_status.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/folder_roles.hpp"
#include "mail/store/journal/journal_changes.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/rule_filing.hpp"
#include "mail/store/rule_moves_waiting.hpp"
#include "mail/store/server_changes_not_made.hpp"
#include "mail/store/sync_cursors.hpp"

namespace zx::mail {
namespace {

// The order here is the order of the texts in the joined message. A new source needs only the same
// signature and a place in this table.
constexpr SyncProblemSource kSyncProblemSources[] = {
    &folder_sync_problems,
    &given_up_filing_problems,
    &server_changes_not_made_problems,
    &server_changes_waiting_problems,
};

}  // namespace

namespace {

// A special folder is named as the folder list names its role, whichever name it was stored under
// before the server's list was first read.
std::string folder_name(const FolderSyncError& folder) {
  // An ordinary folder matches none of the six roles and falls through to its stored name.
  for (const FolderRole role : {FolderRole::Inbox, FolderRole::Sent, FolderRole::Drafts, FolderRole::Trash,
                                FolderRole::Junk, FolderRole::Archive}) {
    if (folder_role_word(role) == folder.special_use) return folder_display_name(folder.remote_name, role);
  }
  return folder.folder_name;
}

}  // namespace

StoreResult<std::vector<std::string>> folder_sync_problems(const MailDb& db, std::string_view account_id) {
  auto failed = folder_sync_errors(db, account_id);
  if (!failed) return std::unexpected(failed.error());
  // This return also protects what follows: front() needs an element, and size() - 1 on an empty
  // list would wrap to a huge count.
  if (failed->empty()) return std::vector<std::string>{};
  const FolderSyncError& first = failed->front();
  // Three failed folders give the first one's name and error, then " ; 2 autres dossiers en
  // erreur"; a single one gives no count.
  std::string text = fmt::format("{} : {}", folder_name(first), first.error_fr);
  // A fault of the whole server fails every folder alike: the first one tells it, the others are counted.
  if (const std::size_t others = failed->size() - 1; others == 1)
    text += " ; 1 autre dossier en erreur";
  else if (others > 1)
    text += fmt::format(" ; {} autres dossiers en erreur", others);
  return std::vector<std::string>{std::move(text)};
}

StoreResult<std::vector<std::string>> given_up_filing_problems(const MailDb& db,
                                                               std::string_view account_id) {
  auto given_up = given_up_filings(db, account_id);
  if (!given_up) return std::unexpected(given_up.error());
  std::vector<std::string> texts;
  for (const GivenUpFiling& filing : *given_up) {
    // The count is added from two messages up: a filing of 3 reads "text (3 messages)", a filing
    // of 1 just its text.
    texts.push_back(filing.messages > 1 ? fmt::format("{} ({} messages)", filing.text, filing.messages)
                                        : filing.text);
  }
  return texts;
}

std::optional<std::string> sync_problems_text(const MailDb& db, std::string_view account_id) {
  std::vector<std::string> texts;
  for (const SyncProblemSource source : kSyncProblemSources) {
    auto found = source(db, account_id);
    // A source that cannot be read adds nothing and does not keep the others from being told. An
    // empty result therefore means no text was found, not that every source answered.
    if (found) texts.insert(texts.end(), found->begin(), found->end());
  }
  if (texts.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(texts, " ; "));
}

std::optional<std::string> report_account_reachable(MailState& state, AppHandle& app,
                                                    std::string_view account_id,
                                                    std::optional<std::int64_t> last_sync_at) {
  std::optional<std::string> problems = sync_problems_text(state.db(), account_id);
  // The same optional decides the status and carries its text, so "connected" goes out without a
  // text and "error" with one.
  report_account_status(state, app, account_id, problems ? "error" : "connected", problems, last_sync_at);
  return problems;
}

namespace {

// Whether the item still lacks its copy for `words`: neither filed since nor taken off the list.
bool still_lacks_copy_for(const MailDb& db, const CopyWordsForSignIn& kept) {
  auto item = get_outbox_item(db, kept.outbox_item_id);
  // `item` tests the read and `*item` the row, so a failed read or a missing row counts as nothing
  // to tell. Comparing the words drops them once the item carries another error.
  return item && *item && (*item)->status == "sent" && !(*item)->appended_to_sent &&
         (*item)->last_error_fr == kept.words;
}

}  // namespace

bool tell_copy_words_kept_for_sign_in(MailState& state, AppHandle& app, std::string_view account_id) {
  const std::optional<CopyWordsForSignIn> kept = take_copy_words_for_sign_in(state, account_id);
  // False means that no status was sent, because no words were kept or they no longer apply.
  if (!kept || !still_lacks_copy_for(state.db(), *kept)) return false;
  report_account_status(state, app, account_id, "error", kept->words, std::nullopt);
  return true;
}

std::optional<std::string> report_account_signed_in(MailState& state, AppHandle& app,
                                                    std::string_view account_id,
                                                    std::optional<std::int64_t> last_sync_at) {
  // The order matters: this may send "connected", and the kept words must come after it so that
  // their "error" is the last status sent. The value returned covers only the stored problems, not
  // those words.
  std::optional<std::string> problems = report_account_reachable(state, app, account_id, last_sync_at);
  (void)tell_copy_words_kept_for_sign_in(state, app, account_id);
  return problems;
}

void tell_filings_after_rule_change(MailState& state, AppHandle& app) {
  auto accounts = list_accounts(state.db());
  if (!accounts) return;
  for (const AccountDto& account : *accounts) {
    // The forgetting stands first in the condition so that it runs for each account, whatever its
    // status. Only an account listed in "error" is then reported again, since its text may name a
    // filing that has just been dropped.
    if (!forget_filings_no_rule_asks(state.db(), account.id) || account.sync_status != "error") continue;
    (void)report_account_reachable(state, app, account.id, std::nullopt);
  }
}

}  // namespace zx::mail
