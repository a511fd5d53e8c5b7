/*
 * Collects an account's stored synchronisation errors as readable texts, joins them into one
 * sentence and derives the account's status from it. The absence of any text is what makes the
 * account "connected".
 */
#include "mail/imap/sync_problems.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "mail/imap/account_sync.hpp"
#include "mail/store/sync_cursors.hpp"

namespace zx::mail {
namespace {

// Sources are asked in this order, which is also the order of their texts in the joined sentence.
constexpr SyncProblemSource kSyncProblemSources[] = {
    &folder_sync_problems,
};

}  // namespace

StoreResult<std::vector<std::string>> folder_sync_problems(const MailDb& db, std::string_view account_id) {
  auto failed = folder_sync_errors(db, account_id);
  if (!failed) return std::unexpected(failed.error());
  std::vector<std::string> texts;
  for (const FolderSyncError& folder : *failed)
    texts.push_back(fmt::format("{} : {}", folder.folder_name, folder.error_fr));
  return texts;
}

std::optional<std::string> sync_problems_text(const MailDb& db, std::string_view account_id) {
  std::vector<std::string> texts;
  for (const SyncProblemSource source : kSyncProblemSources) {
    auto found = source(db, account_id);
    // A source whose read fails adds nothing and does not keep the others from being asked.
    if (found) texts.insert(texts.end(), found->begin(), found->end());
  }
  if (texts.empty()) return std::nullopt;
  // Two texts "A : x" and "B : y" become "A : x ; B : y".
  return fmt::format("{}", fmt::join(texts, " ; "));
}

std::optional<std::string> report_account_reachable(MailState& state, AppHandle& app,
                                                    std::string_view account_id,
                                                    std::optional<std::int64_t> last_sync_at) {
  std::optional<std::string> problems = sync_problems_text(state.db(), account_id);
  // The reported text and the returned one are the same value, so the caller sees what was
  // reported.
  report_account_status(state, app, account_id, problems ? "error" : "connected", problems, last_sync_at);
  return problems;
}

}  // namespace zx::mail
