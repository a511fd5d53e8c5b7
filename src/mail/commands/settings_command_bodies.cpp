// Settings, contacts, signatures, rules: their command bodies join the table here.
#include "mail/state/command_bodies.hpp"

namespace zx::mail {

void add_settings_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
