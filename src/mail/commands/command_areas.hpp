#pragma once
// The command areas, each registering the bodies it holds from the same file; the engine calls every one
// of them once, in its one list (mail/engine/command_table.cpp). A command of the table whose body no
// area registers answers as not found. The parameters are the seams tests replace: production passes
// the image proxy, the mirror job starter and the default network settings.
#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "mail/changes/mirror_jobs.hpp"
#include "mail/commands/sync_commands.hpp"
#include "mail/state/command_body.hpp"

namespace zx::mail {

// Fetches the blocked remote images of a sanitised body and answers the body with them inline, or the
// proxy's failure text (proxy_remote_images in production).
using RemoteImageProxy = std::function<std::expected<std::string, std::string>(std::string_view html)>;

// Accounts, provider help, discovery, OAuth login and status, demo mode (account_commands.cpp).
void add_account_command_bodies(CommandBodies& bodies);
// Settings, contacts, rules (settings_commands.cpp).
void add_settings_command_bodies(CommandBodies& bodies);
// Signatures (settings_commands.cpp).
void add_signature_command_bodies(CommandBodies& bodies);
// Folder tree, message list, search, detail, threads, remote images (message_reading_commands.cpp).
void add_message_reading_command_bodies(CommandBodies& bodies, RemoteImageProxy proxy);
// Flags, moves, deletion, archive, spam (message_action_commands.cpp). `start_job` is called with the
// accounts whose changes a command wrote in the journal: mirror_job_starter() in the program, a recorder
// or a starter with the test server's CA in tests.
void add_message_action_command_bodies(CommandBodies& bodies, StartMirrorJob start_job);
// Connection test, folder creation and emptying, synchronisation now (sync_commands.cpp).
void add_sync_command_bodies(CommandBodies& bodies, const SyncCommandNetwork& network = {});
// Drafts, sending, the outbox (compose_send_commands.cpp).
void add_compose_command_bodies(CommandBodies& bodies);
// Picking attachment files, saving attachments (compose_attachment_commands.cpp).
void add_attachment_command_bodies(CommandBodies& bodies);
// The hand-off to the document-sorting product and its configuration (kelvo_commands.cpp).
void add_kelvo_command_bodies(CommandBodies& bodies);

}  // namespace zx::mail
