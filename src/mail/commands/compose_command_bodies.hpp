#pragma once
// The compose area's bodies, one registration function per concern, each in its own file.
#include "mail/commands/command_areas.hpp"

namespace zx::mail {

// Saving drafts.
void add_draft_command_bodies(CommandBodies& bodies);
// Listing, retrying and cancelling outbox items.
void add_outbox_command_bodies(CommandBodies& bodies);
// Picking attachment files and saving attachments.
void add_attachment_command_bodies(CommandBodies& bodies);
// Queueing a message for sending.
void add_queue_send_command_bodies(CommandBodies& bodies);

}  // namespace zx::mail
