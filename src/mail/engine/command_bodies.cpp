/*
 * Fills one set of command bodies by handing the same object to each area's registration function,
 * then returns it.
 */
#include "mail/engine/command_bodies.hpp"

#include "mail/commands/command_areas.hpp"

namespace zx::mail {

CommandBodies registered_command_bodies() {
  CommandBodies bodies;
  add_account_command_bodies(bodies);
  add_settings_command_bodies(bodies);
  add_message_command_bodies(bodies);
  add_sync_command_bodies(bodies);
  add_compose_command_bodies(bodies);
  add_kelvo_command_bodies(bodies);
  return bodies;
}

}  // namespace zx::mail
