#pragma once
// Where command bodies join the table: every area of mail/commands/ adds its own.
#include "mail/state/command_body.hpp"

namespace zx::mail {

// Every body added so far.
CommandBodies registered_command_bodies();

}  // namespace zx::mail
