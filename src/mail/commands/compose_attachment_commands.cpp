#include "mail/commands/compose_attachment_bodies.hpp"
#include "mail/commands/compose_command_bodies.hpp"

namespace zx::mail {

void add_attachment_command_bodies(CommandBodies& bodies) {
  bodies["mail_pick_attachment_files"] = pick_attachment_files_body;
}

}  // namespace zx::mail
