#pragma once
// The contents of the attachments of a message being sent, gathered where each attachment says they
// are: a file the user picked in the native dialog, else a blob of the blob store; an attachment with
// neither is left out. Reads files and blobs on the calling thread; takes the picked-path lock for
// one lookup per file.
#include <expected>
#include <vector>

#include "mail/outbox/outgoing_message.hpp"
#include "mail/records/attachment_dto.hpp"
#include "mail/state/command_error.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// In list order; the first attachment that fails ends the gathering, later ones are not read. The
// total is bounded by `kMaxOutgoingAttachmentBytes`: no file is read further than the bytes still
// allowed, so an oversized file is refused without being held in memory.
std::expected<std::vector<OutgoingAttachment>, CommandError> gather_outgoing_attachments(
    const MailState& state, const std::vector<AttachmentDto>& attachments);

}  // namespace zx::mail
