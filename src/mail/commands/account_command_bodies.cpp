// Accounts, provider help, discovery, OAuth login and status, demo mode: their command bodies join the table
// here.
#include "mail/state/command_bodies.hpp"

namespace zx::mail {

void add_account_command_bodies(CommandBodies& /*bodies*/) {}

}  // namespace zx::mail
