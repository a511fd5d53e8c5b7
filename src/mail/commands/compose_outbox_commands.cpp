// The outbox as the page manages it. Retry and cancel race with the sender's claim; the store's status
// conditions settle it, so a refusal here may describe an item the sender took a moment ago. Their
// refusals are the user's to read, never worth repeating as is: every failure answers VALIDATION.
#include <utility>

#include "mail/commands/compose_command_bodies.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/outbox.hpp"

namespace zx::mail {
namespace {

CommandError outbox_refusal(std::string text) {
  return new_command_error(kValidation, std::move(text), false);
}

CommandResult list_outbox_body(CommandContext& context) {
  auto items = list_outbox(context.state->active_db());
  if (!items) return std::unexpected(internal_error(std::move(items.error())));
  return CommandJson(record_list_array(*items, serialize_outbox_item_dto));
}

CommandResult retry_outbox_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  if (auto retried = retry_outbox_item(db, context.args.text("outbox_id")); !retried) {
    return std::unexpected(outbox_refusal(std::move(retried.error())));
  }
  emit_outbox_updated(*context.app, db, std::nullopt);
  // The item is due now: the sender should not sleep out its wait first.
  context.state->outbox_notify().notify();
  return ok_result();
}

CommandResult cancel_outbox_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto draft = cancel_outbox_item(db, context.args.text("outbox_id"));
  if (!draft) return std::unexpected(outbox_refusal(std::move(draft.error())));
  emit_outbox_updated(*context.app, db, std::nullopt);
  // The restored draft counts in its account's drafts folder.
  emit_folder_counts(*context.app, db);
  return CommandJson(serialize_cancel_outbox_result({.ok = true, .restored_draft = std::move(*draft)}));
}

}  // namespace

void add_outbox_command_bodies(CommandBodies& bodies) {
  bodies["mail_list_outbox"] = list_outbox_body;
  bodies["mail_retry_outbox"] = retry_outbox_body;
  bodies["mail_cancel_outbox"] = cancel_outbox_body;
}

}  // namespace zx::mail
