#pragma once
// The local road of a hand-off: the message's files (or its text rendering) written into the intake
// folder of the local edition of the document-sorting product, then one manifest naming them.
//
// Every file is published under a name free at that moment (the name, then "name (1).ext", ...),
// never replacing anything, within Linux's 255-byte limit; the manifest is written last, so a
// manifest in the folder names only complete files. Only the default folder is created when missing.
// Either folder may be reached through symbolic links, which are resolved once per hand-off, and is
// written into only when it is a folder that is not on a kernel file system such as /proc or /sys.
// Files are created exclusively, never through a link. Runs synchronously on the calling thread; takes
// no lock.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "mail/kelvo/kelvo_handoff.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/message_dto.hpp"

namespace zx::mail {

// Why a hand-off into the folder failed: one French sentence, and whether the folder itself is refused
// (on a kernel file system, or a configured one gone), the setting's fault.
struct IntakeFailure {
  std::string text;
  bool folder_refused = false;
};

// The intake folder inside the data folder, made when missing, or one the user configured, which is
// never made: gone since it was checked (a shared drive unmounted), its path made again would put the
// files on the local disk.
enum class IntakeFolder { Configured, Default };

// How a configured intake folder that cannot be used is told: one French sentence naming it (`shown`)
// and saying why.
std::string unusable_intake_folder_text(std::string_view shown, std::string_view why);

// The success record (document id "kelvo-local-{uuid}", the manifest's name) or the failure. Files
// written before a failure stay; no manifest is written then.
std::expected<KelvoSendResultDto, IntakeFailure> drop_to_intake_folder(
    const std::filesystem::path& folder, IntakeFolder kind, const MessageDetailDto& message,
    const std::vector<KelvoHandoffFile>& files);

}  // namespace zx::mail
