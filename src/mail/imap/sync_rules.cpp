/*
 * Connects filing rules to synchronisation in three steps around the storing of a message.
 * rule_message_of builds the view that rules read, apply_outcome_flags changes the parsed message
 * in memory, and carry_out_rule_outcome then works by message id and UID on the server and the
 * store. The results of its steps are dropped on purpose, so one failure does not hold up the
 * next.
 */
#include "mail/imap/sync_rules.hpp"

#include <optional>

#include "mail/imap/server_changes.hpp"
#include "mail/store/address_text.hpp"
#include "mail/store/folders.hpp"
#include "mail/store/message_changes.hpp"
#include "mail/store/rules_store.hpp"

namespace zx::mail {
namespace {

// The first wish set decides alone, with no fallback: an outcome that names a folder id missing
// from the store and also asks for the archive moves nothing.
std::optional<FolderDto> move_target(ImapSession& session, const MailDb& db, std::string_view account_id,
                                     const RuleOutcome& outcome) {
  if (outcome.move_to_folder_id) {
    auto found = get_folder(db, *outcome.move_to_folder_id);
    return found ? std::move(*found) : std::nullopt;
  }
  if (outcome.archive) {
    auto archive = ensure_archive_folder(session, db, account_id);
    return archive ? std::optional<FolderDto>(std::move(*archive)) : std::nullopt;
  }
  if (outcome.mark_spam) {
    // Unlike the archive, junk is only looked up in the store: an account with no stored junk
    // folder gets no move.
    auto junk = find_folder_by_role(db, account_id, "junk");
    return junk ? std::move(*junk) : std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

RuleMessage rule_message_of(const ParsedMessage& message) {
  RuleMessage view;
  view.account_id = message.account_id;
  view.from_email = message.from_email;
  view.from_name = message.from_name;
  view.to_text = address_list_text(message.to);
  view.subject = message.subject;
  view.body_text = message.body_text;
  for (const AttachmentDto& attachment : message.attachments) {
    // Inline parts are left out, so a rule on attachment names does not see them.
    if (!attachment.is_inline) view.attachment_names.push_back(attachment.filename);
  }
  return view;
}

// Flags change one way only: no outcome marks a message unread or takes its star away.
void apply_outcome_flags(const RuleOutcome& outcome, ParsedMessage& message) {
  if (outcome.mark_read) message.is_unread = false;
  if (outcome.mark_starred) message.is_starred = true;
}

void carry_out_rule_outcome(ImapSession& session, const MailDb& db, std::string_view account_id,
                            std::string_view message_id, std::uint32_t uid, const RuleOutcome& outcome) {
  for (const std::string& rule_id : outcome.matched_rule_ids) (void)record_rule_hit(db, rule_id);
  const std::uint32_t uids[] = {uid};
  // Flags go out before the move, because the UID names the message in the selected mailbox and no
  // longer does once it has left.
  if (outcome.mark_read) (void)store_flags(session, uids, kFlagSeen);
  if (outcome.mark_starred) (void)store_flags(session, uids, kFlagStarred);
  const std::optional<FolderDto> target = move_target(session, db, account_id, outcome);
  if (!target) return;
  // The local move follows the wish even when the server refused: the next synchronisation of the
  // inbox does not bring the message back, since its UID is below the cursor.
  (void)move_uids(session, uids, target->remote_name);
  (void)move_message_local(db, {std::string(message_id)}, target->id);
}

}  // namespace zx::mail
