#include "mail/commands/compose_command_bodies.hpp"

namespace zx::mail {

void add_attachment_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
