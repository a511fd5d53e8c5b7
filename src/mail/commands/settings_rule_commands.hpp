#pragma once
// The filing rules' command bodies: list, save, delete.
#include "mail/state/command_body.hpp"

namespace zx::mail {

void add_rule_command_bodies(CommandBodies& bodies);

}  // namespace zx::mail
