#pragma once
// Starting the login job of a sign-in on the application state. One login waits at a time: starting a
// new one tells a pending one to stop, so abandoned logins give their thread and port back.
#include <memory>

#include "mail/auth/oauth_login_job.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Runs `run_oauth_flow` for `login` on a task of the state. Any thread.
void spawn_oauth_flow(MailState& state, std::shared_ptr<AppHandle> app, OAuthLogin login,
                      OAuthNetwork network = {});

// Leaves demo mode when it is on: empties the demo slot and removes the demo database's files.
void leave_demo_mode(MailState& state);

}  // namespace zx::mail
