/*
 * Gives sync tests an account that points at a local server, and a clock that records waits
 * instead of sleeping through them. Code under test calls the function from wait() where it would
 * pause, and the test reads the requested delays from waits().
 */
#include "support/sync_account_fixture.hpp"

#include <stdexcept>

#include "mail/auth/credentials.hpp"
#include "mail/store/accounts.hpp"

namespace zx::test {

std::string add_server_account(mail::MailState& state, std::uint16_t port, std::string security,
                               std::optional<std::string> password, std::string username, std::string host) {
  mail::NewAccount account;
  // The sum always has twelve digits, so port 1143 ends the id in 100000001143. Two accounts on
  // the same port would get the same id.
  account.id = "0b7c6a3e-5d1f-4c2a-9e8b-" + std::to_string(100000000000 + port);
  account.email = username + "@zerbanix.test";
  account.display_name = "Test";
  account.provider_id = "custom";
  account.auth_mode = "password";
  account.username = std::move(username);
  account.imap_host = host;
  account.imap_port = port;
  account.imap_security = security;
  account.smtp_host = std::move(host);
  account.smtp_port = 1;
  account.smtp_security = std::move(security);
  account.badge_color = "#336699";
  account.sync_status = "syncing";
  auto inserted = mail::insert_account(state.db(), account);
  if (!inserted) throw std::runtime_error(inserted.error());
  if (password) {
    auto saved = mail::save_credential(state.vault(), inserted->id,
                                       mail::PasswordCredential{core::SecretString(*password)});
    if (!saved) throw std::runtime_error("vault");
  }
  return inserted->id;
}

mail::StopWait VirtualClock::wait() {
  return [this](std::chrono::milliseconds delay, std::stop_token stop) {
    std::lock_guard lock(mutex_);
    waits_.push_back(delay);
    // With passing_ at 2, the first two waits pass and the third, also recorded, requests the
    // stop. It returns false at once when the caller's token comes from stop_.
    if (waits_.size() > passing_) stop_.request_stop();
    return !stop.stop_requested();
  };
}

std::vector<std::chrono::milliseconds> VirtualClock::waits() const {
  std::lock_guard lock(mutex_);
  return waits_;
}

}  // namespace zx::test
