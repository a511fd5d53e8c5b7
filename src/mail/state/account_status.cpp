#include "mail/state/account_status.hpp"

#include <map>
#include <mutex>
#include <utility>

#include "core/text.hpp"
#include "mail/state/events.hpp"
#include "mail/store/accounts.hpp"

namespace zx::mail {
namespace {

// What the account's task learns of sign-ins that are not its own: how many filed a copy, the back-off
// it waits out now, if any, and a copy's words kept for its next sign-in.
struct Answers {
  std::uint64_t count = 0;
  std::stop_source* waiting = nullptr;
  std::optional<CopyWordsForSignIn> for_sign_in;
};

std::mutex answers_guard;
std::map<std::pair<const MailState*, std::string>, Answers>& answers() {  // answers_guard
  static std::map<std::pair<const MailState*, std::string>, Answers> told;
  return told;
}

Answers& answers_of(const MailState& state, std::string_view account_id) {  // with answers_guard held
  return answers()[{&state, std::string(account_id)}];
}

}  // namespace

void report_account_status(MailState& state, AppHandle& app, std::string_view account_id,
                           std::string_view status, std::optional<std::string> error_fr,
                           std::optional<std::int64_t> last_sync_at) {
  (void)update_account_sync_status(state.db(), account_id, status, error_fr, last_sync_at);
  emit_sync_status(app, account_id, status, std::move(error_fr), last_sync_at);
}

bool report_if_credentials_refused(MailState& state, AppHandle& app, std::string_view account_id,
                                   const std::string& error_fr) {
  if (status_after_connect_failure(error_fr) != "reauth_required") return false;
  auto status = get_account_sync_status(state.db(), account_id);
  if (status && *status && **status == "reauth_required") return true;
  report_account_status(state, app, account_id, "reauth_required", error_fr, std::nullopt);
  return true;
}

void retell_account_status(MailState& state, AppHandle& app, std::string_view account_id) {
  auto account = get_account(state.db(), account_id);
  if (!account || !*account) return;
  emit_sync_status(app, account_id, (*account)->sync_status, (*account)->last_error_fr,
                   (*account)->last_sync_at);
}

void report_credential_failure(MailState& state, AppHandle& app, std::string_view account_id,
                               const std::string& error_fr) {
  auto current = get_account(state.db(), account_id);
  if (current && *current && (*current)->sync_status == "reauth_required") return;
  const bool unreachable = error_fr.starts_with("Rafraichissement OAuth2 echoue");
  report_account_status(state, app, account_id, unreachable ? "offline" : "reauth_required", error_fr,
                        std::nullopt);
}

std::string_view status_after_connect_failure(std::string_view error_fr) {
  // Only the sentence's own words count, not the cause appended after " : ": a network library's
  // "Connection refused" is no refused login. A server that refuses STARTTLS, or turns the sign-in
  // down for a reason of its own, has its own sentence, and is tried again as any server out of reach.
  const std::string lowered = core::ascii_lower(error_fr.substr(0, error_fr.find(" : ")));
  if (lowered.find("oauth2") != std::string::npos || lowered.find("mot de passe refuse") != std::string::npos)
    return "reauth_required";
  return "offline";
}

void tell_server_answered(const MailState& state, std::string_view account_id) {
  const std::lock_guard hold(answers_guard);
  Answers& told = answers_of(state, account_id);
  ++told.count;
  if (told.waiting != nullptr) told.waiting->request_stop();
}

std::uint64_t server_answers(const MailState& state, std::string_view account_id) {
  const std::lock_guard hold(answers_guard);
  return answers_of(state, account_id).count;
}

void keep_copy_words_for_sign_in(const MailState& state, std::string_view account_id,
                                 CopyWordsForSignIn words) {
  const std::lock_guard hold(answers_guard);
  answers_of(state, account_id).for_sign_in = std::move(words);
}

std::optional<CopyWordsForSignIn> take_copy_words_for_sign_in(const MailState& state,
                                                              std::string_view account_id) {
  const std::lock_guard hold(answers_guard);
  return std::exchange(answers_of(state, account_id).for_sign_in, std::nullopt);
}

BackOffWait::BackOffWait(const MailState& state, std::string_view account_id,
                         const std::stop_token& task_stop, std::uint64_t answers_before)
    : state_(&state), account_id_(account_id) {
  follows_task_.emplace(task_stop, [this] { ended_.request_stop(); });
  const std::lock_guard hold(answers_guard);
  Answers& told = answers_of(state, account_id_);
  if (told.count != answers_before) ended_.request_stop();
  told.waiting = &ended_;
}

BackOffWait::~BackOffWait() {
  follows_task_.reset();
  const std::lock_guard hold(answers_guard);
  Answers& told = answers_of(*state_, account_id_);
  if (told.waiting == &ended_) told.waiting = nullptr;
}

}  // namespace zx::mail
