// Saving a draft takes the composer's fields as they are: sending checks recipients and attachments,
// not saving, so a half-written message can always be kept.
#include <utility>

#include "mail/commands/compose_command_bodies.hpp"
#include "mail/records/draft_dto.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/drafts.hpp"

namespace zx::mail {
namespace {

template <class T>
std::vector<T> list_or_empty(const CommandArgs& args, std::string_view key) {
  return args.opt<std::vector<T>>(key).value_or(std::vector<T>{});
}

// Absent arguments take their defaults; blank ids, the mode's spelling and unknown reply-to or
// signature ids are settled by the store.
DraftFields draft_fields(const CommandArgs& args) {
  return DraftFields{.id = args.opt_text("id"),
                     .account_id = args.text("account_id"),
                     .reply_to_message_id = args.opt_text("reply_to_message_id"),
                     .compose_mode = args.opt_text("compose_mode").value_or("new"),
                     .to = list_or_empty<AddressEntry>(args, "to"),
                     .cc = list_or_empty<AddressEntry>(args, "cc"),
                     .bcc = list_or_empty<AddressEntry>(args, "bcc"),
                     .subject = args.opt_text("subject").value_or(""),
                     .body_html = args.opt_text("body_html").value_or(""),
                     .body_text = args.opt_text("body_text").value_or(""),
                     .attachments = list_or_empty<AttachmentDto>(args, "attachments"),
                     .signature_id = args.opt_text("signature_id")};
}

CommandResult save_draft_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto draft = upsert_draft(db, draft_fields(context.args));
  if (!draft) return std::unexpected(internal_error(std::move(draft.error())));
  // The drafts folder's total includes the account's drafts.
  emit_folder_counts(*context.app, db);
  return CommandJson(serialize_draft_dto(*draft));
}

}  // namespace

void add_draft_command_bodies(CommandBodies& bodies) {
  bodies["mail_save_draft"] = save_draft_body;
}

}  // namespace zx::mail
