// Drafts, sending, the outbox, picking and saving attachments: their command bodies join the table here.
#include "mail/state/command_bodies.hpp"

namespace zx::mail {

void add_compose_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
