#pragma once
// An account's status as the pages show it ("connected", "offline", "error", "reauth_required", with its
// text), written by whoever met the server: the synchronisation, the player of waiting changes, the
// outbox's Sent copy. Here, below them all, so that each tells the account's status the same way.
//
// Contract: plain store writes and reads on the caller's thread, then "mail:sync-status" to the pages; a
// failed write is dropped (the next report puts it right).
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// An account's synchronisation status as the synchronisations report it: written to the main
// database (a failed write is dropped: the next report puts it right) and sent to the pages.
void report_account_status(MailState& state, AppHandle& app, std::string_view account_id,
                           std::string_view status, std::optional<std::string> error_fr,
                           std::optional<std::int64_t> last_sync_at);

// A sign-in refused for the credentials, wherever it was made, asks the user to sign in again
// ("reauth_required"), unless the account says so already. Answers whether `error_fr` told such a
// refusal.
bool report_if_credentials_refused(MailState& state, AppHandle& app, std::string_view account_id,
                                   const std::string& error_fr);

// The account's status as stored, sent again to the pages: they read the account again on it, when
// something they show of it moved without its status (its count of changes waiting for the server).
void retell_account_status(MailState& state, AppHandle& app, std::string_view account_id);

// The credential could not be had: "offline" when the provider could not be reached for a renewal,
// else "reauth_required" (the user must sign in again). Nothing when the resolution already said so.
void report_credential_failure(MailState& state, AppHandle& app, std::string_view account_id,
                               const std::string& error_fr);

// The status after a failed connection: a refused password or an OAuth2 failure needs the user again
// ("reauth_required"); anything else, a server unavailable or refusing STARTTLS included, is
// "offline".
std::string_view status_after_connect_failure(std::string_view error_fr);

// The account's server took a Sent copy, filed by a try that is not the task's sign-in: the account's
// task, if it waits out its back-off after finding the server out of reach, signs in at once rather than
// up to a minute later (account_sync.hpp). A copy the server answered without filing it (refused for a
// moment, say) says nothing here: it keeps its own pace, and a sign-in at once would only try it again.
// The account's status is left as it is: what signs in tells it. Thread-safe; accounts are told apart by
// their state, as the copies' claims are.
void tell_server_answered(const MailState& state, std::string_view account_id);

// How many times the account's server was told to have taken a copy so: the task reads it as its sign-in
// begins and again once its session is lost, and the back-off that follows ends at once if the count
// moved since: a copy filed while the session served says nothing of a server gone after.
std::uint64_t server_answers(const MailState& state, std::string_view account_id);

// What a Sent copy the server answered would have told on the account ("error", with `words`) while the
// account read "hors ligne", which only a sign-in tells: kept until the account's next sign-in, which
// tells it once its passes brought the account current (sync_problems.hpp), as a copy refused while the
// account reads connected tells it at once. The latest copy's words are kept. Thread-safe.
struct CopyWordsForSignIn {
  std::string outbox_item_id;
  std::string words;
  bool operator==(const CopyWordsForSignIn&) const = default;
};
void keep_copy_words_for_sign_in(const MailState& state, std::string_view account_id,
                                 CopyWordsForSignIn words);

// The words kept for the account's sign-in, taken: none once taken, until a copy keeps others.
std::optional<CopyWordsForSignIn> take_copy_words_for_sign_in(const MailState& state,
                                                              std::string_view account_id);

// The account task's back-off, held while the task waits: its token is stopped by the task's own stop,
// or as soon as the server answered since `answers_before` (before the wait or during it).
class BackOffWait {
 public:
  BackOffWait(const MailState& state, std::string_view account_id, const std::stop_token& task_stop,
              std::uint64_t answers_before);
  ~BackOffWait();
  BackOffWait(const BackOffWait&) = delete;
  BackOffWait& operator=(const BackOffWait&) = delete;

  std::stop_token token() const { return ended_.get_token(); }

 private:
  const MailState* state_;
  std::string account_id_;
  std::stop_source ended_;
  std::optional<std::stop_callback<std::function<void()>>> follows_task_;
};

}  // namespace zx::mail
