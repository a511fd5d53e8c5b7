#pragma once
// The cloud road of a hand-off: one multipart POST per file to "/api/kelvo/upload", strictly one after
// the other, each answer mapped before the next request is built. Runs on the calling thread and
// blocks for up to 30 s per file; holds no lock and keeps nothing after it answers.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/crypto.hpp"
#include "mail/kelvo/kelvo_cloud_client.hpp"
#include "mail/kelvo/kelvo_handoff.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/message_dto.hpp"

namespace zx::mail {

// Largest file the service takes, in bytes (10 MiB).
inline constexpr std::size_t kKelvoCloudMaxFileBytes = 10 * 1024 * 1024;

// Sends `files` (or, when empty, the message's text rendering as "message.txt") with the bearer
// `token` exactly as given. The success record carries the last document id an answer gave, else a
// made-up "kelvo-cloud-{uuid}"; a failure is one French sentence, after which files sent before it
// stay with the service.
std::expected<KelvoSendResultDto, std::string> upload_to_kelvo_cloud(
    const MessageDetailDto& message, const std::vector<KelvoHandoffFile>& files,
    const core::SecretString& token, KelvoCloudService service = built_in_kelvo_cloud_service());

// What the cloud service's answer to one upload means: a document id (possibly none) for 200 and 201,
// otherwise the French sentence the user is shown. Pure function; any thread.

// `body` is the answer's text; one that is not JSON counts as JSON null.
std::expected<std::optional<std::string>, std::string> map_cloud_upload_status(long status,
                                                                               std::string_view body);

// The syntax of a media type as a Content-Type value: "type/subtype" of token characters, then
// parameters "; name=value" whose value is a token or a quoted string. Checked before a part header
// is written, so nothing an attachment record holds (line breaks, controls) can reach the request.

// Nothing, or a short English description of the first fault. Surrounding blanks are faults.
std::expected<void, std::string> check_mime_type(std::string_view text);

}  // namespace zx::mail
