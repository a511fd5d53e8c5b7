// Drafts, sending, the outbox, picking and saving attachments: their command bodies join the table here.
#include "mail/commands/compose_command_bodies.hpp"

namespace zx::mail {

void add_compose_command_bodies(CommandBodies& bodies) {
  add_draft_command_bodies(bodies);
  add_outbox_command_bodies(bodies);
  add_attachment_command_bodies(bodies);
  add_queue_send_command_bodies(bodies);
}

}  // namespace zx::mail
