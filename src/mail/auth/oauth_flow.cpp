#include "mail/auth/oauth_flow.hpp"

#include <filesystem>
#include <mutex>

namespace zx::mail {
namespace {

// The stop signal of the login still waiting for its browser, if any.
std::mutex pending_mutex;
std::stop_source pending_login;  // guarded by pending_mutex

}  // namespace

void leave_demo_mode(MailState& state) {
  if (!state.is_demo_mode()) return;
  (void)state.replace_demo_db(std::nullopt);
  for (const char* name : {"mail-demo.sqlite3", "mail-demo.sqlite3-wal", "mail-demo.sqlite3-shm"}) {
    std::error_code ignored;
    std::filesystem::remove(state.data_dir() / name, ignored);
  }
}

void spawn_oauth_flow(MailState& state, std::shared_ptr<AppHandle> app, OAuthLogin login,
                      OAuthNetwork network) {
  // The task must be copyable; the login (which owns the listener) travels in a shared slot.
  auto attempt = std::make_shared<OAuthLogin>(std::move(login));
  auto shared_network = std::make_shared<OAuthNetwork>(std::move(network));
  std::lock_guard lock(pending_mutex);
  pending_login.request_stop();
  pending_login = state.tasks().spawn([&state, app, attempt, shared_network](std::stop_token stop) {
    const OAuthLoginEnv env{state.vault(),
                            state.db(),
                            *app,
                            *shared_network,
                            [&state] { leave_demo_mode(state); },
                            [&state, app](const std::string& id) { state.start_account_worker(app, id); },
                            {}};
    run_oauth_flow(env, std::move(*attempt), stop);
  });
}

}  // namespace zx::mail
