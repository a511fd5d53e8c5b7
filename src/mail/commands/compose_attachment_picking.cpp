#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <system_error>

#include "core/fs_safe.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/commands/compose_attachment_bodies.hpp"
#include "mail/commands/compose_attachment_paths.hpp"
#include "mail/content/mime_types.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/json_lists.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {
namespace {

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

}  // namespace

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

}  // namespace zx::mail
