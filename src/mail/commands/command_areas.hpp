#pragma once
// The command areas, each adding its bodies from its own file; the engine joins them to the table
// (mail/engine/command_bodies.hpp). A command of the table whose body is not added answers as not found.
#include "mail/state/command_body.hpp"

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

}  // namespace zx::mail
