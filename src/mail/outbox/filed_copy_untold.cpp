#include "mail/outbox/filed_copy_untold.hpp"

#include <algorithm>

#include "mail/outbox/outbox_sender.hpp"
#include "mail/state/account_status.hpp"
#include "mail/state/sync_problems.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"

namespace zx::mail {
namespace {

// Whether another sent message of the account still lacks its copy for the reason `filed` gave: the
// account's status tells it too. Not known, it is taken to: what was told stays until a sign-in.
bool told_for_another(const MailDb& db, const OutboxItemDto& filed) {
  auto missing = list_sent_copies_missing(db);
  if (!missing) return true;
  return std::ranges::any_of(*missing, [&](const OutboxItemDto& other) {
    return other.id != filed.id && other.account_id == filed.account_id &&
           other.last_error_fr == filed.last_error_fr;
  });
}

// Whether the account's status tells a copy's failure: the server refused it for good, or it is still
// refused, cut or unanswered once its own tries are spent, for a fault that is the copy's. A refusal
// that says the server is busy for a while (UNAVAILABLE, INUSE) passes; the server out of reach is the
// task's to tell.
bool told_on_the_account(const SentCopyFailure& failure, bool last_try) {
  switch (failure.kind) {
    case SentCopyFault::Refused:
      return true;
    case SentCopyFault::NotAsked:
      return false;
    case SentCopyFault::RefusedForNow:
    case SentCopyFault::NotLookedUp:
      if (failure.code == "UNAVAILABLE" || failure.code == "INUSE") return false;
      return last_try;
    case SentCopyFault::Unanswered:
      return last_try;
  }
  return false;
}

// Whether a copy's words may stand in the account's status: not in place of what a sign-in told (the
// server out of reach, the credentials refused), which the next sign-in tells again.
bool says_server_answers(std::string_view status) {
  return status != "offline" && status != "reauth_required";
}

}  // namespace

bool tell_unfiled_copy(MailState& state, AppHandle& app, std::string_view account_id,
                       std::string_view outbox_item_id, const SentCopyFailure& failure, bool last_try) {
  auto current = get_account(state.db(), account_id);
  if (!current || !*current || (*current)->sync_status == "reauth_required") return false;
  // A sign-in refused for the credentials asks for them, wherever it was refused.
  if (report_if_credentials_refused(state, app, account_id, failure.why)) return true;
  if (!told_on_the_account(failure, last_try)) return false;
  std::string words = sent_copy_missing_text(failure.why);
  if (!says_server_answers((*current)->sync_status)) {
    keep_copy_words_for_sign_in(state, account_id, {std::string(outbox_item_id), std::move(words)});
    return false;
  }
  report_account_status(state, app, account_id, "error", std::move(words), std::nullopt);
  return true;
}

void untell_filed_copy(MailState& state, AppHandle& app, std::string_view outbox_item_id) {
  const MailDb& db = state.db();
  auto item = get_outbox_item(db, outbox_item_id);
  if (!item || !*item || !(*item)->last_error_fr) return;
  const OutboxItemDto& filed = **item;
  auto account = get_account(db, filed.account_id);
  if (!account || !*account) return;
  if ((*account)->sync_status != "error" || (*account)->last_error_fr != filed.last_error_fr) return;
  if (told_for_another(db, filed)) return;
  (void)report_account_reachable(state, app, filed.account_id, std::nullopt);
}

}  // namespace zx::mail
