#include "mail/outbox/filed_copy_untold.hpp"

#include <algorithm>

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

}  // namespace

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
