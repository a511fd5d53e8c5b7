#pragma once
// What the account tells of a Sent copy the server does not hold. The item always says why (its row in
// "Boite d'envoi"); the account's status ("error", with the item's reason, which the footer shows) says
// it only of a copy the server answered and will not take: refused for good, or still refused or cut
// once its own tries are spent (a refusal for a moment, UNAVAILABLE or INUSE, is the server's passing
// state and never told so). A copy that found the server out of reach tells the account nothing: an
// account "hors ligne" stays so, and one whose task reads it connected is told otherwise by its task.
// Neither does a copy's reason take the place of what a sign-in told ("hors ligne", a sign-in to make
// again): what signs in tells the account's connection. A copy that met the server while the account
// still read "hors ligne" (its try came back before the account's task) keeps its reason for the
// account's next sign-in, which tells it then (account_status.hpp): the user learns it as if the account
// had signed in first.
//
// Once that copy is filed, by whichever try (its own again, a sign-in's replay), what was told of it
// goes at once, instead of staying until the account's next sign-in: the account's status is told again
// from what still keeps its mail from being current (sync_problems.hpp), as it was before the copy's
// words took its place, and nothing else of it changes.
//
// Contract: store reads and writes on the caller's thread; emits "mail:sync-status" when it tells.
#include <string_view>

#include "mail/outbox/sent_copier.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// A try of the item's copy ended without filing it for `failure`; `last_try`: no try of its own follows
// before the next sign-in. A refusal of the credentials asks for them ("reauth_required"), wherever it
// was met; else the account is told the copy's reason as above. Answers whether the account's status was
// told now.
bool tell_unfiled_copy(MailState& state, AppHandle& app, std::string_view account_id,
                       std::string_view outbox_item_id, const SentCopyFailure& failure, bool last_try);

// The item's copy is now filed. An account whose status still tells that copy's reason is told again as
// one whose server answers, unless another of its sent messages still lacks its copy for that very
// reason; a status that tells anything else (a sign-in refused, the server out of reach, another copy's
// reason) is left.
void untell_filed_copy(MailState& state, AppHandle& app, std::string_view outbox_item_id);

}  // namespace zx::mail
