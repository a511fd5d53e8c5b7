#pragma once
// The bodies of the attachment dialogs' commands, joined to the table by
// add_attachment_command_bodies.
#include "mail/state/command_table.hpp"

namespace zx::mail {

// The composer's file picker: describes the chosen files and allows them to be sent.
CommandResult pick_attachment_files_body(CommandContext& context);

}  // namespace zx::mail
