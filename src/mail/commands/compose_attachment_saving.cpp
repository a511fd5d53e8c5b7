#include <fmt/format.h>

#include "core/fs_safe.hpp"
#include "mail/commands/compose_attachment_bodies.hpp"
#include "mail/commands/compose_attachment_paths.hpp"
#include "mail/content/char_filters.hpp"
#include "mail/records/command_results.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/message_attachments.hpp"
#include "mail/store/message_detail.hpp"

namespace zx::mail {
namespace {

CommandError not_found(std::string_view message) {
  return command_error_from_strs(kValidation, message, false);
}

CommandError internal_with_cause(std::string_view what, std::string_view cause) {
  return internal_error(fmt::format("{} : {}", what, cause));
}

// The name offered in the save dialog, short enough to be written as it is.
std::string proposed_name_of(const AttachmentDto& attachment) {
  return core::fit_file_name(core::sanitize_file_name(strip_bidi_controls(attachment.filename)));
}

std::vector<AttachmentDto> non_inline(std::vector<AttachmentDto> attachments) {
  std::erase_if(attachments, [](const AttachmentDto& attachment) { return attachment.is_inline; });
  return attachments;
}

// Writes each attachment whose bytes can be had under a free name; an attachment that cannot be
// read or written is left out and only missing from the count.
std::uint64_t write_each_unique(const MailState& state, const std::vector<AttachmentDto>& attachments,
                                const std::filesystem::path& folder) {
  std::uint64_t count = 0;
  for (const AttachmentDto& attachment : attachments) {
    auto bytes = read_attachment_bytes(state, attachment);
    if (!bytes) continue;
    if (core::write_file_unique_in_dir(folder, strip_bidi_controls(attachment.filename), *bytes)) ++count;
  }
  return count;
}

std::string nothing_saved() {
  return serialize_save_all_attachments_result({.saved_dir = std::nullopt, .count = 0});
}

}  // namespace

// The content is read before the dialog opens, so a missing blob is reported without asking the user
// for a place first. The chosen path is the user's: a file already there is replaced.
CommandResult save_attachment_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto attachment = get_attachment(db, context.args.text("attachment_id"));
  if (!attachment) return std::unexpected(internal_error(std::move(attachment.error())));
  if (!attachment->has_value()) return std::unexpected(not_found("Piece jointe introuvable."));
  auto bytes = read_attachment_bytes(*context.state, **attachment);
  if (!bytes) return std::unexpected(internal_error(std::move(bytes.error())));

  auto answer = context.app->save_attachment_dialog(proposed_name_of(**attachment));
  if (!answer)
    return std::unexpected(internal_with_cause("Dialogue d'enregistrement interrompu", answer.error()));
  if (!answer->has_value()) return serialize_save_attachment_result({.saved_path = std::nullopt});
  auto target = local_path_of_dialog_entry(**answer);
  if (!target) return std::unexpected(internal_with_cause("Chemin de destination invalide", target.error()));
  if (auto written = core::write_file_atomic(*target, *bytes); !written) {
    return std::unexpected(
        internal_with_cause("Ecriture fichier echouee", core::fmt_fs_safe_error(written.error())));
  }
  return serialize_save_attachment_result({.saved_path = path_display_text(*target)});
}

// Every file gets a name free at the moment it is published, so nothing in the folder is ever
// replaced, not even by two attachments of the same name or by a save running at the same time.
CommandResult save_all_attachments_body(CommandContext& context) {
  const MailDb db = context.state->active_db();
  auto message = get_message_detail(db, context.args.text("message_id"));
  if (!message) return std::unexpected(internal_error(std::move(message.error())));
  if (!message->has_value()) return std::unexpected(not_found("Message introuvable."));
  const std::vector<AttachmentDto> attachments = non_inline(std::move((*message)->attachments));
  if (attachments.empty()) return nothing_saved();

  auto answer = context.app->pick_destination_folder_dialog();
  if (!answer) return std::unexpected(internal_with_cause("Dialogue dossier interrompu", answer.error()));
  if (!answer->has_value()) return nothing_saved();
  auto folder = local_path_of_dialog_entry(**answer);
  if (!folder) return std::unexpected(internal_with_cause("Dossier invalide", folder.error()));
  const std::uint64_t count = write_each_unique(*context.state, attachments, *folder);
  return serialize_save_all_attachments_result({.saved_dir = path_display_text(*folder), .count = count});
}

}  // namespace zx::mail
