// Drafts, sending and the outbox. Saving a draft takes the composer's fields as they are: sending checks
// recipients and attachments, not saving, so a half-written message can always be kept. mail_queue_send
// builds the message once, stores it in the blob store and queues it under the undo delay; it never
// sends: the outbox sender does, from the stored bytes. Retry and cancel of an outbox item race with
// the sender's claim; the store's status conditions settle it, so a refusal may describe an item the
// sender took a moment ago. Their refusals are the user's to read, never worth repeating as is: every
// failure answers VALIDATION.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/blob_store.hpp"
#include "core/fs_safe.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/outbox/outgoing_message.hpp"
#include "mail/records/app_settings.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/draft_dto.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/records/outbox_item_dto.hpp"
#include "mail/state/events.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/accounts.hpp"
#include "mail/store/drafts.hpp"
#include "mail/store/mail_settings.hpp"
#include "mail/store/outbox.hpp"
#include "mail/store/sent_copies_missing.hpp"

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
                     .signature_id = args.opt_text("signature_id"),
                     .in_reply_to = args.opt_text("in_reply_to"),
                     .references = list_or_empty<std::string>(args, "references")};
}

// The database refuses a draft of an account it does not hold; retrying would not help, and its own
// text means nothing to the user.
bool account_missing(const MailDb& db, std::string_view account_id) {
  auto account = get_account(db, account_id);
  return account && !*account;
}

CommandResult save_draft_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto draft = upsert_draft(db, draft_fields(context.args));
  if (!draft && account_missing(db, context.args.text("account_id")))
    return std::unexpected(new_command_error(kValidation, "Compte du brouillon introuvable.", false));
  if (!draft) return std::unexpected(internal_error(std::move(draft.error())));
  // The drafts folder's total includes the account's drafts.
  emit_folder_counts(*context.app, db);
  return CommandJson(serialize_draft_dto(*draft));
}

constexpr std::string_view kNotPickedText =
    "Piece jointe non autorisee : selectionnez le fichier via le bouton Joindre.";
constexpr std::string_view kTooLargeText = "La taille totale des pieces jointes depasse 35 Mo.";

CommandError too_large() {
  return command_error_from_strs(kValidation, kTooLargeText, false);
}

std::string system_error_text(int error) {
  return std::error_code(error, std::generic_category()).message();
}

// The whole file, or none when it holds more than `limit` bytes; the error is the system's text.
std::expected<std::optional<std::string>, std::string> read_file_up_to(const std::string& path,
                                                                       std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error_text(errno));
  std::string content;
  char buffer[64 * 1024];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      const int error = errno;
      ::close(fd);
      return std::unexpected(system_error_text(error));
    }
    if (got == 0) break;
    content.append(buffer, static_cast<std::size_t>(got));
    if (content.size() > limit) {
      ::close(fd);
      return std::optional<std::string>();
    }
  }
  ::close(fd);
  return std::optional<std::string>(std::move(content));
}

// The bytes of one attachment, none when it has no content to send, or the command's error.
// `allowance` is what the total may still grow by.
std::expected<std::optional<std::string>, CommandError> attachment_content(const MailState& state,
                                                                           const AttachmentDto& attachment,
                                                                           std::uint64_t allowance) {
  if (attachment.local_path) {
    const std::filesystem::path path(*attachment.local_path);
    if (!state.is_picked_path(PickedKind::File, path))
      return std::unexpected(command_error_from_strs(kValidation, kNotPickedText, false));
    auto content = read_file_up_to(canonical_path_text(path), allowance);
    if (!content) return std::unexpected(internal_error("Lecture piece jointe echouee : " + content.error()));
    if (!*content) return std::unexpected(too_large());
    return std::move(*content);
  }
  if (attachment.sha256_hex) {
    auto blob = core::read_blob_by_sha256(state.blobs_dir(), *attachment.sha256_hex);
    // A malformed digest is the caller's mistake, not a store failure worth retrying.
    if (!blob && blob.error().kind == core::FsSafeError::Kind::InvalidSha256)
      return std::unexpected(new_command_error(kValidation, core::fmt_fs_safe_error(blob.error()), false));
    if (!blob) return std::unexpected(internal_error(core::fmt_fs_safe_error(blob.error())));
    if (!*blob)
      return std::unexpected(new_command_error(kValidation, "Blob piece jointe introuvable.", false));
    return std::move(*blob);
  }
  return std::optional<std::string>();
}

// The contents of the attachments of a message being sent, gathered where each attachment says they
// are: a file the user picked in the native dialog, else a blob of the blob store; an attachment with
// neither is left out. Reads files and blobs on the calling thread; takes the picked-path lock for
// one lookup per file. In list order; the first attachment that fails ends the gathering, later ones
// are not read. The total is bounded by `kMaxOutgoingAttachmentBytes`: no file is read further than
// the bytes still allowed, so an oversized file is refused without being held in memory.
std::expected<std::vector<OutgoingAttachment>, CommandError> gather_outgoing_attachments(
    const MailState& state, const std::vector<AttachmentDto>& attachments) {
  std::vector<OutgoingAttachment> gathered;
  std::uint64_t total = 0;
  for (const AttachmentDto& attachment : attachments) {
    auto content = attachment_content(state, attachment, kMaxOutgoingAttachmentBytes - total);
    if (!content) return std::unexpected(std::move(content.error()));
    if (!*content) continue;
    total += (*content)->size();
    if (total > kMaxOutgoingAttachmentBytes) return std::unexpected(too_large());
    gathered.push_back(
        {core::sanitize_file_name(attachment.filename), attachment.mime_type, std::move(**content)});
  }
  return gathered;
}

// Longest undo delay, whatever the page or the settings ask for.
constexpr std::uint32_t kMaxUndoDelaySecs = 30;

// A settings row that cannot be read falls back to the defaults: the send goes on.
std::uint32_t undo_delay_secs(const CommandArgs& args, const MailDb& db) {
  const std::optional<std::uint32_t> given = args.opt<std::uint32_t>("undo_delay_secs");
  const std::uint32_t delay =
      given ? *given : get_mail_settings(db).value_or(default_mail_settings()).undo_send_secs;
  return std::min(delay, kMaxUndoDelaySecs);
}

OutboxMessage outbox_message(const CommandArgs& args, const AccountDto& account, std::string message_id_hdr,
                             std::string raw_relpath) {
  return OutboxMessage{.account_id = account.id,
                       .draft_id = args.opt_text("draft_id"),
                       .message_id_hdr = std::move(message_id_hdr),
                       .to = args.get<std::vector<AddressEntry>>("to"),
                       .cc = list_or_empty<AddressEntry>(args, "cc"),
                       .bcc = list_or_empty<AddressEntry>(args, "bcc"),
                       .subject = args.text("subject"),
                       .body_html = args.opt_text("body_html").value_or(""),
                       .body_text = args.opt_text("body_text").value_or(""),
                       .in_reply_to = args.opt_text("in_reply_to"),
                       .references = list_or_empty<std::string>(args, "references"),
                       .attachments = list_or_empty<AttachmentDto>(args, "attachments"),
                       .raw_rfc5322_relpath = std::move(raw_relpath)};
}

OutgoingMessage outgoing_message(const CommandArgs& args, const AccountDto& account,
                                 std::vector<OutgoingAttachment> attachments) {
  return OutgoingMessage{.sender = {account.display_name, account.email},
                         .to = args.get<std::vector<AddressEntry>>("to"),
                         .cc = list_or_empty<AddressEntry>(args, "cc"),
                         .bcc = list_or_empty<AddressEntry>(args, "bcc"),
                         .subject = args.text("subject"),
                         .body_text = args.opt_text("body_text").value_or(""),
                         .body_html = args.opt_text("body_html").value_or(""),
                         .in_reply_to = args.opt_text("in_reply_to"),
                         .references = list_or_empty<std::string>(args, "references"),
                         .attachments = std::move(attachments)};
}

CommandResult queue_send_body(CommandContext& context) {
  MailState& state = *context.state;
  const CommandArgs& args = context.args;
  const MailDb db = state.active_db();

  auto account = get_account(db, args.text("account_id"));
  if (!account) return std::unexpected(internal_error(std::move(account.error())));
  if (!*account)
    return std::unexpected(new_command_error(kValidation, "Compte expediteur introuvable.", false));

  auto attachments = gather_outgoing_attachments(state, list_or_empty<AttachmentDto>(args, "attachments"));
  if (!attachments) return std::unexpected(std::move(attachments.error()));
  auto built = build_outgoing_message(outgoing_message(args, **account, std::move(*attachments)));
  if (!built) return std::unexpected(new_command_error(kValidation, std::move(built.error()), false));

  auto blob = core::store_blob(state.blobs_dir(), built->raw);
  if (!blob)
    return std::unexpected(
        internal_error("Stockage RFC 5322 echoue : " + core::fmt_fs_safe_error(blob.error())));

  auto item = enqueue_outbox(db, outbox_message(args, **account, std::move(built->message_id), blob->relpath),
                             undo_delay_secs(args, db));
  if (!item) return std::unexpected(internal_error(std::move(item.error())));
  // The page learns of the item before the sender can change it.
  emit_outbox_updated(*context.app, db, *item);
  state.outbox_notify().notify();
  return CommandJson(serialize_outbox_item_dto(*item));
}

CommandError outbox_refusal(std::string text) {
  return new_command_error(kValidation, std::move(text), false);
}

CommandResult one_listed_item(CommandContext& context, const MailDb& db, std::string_view id) {
  auto item = get_listed_outbox_item(db, id);
  if (!item) return std::unexpected(internal_error(std::move(item.error())));
  std::vector<OutboxItemDto> listed;
  if (*item) listed.push_back(std::move(**item));
  listed = context.state->with_unstored_outbox_items(std::move(listed));
  return CommandJson(record_list_array(listed, serialize_outbox_item_dto));
}

// The queue as the list shows it: the stored items and those the sender holds that the store could not
// keep.
std::expected<std::vector<OutboxItemDto>, CommandError> listed_queue(CommandContext& context,
                                                                     const MailDb& db) {
  auto items = list_outbox(db);
  if (!items) return std::unexpected(internal_error(std::move(items.error())));
  return context.state->with_unstored_outbox_items(std::move(*items));
}

// The list with how many items the outbox holds in all, however few of its sent messages the page read:
// {"items": [...], "total": n}, as a page of messages is answered.
CommandResult listed_with_total(CommandContext& context, const MailDb& db,
                                const std::vector<OutboxItemDto>& listed, std::optional<std::size_t> queued) {
  if (!queued) {
    auto queue = listed_queue(context, db);
    if (!queue) return std::unexpected(std::move(queue.error()));
    queued = queue->size();
  }
  auto uncopied = count_sent_copies_missing(db);
  if (!uncopied) return std::unexpected(internal_error(std::move(uncopied.error())));
  return CommandJson(core::json::Ordered{{"items", record_list_array(listed, serialize_outbox_item_dto)},
                                         {"total", static_cast<std::int64_t>(*queued) + *uncopied}});
}

// The queue, then the sent messages whose copy the server lacks, with why, until the user takes them off;
// those come without their message, which only the row opened needs. `outbox_id` narrows the list to that
// item, message included: what the page reads for the row it opens.
//
// The sent messages lacking their copy grow with every send while the copy keeps failing, so the list
// pages through them alone: `limit` bounds how many come (none: `limit` 0 answers the queue, whose
// length is the count of waiting messages), and `before` (the id of the last one listed) asks for the
// ones after it, without the queue, which the first page brought whole. The queue is never cut: it is
// what the user can act on, and it is short. `with_total` adds the count of them all, which a page
// alone cannot tell.
CommandResult list_outbox_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  if (auto id = context.args.opt_text("outbox_id")) return one_listed_item(context, db, *id);
  SentCopiesPage page{.limit = context.args.opt<std::uint32_t>("limit"),
                      .after_id = context.args.opt_text("before")};
  std::vector<OutboxItemDto> listed;
  std::optional<std::size_t> queued;
  if (!page.after_id) {
    auto queue = listed_queue(context, db);
    if (!queue) return std::unexpected(std::move(queue.error()));
    listed = std::move(*queue);
    queued = listed.size();
  }
  if (page.limit != 0u) {
    auto uncopied = list_sent_copies_missing(db, page);
    if (!uncopied) return std::unexpected(internal_error(std::move(uncopied.error())));
    listed.insert(listed.end(), std::make_move_iterator(uncopied->begin()),
                  std::make_move_iterator(uncopied->end()));
  }
  if (context.args.opt_flag("with_total").value_or(false))
    return listed_with_total(context, db, listed, queued);
  return CommandJson(record_list_array(listed, serialize_outbox_item_dto));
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

// `dismiss` takes a sent message listed for its missing copy off the list, and nothing else: the undo
// toast's cancel, which may come just after the message left, must still hear that it is too late.
CommandResult dismiss_sent_body(CommandContext& context, const MailDb& db) {
  auto dismissed = dismiss_sent_copy_missing(db, context.args.text("outbox_id"));
  if (!dismissed) return std::unexpected(outbox_refusal(std::move(dismissed.error())));
  if (*dismissed) emit_outbox_updated(*context.app, db, std::nullopt);
  return CommandJson(serialize_cancel_outbox_result({.ok = *dismissed, .restored_draft = std::nullopt}));
}

CommandResult cancel_outbox_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  if (context.args.opt_flag("dismiss").value_or(false)) return dismiss_sent_body(context, db);
  auto draft = cancel_outbox_item(db, context.args.text("outbox_id"));
  if (!draft) return std::unexpected(outbox_refusal(std::move(draft.error())));
  emit_outbox_updated(*context.app, db, std::nullopt);
  // The restored draft counts in its account's drafts folder.
  emit_folder_counts(*context.app, db);
  return CommandJson(serialize_cancel_outbox_result({.ok = true, .restored_draft = std::move(*draft)}));
}

}  // namespace

void add_compose_command_bodies(CommandBodies& bodies) {
  bodies["mail_save_draft"] = save_draft_body;
  bodies["mail_queue_send"] = queue_send_body;
  bodies["mail_list_outbox"] = list_outbox_body;
  bodies["mail_retry_outbox"] = retry_outbox_body;
  bodies["mail_cancel_outbox"] = cancel_outbox_body;
}

}  // namespace zx::mail
