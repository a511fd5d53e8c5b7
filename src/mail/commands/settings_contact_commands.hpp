#pragma once
// The address book's command bodies: search, list, save, delete.
#include "mail/state/command_body.hpp"

namespace zx::mail {

void add_contact_command_bodies(CommandBodies& bodies);

}  // namespace zx::mail
