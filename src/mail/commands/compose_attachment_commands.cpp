// The attachment dialogs: the composer's file picker, which describes the chosen files and allows them to
// be sent, and saving one stored attachment where the user chooses, or a message's non-inline
// attachments into a chosen folder, never replacing a file there.
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <system_error>

#include "core/fs_safe.hpp"
#include "core/text.hpp"
#include "core/url.hpp"
#include "core/uuid.hpp"
#include "mail/commands/command_areas.hpp"
#include "mail/content/char_filters.hpp"
#include "mail/content/mime_types.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/cache_reads.hpp"
#include "mail/state/mail_state.hpp"
#include "mail/store/message_attachments.hpp"
#include "mail/store/message_detail.hpp"

namespace zx::mail {
namespace {

std::expected<std::filesystem::path, std::string> no_local_path(std::string_view entry) {
  return std::unexpected(fmt::format("aucun chemin local pour {}", entry));
}

bool is_local_absolute(std::string_view path) {
  return path.starts_with('/') && path.find('\0') == std::string_view::npos;
}

// The path of a "file" URL naming this machine ("file:///p", "file://localhost/p", "file:/p"), still
// percent-encoded; none for any other text.
std::optional<std::string_view> file_url_path(std::string_view entry) {
  constexpr std::string_view kScheme = "file:";
  if (entry.size() < kScheme.size() || !core::ascii_iequals(entry.substr(0, kScheme.size()), kScheme)) {
    return std::nullopt;
  }
  std::string_view rest = entry.substr(kScheme.size());
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !core::ascii_iequals(host, "localhost")) return std::nullopt;
    rest.remove_prefix(slash);
  }
  return rest.substr(0, rest.find_first_of("?#"));
}

// A dialog's choice as a local path: an absolute path as it is, or a "file" URL without a host (or
// with "localhost") decoded. Anything else (a relative path, a network location's URL) has no local
// path; the error says so and names the entry.
std::expected<std::filesystem::path, std::string> local_path_of_dialog_entry(std::string_view entry) {
  if (is_local_absolute(entry)) return std::filesystem::path(entry);
  const std::optional<std::string_view> encoded = file_url_path(entry);
  if (!encoded) return no_local_path(entry);
  const std::string path = core::percent_decode(*encoded);
  if (!is_local_absolute(path)) return no_local_path(entry);
  return std::filesystem::path(path);
}

// The path as UTF-8 text; bytes that are not UTF-8 become U+FFFD.
std::string path_display_text(const std::filesystem::path& path) {
  const std::string& bytes = path.native();
  if (core::is_valid_utf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) core::append_utf8(text, core::next_code_point(bytes, pos));
  return text;
}

// What one call may attach in all (35 Mo as the user is told).
constexpr std::uint64_t kMaxPickedBytes = 35ULL * 1024 * 1024;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// The size of the file the path leads to, links followed; the error is the system's text.
std::expected<std::uint64_t, std::string> file_size_following_links(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(std::generic_category().message(errno));
  return static_cast<std::uint64_t>(info.st_size);
}

// The form the allow-list keeps, so that sending finds it again; the path as given when the file
// system cannot resolve it.
std::filesystem::path canonical_or_given(const std::filesystem::path& path) {
  std::string canonical = canonical_path_text(path);
  return canonical.empty() ? path : std::filesystem::path(std::move(canonical));
}

std::string attachment_name_of(const std::filesystem::path& path) {
  const std::string last = path.filename().native();
  if (last.empty() || !core::is_valid_utf8(last)) return "piece-jointe";
  return core::sanitize_file_name(last);
}

PickedAttachmentDto describe_picked_file(const std::filesystem::path& path, std::uint64_t size) {
  std::string filename = attachment_name_of(path);
  std::string mime_type = mime_type_for_file_name(filename);
  return PickedAttachmentDto{.id = core::uuid_v4(),
                             .filename = std::move(filename),
                             .mime_type = std::move(mime_type),
                             .size_bytes = size,
                             .local_path = path_display_text(path)};
}

CommandError too_large() {
  return new_command_error(kValidation, "La taille totale des pieces jointes selectionnees depasse 35 Mo.",
                           false);
}

// Files are allowed as they are described: when a later file fails the call, the earlier ones stay
// on the allow-list although nothing is answered.
CommandResult pick_attachment_files_body(CommandContext& context) {
  auto answer = context.app->pick_attachment_files_dialog();
  if (!answer)
    return std::unexpected(internal_error(fmt::format("Dialogue fichiers interrompu : {}", answer.error())));
  std::vector<PickedAttachmentDto> picked;
  if (!answer->has_value()) return record_list_array(picked, serialize_picked_attachment);
  std::uint64_t total = 0;
  for (const std::string& entry : **answer) {
    auto given = local_path_of_dialog_entry(entry);
    if (!given) continue;
    auto size = file_size_following_links(*given);
    if (!size)
      return std::unexpected(internal_error(fmt::format("Lecture fichier impossible : {}", size.error())));
    total = saturating_add(total, *size);
    if (total > kMaxPickedBytes) return std::unexpected(too_large());
    const std::filesystem::path path = canonical_or_given(*given);
    context.state->remember_picked_path(PickedKind::File, path);
    picked.push_back(describe_picked_file(path, *size));
  }
  return record_list_array(picked, serialize_picked_attachment);
}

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

}  // namespace

void add_attachment_command_bodies(CommandBodies& bodies) {
  bodies["mail_pick_attachment_files"] = pick_attachment_files_body;
  bodies["mail_save_attachment"] = save_attachment_body;
  bodies["mail_save_all_attachments"] = save_all_attachments_body;
}

}  // namespace zx::mail
