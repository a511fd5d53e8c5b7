#pragma once
// The bodies of the account, provider help, discovery, OAuth login and demo mode commands, one per
// command name; account_command_bodies.cpp adds them to the table.
#include "mail/state/command_body.hpp"

namespace zx::mail {

CommandResult list_accounts_command(CommandContext& context);
CommandResult add_account_command(CommandContext& context);
CommandResult remove_account_command(CommandContext& context);
CommandResult open_provider_help_command(CommandContext& context);
CommandResult autodiscover_command(CommandContext& context);
CommandResult enter_demo_mode_command(CommandContext& context);
CommandResult exit_demo_mode_command(CommandContext& context);
CommandResult start_oauth2_flow_command(CommandContext& context);
CommandResult oauth_status_command(CommandContext& context);

}  // namespace zx::mail
