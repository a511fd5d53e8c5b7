#pragma once
// Where command bodies join the table. Each area adds its bodies in its own file under
// src/mail/commands/; a command of the table whose body is not added answers as not found.
#include "mail/state/command_table.hpp"

namespace zx::mail {

// Accounts, provider help, discovery, OAuth login and status, demo mode.
void add_account_command_bodies(CommandBodies& bodies);
// Settings, contacts, signatures, rules.
void add_settings_command_bodies(CommandBodies& bodies);
// Folder lists, message lists, search, detail, threads, remote images, flags and moves.
void add_message_command_bodies(CommandBodies& bodies);
// Connection test, folder creation and emptying, synchronisation now.
void add_sync_command_bodies(CommandBodies& bodies);
// Drafts, sending, the outbox, picking and saving attachments.
void add_compose_command_bodies(CommandBodies& bodies);
// The hand-off to the document-sorting product and its configuration.
void add_kelvo_command_bodies(CommandBodies& bodies);

// Every body added so far.
CommandBodies registered_command_bodies();

}  // namespace zx::mail
