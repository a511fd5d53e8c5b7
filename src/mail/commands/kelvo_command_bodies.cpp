// The hand-off to the document-sorting product and its configuration: their command bodies join the table
// here.
#include "mail/commands/command_areas.hpp"

namespace zx::mail {

void add_kelvo_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
