#pragma once
// Handing one stored message to the document-sorting product: its non-inline attachments whose
// content is in the blob store (all, or those named), or its text rendering when none qualifies,
// dropped into an intake folder or uploaded to the cloud service; the message is marked "classified"
// with the document id only after the hand-off succeeded. In demo mode nothing leaves the program.
//
// Runs on the calling thread: blob reads and local writes synchronously, the cloud upload blocking
// for up to 30 s per file. No lock is held across the upload; two hand-offs of one message may run at
// once and the later status update wins.
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "mail/kelvo/kelvo_cloud_client.hpp"
#include "mail/records/command_results.hpp"
#include "mail/records/message_dto.hpp"
#include "mail/state/command_body.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// What a hand-off to the document-sorting product carries: the files of one message, or, when it has
// none, one plain-text rendering of the message.
struct KelvoHandoffFile {
  std::string filename;   // the attachment's name as stored, not yet made safe
  std::string mime_type;  // as stored, possibly empty
  std::string bytes;      // the whole content
};

// "De: {from_name} <{from_email}>\nObjet: {subject}\n\n{body_text}".
std::string kelvo_message_text(const MessageDetailDto& message);

struct KelvoSendRequest {
  std::string message_id;
  std::optional<std::vector<std::string>> attachment_ids;  // none: every attachment
  std::optional<std::string> mode;                         // none or blank: the `kelvo_mode` setting
};

// Name of the intake folder inside the data folder used when no other one resolves.
inline constexpr std::string_view kDefaultIntakeFolderName = "kelvo-cabinet-intake";

// Local failures answer INTERNAL, every cloud failure NETWORK, an unknown message, a cloud hand-off
// without a token and a configured intake folder that cannot be used (unless the cloud is asked for)
// VALIDATION; nothing is written and the message is not marked then.
std::expected<KelvoSendResultDto, CommandError> send_to_kelvo(
    MailState& state, const KelvoSendRequest& request,
    KelvoCloudService service = built_in_kelvo_cloud_service());

}  // namespace zx::mail
