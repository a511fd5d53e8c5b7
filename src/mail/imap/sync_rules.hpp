#pragma once
// Filing rules over mail that a synchronisation brings into an inbox: what rules see of a message,
// and the outcome carried out on the server and in the store once the message is stored. Carrying
// out is best effort: a step that fails is left for the user, and the next step still runs.
#include <cstdint>
#include <string_view>

#include "mail/content/parsed_message.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/rule_evaluation.hpp"

namespace zx::mail {

RuleMessage rule_message_of(const ParsedMessage& message);

// Rule outcomes ask for local changes before storing: read and starred.
void apply_outcome_flags(const RuleOutcome& outcome, ParsedMessage& message);

// Counts the hits, mirrors the flags on the server, then makes at most one move (a target folder,
// else the archive, else junk), on the server and locally, for the message stored as `message_id`
// under `uid` in the selected mailbox.
void carry_out_rule_outcome(ImapSession& session, const MailDb& db, std::string_view account_id,
                            std::string_view message_id, std::uint32_t uid, const RuleOutcome& outcome);

}  // namespace zx::mail
