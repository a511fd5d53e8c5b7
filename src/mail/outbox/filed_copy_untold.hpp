#pragma once
// What the account tells of a Sent copy the server does not hold: the sender says it in the account's
// status ("error", with the item's reason) as soon as the copy's try ends unfiled, and the footer shows
// it. Once that copy is filed, by whichever try (its own again, a sign-in's replay), what was told of it
// goes at once, instead of staying until the account's next sign-in: the account's status is told again
// from what still keeps its mail from being current (sync_problems.hpp).
//
// Contract: store reads and writes on the caller's thread; emits "mail:sync-status" when it tells.
#include <string_view>

#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// The item's copy is now filed. An account whose status still tells that copy's reason is told again as
// one whose server answers, unless another of its sent messages still lacks its copy for that very
// reason; a status that tells anything else (a sign-in refused, the server out of reach) is left.
void untell_filed_copy(MailState& state, AppHandle& app, std::string_view outbox_item_id);

}  // namespace zx::mail
