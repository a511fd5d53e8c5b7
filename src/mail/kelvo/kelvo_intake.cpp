#include "mail/kelvo/kelvo_intake.hpp"

#include <fmt/format.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <string>
#include <system_error>
#include <vector>

#include "core/clock.hpp"
#include "core/fs_safe.hpp"
#include "core/json/writer.hpp"
#include "core/text.hpp"
#include "core/uuid.hpp"
#include "mail/records/message_dto.hpp"

namespace zx::mail {
namespace {

// The manifest laid beside the files of one local hand-off, which the local edition of the
// document-sorting product reads: its members, their order and its exact layout are fixed.

struct KelvoIntakeManifest {
  std::string message_id;  // the message's local id, not its Message-ID header
  std::string from_email;
  std::string from_name;
  std::string subject;
  std::int64_t received_at = 0;
  std::int64_t exported_at = 0;
  std::vector<std::string> files;  // the data files' names in the folder, in writing order
};

KelvoIntakeManifest make_intake_manifest(const MessageDetailDto& message, std::int64_t exported_at,
                                         std::vector<std::string> files) {
  return {.message_id = message.id,
          .from_email = message.from_email,
          .from_name = message.from_name,
          .subject = message.subject,
          .received_at = message.received_at,
          .exported_at = exported_at,
          .files = std::move(files)};
}

// Pretty-printed with two spaces per level, UTF-8 written as it is, no final line feed: {schema_version
// 1, source "zerbanix-mail-v2", message_id, from_email, from_name, subject, received_at, exported_at,
// files}.
std::string write_intake_manifest(const KelvoIntakeManifest& manifest) {
  const core::json::Ordered value{{"schema_version", 1u},
                                  {"source", "zerbanix-mail-v2"},
                                  {"message_id", manifest.message_id},
                                  {"from_email", manifest.from_email},
                                  {"from_name", manifest.from_name},
                                  {"subject", manifest.subject},
                                  {"received_at", manifest.received_at},
                                  {"exported_at", manifest.exported_at},
                                  {"files", manifest.files}};
  return value.dump(2, ' ', false, core::json::Ordered::error_handler_t::replace);
}

namespace fs = std::filesystem;

constexpr std::size_t kSubjectNameLength = 48;

// File systems whose entries are the kernel's own: a file "written" there changes the system, and
// nothing the document-sorting product reads can live there.
constexpr std::array<unsigned long, 14> kKernelFileSystems = {
    PROC_SUPER_MAGIC, SYSFS_MAGIC,      DEVPTS_SUPER_MAGIC, CGROUP_SUPER_MAGIC, CGROUP2_SUPER_MAGIC,
    DEBUGFS_MAGIC,    SECURITYFS_MAGIC, TRACEFS_MAGIC,      BPF_FS_MAGIC,       PSTOREFS_MAGIC,
    EFIVARFS_MAGIC,   SELINUX_MAGIC,    SMACK_MAGIC,        0x62656570 /* configfs */};

std::string folder_failure(std::string_view cause) {
  return fmt::format("Creation dossier Kelvo local impossible : {}", cause);
}

bool on_kernel_file_system(const fs::path& folder) {
  struct statfs info {};
  if (::statfs(folder.c_str(), &info) != 0) return false;
  const auto type = static_cast<unsigned long>(info.f_type);
  for (const unsigned long kernel : kKernelFileSystems)
    if (type == kernel) return true;
  return false;
}

// Why the folder itself cannot take the files. A configured folder is never created: its refusal says
// it is unusable and names it, as the user typed it, and is the setting's fault.
IntakeFailure folder_refusal(const fs::path& folder, IntakeFolder kind, std::string_view why) {
  if (kind == IntakeFolder::Configured) return {unusable_intake_folder_text(folder.string(), why), true};
  return {folder_failure(why)};
}

// Creates the default folder when missing and answers where the files go: the folder with the symbolic
// links on its way resolved once (a folder linked to a shared drive is an ordinary set-up), so that
// every file of the hand-off lands in the same place even when a link changes meanwhile. The files
// themselves are created exclusively and never through a link.
std::expected<fs::path, IntakeFailure> prepare_folder(const fs::path& folder, IntakeFolder kind) {
  if (kind == IntakeFolder::Default) {
    if (auto made = core::create_private_dirs(folder); !made)
      return std::unexpected(IntakeFailure{folder_failure(made.error().detail)});
  }
  std::error_code ec;
  fs::path resolved = fs::canonical(folder, ec);
  if (ec == std::errc::no_such_file_or_directory)
    return std::unexpected(IntakeFailure{unusable_intake_folder_text(folder.string(), "introuvable"), true});
  if (ec) return std::unexpected(folder_refusal(folder, kind, ec.message()));
  struct stat info {};
  if (::lstat(resolved.c_str(), &info) != 0)
    return std::unexpected(folder_refusal(folder, kind, std::system_category().message(errno)));
  if (!S_ISDIR(info.st_mode))
    return std::unexpected(folder_refusal(folder, kind, std::system_category().message(ENOTDIR)));
  if (on_kernel_file_system(resolved)) {
    IntakeFailure refused =
        folder_refusal(folder, kind, "le dossier est sur un systeme de fichiers du noyau");
    refused.folder_refused = true;
    return std::unexpected(std::move(refused));
  }
  return resolved;
}

// A file the folder would not take (read-only, full): the folder is named, as the user set it, since
// the system's words alone do not say where the hand-off was going.
std::string not_written_text(const fs::path& folder, std::string_view cause) {
  return fmt::format("Depot impossible dans le dossier Kelvo local {} : {}", folder.string(), cause);
}

// Publishes one file under a free name; answers the name used.
std::expected<std::string, std::string> publish(const fs::path& folder, std::string_view name,
                                                std::string_view bytes) {
  auto written = core::write_file_unique_in_dir(folder, name, bytes);
  if (!written) return std::unexpected(core::fmt_fs_safe_error(written.error()));
  return written->filename().string();
}

std::string text_file_name(std::string_view subject) {
  const std::string safe = core::sanitize_file_name(subject);
  return fmt::format("mail-{}.txt", core::truncate_code_points(safe, kSubjectNameLength));
}

std::expected<std::vector<std::string>, std::string> write_data_files(
    const fs::path& folder, const MessageDetailDto& message, const std::vector<KelvoHandoffFile>& files) {
  std::vector<std::string> names;
  if (files.empty()) {
    auto name = publish(folder, text_file_name(message.subject), kelvo_message_text(message));
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
    return names;
  }
  for (const KelvoHandoffFile& file : files) {
    auto name = publish(folder, file.filename, file.bytes);
    if (!name) return std::unexpected(std::move(name.error()));
    names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace

std::string unusable_intake_folder_text(std::string_view shown, std::string_view why) {
  return fmt::format(
      "Dossier Kelvo Cabinet indisponible : {} ({}). Rien n'a ete depose ; verifiez le dossier dans les "
      "reglages.",
      shown, why);
}

std::expected<KelvoSendResultDto, IntakeFailure> drop_to_intake_folder(
    const fs::path& folder, IntakeFolder kind, const MessageDetailDto& message,
    const std::vector<KelvoHandoffFile>& files) {
  auto target = prepare_folder(folder, kind);
  if (!target) return std::unexpected(std::move(target.error()));
  auto names = write_data_files(*target, message, files);
  if (!names) return std::unexpected(IntakeFailure{not_written_text(folder, names.error())});
  const std::size_t count = names->size();

  const std::string handoff_id = "kelvo-local-" + core::uuid_v7();
  const std::string manifest =
      write_intake_manifest(make_intake_manifest(message, core::now_unix(), std::move(*names)));
  if (auto written = publish(*target, handoff_id + ".manifest.json", manifest); !written)
    return std::unexpected(IntakeFailure{not_written_text(folder, written.error())});

  return KelvoSendResultDto{
      .ok = true,
      .kelvo_status = "classified",
      .document_id = handoff_id,
      .destination = "local",
      .message_fr = fmt::format(
          "{} fichier(s) depose(s) en local dans Kelvo Cabinet (nLPD, zero transfert cloud).", count)};
}

}  // namespace zx::mail
