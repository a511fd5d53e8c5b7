// The hand-off to the document-sorting product and its configuration: their command bodies join the table
// here.
#include "mail/state/command_bodies.hpp"

namespace zx::mail {

void add_kelvo_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
