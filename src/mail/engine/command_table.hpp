#pragma once
// The 49 commands the pages may call: names in registration order, what each body receives, and the
// arguments in signature order, declared once here; and their bodies, which every command area
// registers from the file that holds them (mail/commands/command_areas.hpp).
#include <string_view>
#include <vector>

#include "mail/state/command_body.hpp"

namespace zx::mail {

// All 49, in registration order.
const std::vector<CommandSpec>& command_table();

// The row of `name` (exact, case-sensitive), or nullptr.
const CommandSpec* find_command(std::string_view name);

// The bodies every command area registers, with the production seams (image proxy, mirror jobs,
// network settings).
CommandBodies registered_command_bodies();

}  // namespace zx::mail
