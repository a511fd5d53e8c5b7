// mail_queue_send: builds the message once, stores it in the blob store and queues it under the undo
// delay. It never sends: the outbox sender does, from the stored bytes.
#include <algorithm>

#include "core/blob_store.hpp"
#include "mail/commands/compose_command_bodies.hpp"
#include "mail/commands/compose_queue_send_attachments.hpp"
#include "mail/outbox/outgoing_message.hpp"
#include "mail/records/app_settings.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/outbox.hpp"

namespace zx::mail {
namespace {

// Longest undo delay, whatever the page or the settings ask for.
constexpr std::uint32_t kMaxUndoDelaySecs = 30;

// An absent list counts as empty, so a caller may leave out cc, bcc, references and attachments.
template <class T>
std::vector<T> list_arg(const CommandArgs& args, std::string_view key) {
  return args.opt<std::vector<T>>(key).value_or(std::vector<T>{});
}

// A settings row that cannot be read falls back to the defaults: the send goes on.
std::uint32_t undo_delay_secs(const CommandArgs& args, const MailDb& db) {
  const std::optional<std::uint32_t> given = args.opt<std::uint32_t>("undo_delay_secs");
  // The settings are read only when the call gives no delay. A given 0 stays 0 and does not fall
  // through to them; a given 45 comes out as 30.
  const std::uint32_t delay =
      given ? *given : get_mail_settings(db).value_or(default_mail_settings()).undo_send_secs;
  return std::min(delay, kMaxUndoDelaySecs);
}

// The row kept in the outbox. It repeats the message's fields beside the path of the stored bytes,
// and keeps the attachments as the page described them, without the contents gathered for the
// build. `to` and `subject` are read without a default, unlike the optional fields.
OutboxMessage outbox_message(const CommandArgs& args, const AccountDto& account, std::string message_id_hdr,
                             std::string raw_relpath) {
  return OutboxMessage{.account_id = account.id,
                       .draft_id = args.opt_text("draft_id"),
                       .message_id_hdr = std::move(message_id_hdr),
                       .to = args.get<std::vector<AddressEntry>>("to"),
                       .cc = list_arg<AddressEntry>(args, "cc"),
                       .bcc = list_arg<AddressEntry>(args, "bcc"),
                       .subject = args.text("subject"),
                       .body_html = args.opt_text("body_html").value_or(""),
                       .body_text = args.opt_text("body_text").value_or(""),
                       .in_reply_to = args.opt_text("in_reply_to"),
                       .references = list_arg<std::string>(args, "references"),
                       .attachments = list_arg<AttachmentDto>(args, "attachments"),
                       .raw_rfc5322_relpath = std::move(raw_relpath)};
}

// The input of the build. Fields shared with outbox_message are read from the same arguments with
// the same defaults, so a change to one belongs in the other, or the queued row would describe
// something different from the bytes sent. The sender comes from the account row.
OutgoingMessage outgoing_message(const CommandArgs& args, const AccountDto& account,
                                 std::vector<OutgoingAttachment> attachments) {
  return OutgoingMessage{.sender = {account.display_name, account.email},
                         .to = args.get<std::vector<AddressEntry>>("to"),
                         .cc = list_arg<AddressEntry>(args, "cc"),
                         .bcc = list_arg<AddressEntry>(args, "bcc"),
                         .subject = args.text("subject"),
                         .body_text = args.opt_text("body_text").value_or(""),
                         .body_html = args.opt_text("body_html").value_or(""),
                         .in_reply_to = args.opt_text("in_reply_to"),
                         .references = list_arg<std::string>(args, "references"),
                         .attachments = std::move(attachments)};
}

// Each step returns on its first error, and the checks on account, attachments and message come
// before the blob and the row are written, so a message they refuse leaves neither.
CommandResult queue_send_body(CommandContext& context) {
  MailState& state = *context.state;
  const CommandArgs& args = context.args;
  const MailDb db = state.active_db();

  auto account = get_account(db, args.text("account_id"));
  if (!account) return std::unexpected(internal_error(std::move(account.error())));
  // The outer result is the store's failure; an empty value inside it means that no such account
  // was found.
  if (!*account)
    return std::unexpected(new_command_error(kValidation, "Compte expediteur introuvable.", false));

  auto attachments = gather_outgoing_attachments(state, list_arg<AttachmentDto>(args, "attachments"));
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  auto built = build_outgoing_message(outgoing_message(args, **account, std::move(*attachments)));
  if (!built) return std::unexpected(new_command_error(kValidation, std::move(built.error()), false));

  // Stored before the row is queued, because the row names the blob by its relative path and the
  // sender reads the bytes from there.
  auto blob = core::store_blob(state.blobs_dir(), built->raw);
  if (!blob)
    return std::unexpected(
        internal_error("Stockage RFC 5322 echoue : " + core::fmt_fs_safe_error(blob.error())));

  auto item = enqueue_outbox(db, outbox_message(args, **account, std::move(built->message_id), blob->relpath),
                             undo_delay_secs(args, db));
  if (!item) return std::unexpected(internal_error(std::move(item.error())));
  // The page learns of the item before the sender can change it.
  emit_outbox_updated(*context.app, db, *item);
  // Wakes the sender, so that it can take the new item into account instead of sleeping out its
  // current wait.
  state.outbox_notify().notify();
  return CommandJson(serialize_outbox_item_dto(*item));
}

}  // namespace

void add_queue_send_command_bodies(CommandBodies& bodies) {
  bodies["mail_queue_send"] = queue_send_body;
}

}  // namespace zx::mail
