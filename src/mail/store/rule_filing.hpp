#pragma once
// What a filing rule does with a message of the inbox, as the synchronisation carries it out: where the
// rules as they stand file it, and whether a filing once asked for (and given up on) is still theirs.
//
// A rule never files a message into the mailbox it sits in. On the server such a move gives the message
// a new UID in the same mailbox, which the next pass takes for new mail, which the rule moves again, and
// so on without end. The inbox is named by its role or, since servers match the name INBOX in any case,
// by its name; a move whose target is the inbox is no move: the message stays, the rules' other actions
// (read, starred, the hit counted) still apply, and no archive or junk move takes its place, as the
// rules' target would have won over them.
//
// Contract: plain store reads on the caller's thread; a read that fails counts as no rule filing.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mail/records/folder_dto.hpp"
#include "mail/records/rule_records.hpp"
#include "mail/store/address_text.hpp"
#include "mail/store/mail_db.hpp"
#include "mail/store/rule_evaluation.hpp"
#include "mail/store/rule_moves_waiting.hpp"

namespace zx::mail {

// Whether the folder is the inbox: by its role, or by its name on the server in any case.
bool names_inbox(const FolderDto& folder);

// Whether the two folders are one mailbox on the server.
bool same_mailbox(const FolderDto& a, const FolderDto& b);

// The outcome as the pass over `folder` carries it out. A move runs on `folder`'s server, which files
// by the target's name: a target of another account (a global rule's, or any folder the rules' dialog
// offers) stands for this account's folder of that name, so that the store lists the message where the
// server put it; with no such folder the account has nowhere to file it, and there is no move. Nor is
// there one when the target is the mailbox `folder` the message sits in.
RuleOutcome as_carried_out_in(const MailDb& db, const FolderDto& folder, RuleOutcome outcome);

// What rules see of a message, as fetched or as stored since.
template <typename Message>
RuleMessage rule_message_of(const Message& message) {
  RuleMessage view;
  view.account_id = message.account_id;
  view.from_email = message.from_email;
  view.from_name = message.from_name;
  view.to_text = address_list_text(message.to);
  view.subject = message.subject;
  view.body_text = message.body_text;
  for (const auto& attachment : message.attachments) {
    if (!attachment.is_inline) view.attachment_names.push_back(attachment.filename);
  }
  return view;
}

// What `rules` ask now for the message stored as `message_id` in `folder`, no hit counted; none when
// the message is gone.
std::optional<RuleOutcome> stored_message_outcome(const MailDb& db, const std::vector<RuleDto>& rules,
                                                  const FolderDto& folder, const std::string& message_id);

// Whether `rules` still file the message of `move` into its target: a rule deleted, disabled or changed
// to file it elsewhere (or nowhere) no longer does.
bool rules_still_file(const MailDb& db, const std::vector<RuleDto>& rules, const FolderDto& folder,
                      const WaitingRuleMove& move);

// Forgets the filings of the account given up on that its rules, as they stand now, no longer ask for:
// they are told no more. Answers whether any was forgotten.
bool forget_filings_no_rule_asks(const MailDb& db, std::string_view account_id);

}  // namespace zx::mail
