#pragma once
// The bodies of the attachment dialogs' commands, joined to the table by
// add_attachment_command_bodies.
#include "mail/state/command_body.hpp"

namespace zx::mail {

// The composer's file picker: describes the chosen files and allows them to be sent.
CommandResult pick_attachment_files_body(CommandContext& context);

// Writes one stored attachment where the user chooses.
CommandResult save_attachment_body(CommandContext& context);

// Writes a message's non-inline attachments into a folder the user chooses, never replacing a file.
CommandResult save_all_attachments_body(CommandContext& context);

}  // namespace zx::mail
