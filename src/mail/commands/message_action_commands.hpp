#pragma once
// The commands that change messages: read and star flags, moves, deletion, archive and spam. Each
// changes the active database first and answers at once; outside demo mode it then hands the same
// change to a server mirror job, which it neither waits for nor hears from.
#include "mail/imap/mirror_jobs.hpp"
#include "mail/state/command_body.hpp"

namespace zx::mail {

// `start_job` receives every job the commands start: mirror_job_starter() in the program, a recorder
// or a starter with the test server's CA in tests.
void add_message_action_command_bodies(CommandBodies& bodies, StartMirrorJob start_job);

}  // namespace zx::mail
