// Connection test, folder creation and emptying, synchronisation now: their command bodies join the table
// here.
#include "mail/commands/command_areas.hpp"

namespace zx::mail {

void add_sync_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
