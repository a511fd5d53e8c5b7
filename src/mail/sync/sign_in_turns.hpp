#pragma once
// One sign-in at a time per account, whoever asks: the account's task or "Synchroniser". A server slow
// to answer the login would otherwise get one more login from every press meanwhile, each a failed
// sign-in of its own when the password is wrong, and servers shut an address out after a few of
// those. A sign-in asked while another of the same account is under way waits for that one's outcome
// and answers its failure as its own, without a word to the server. Its success shows the credentials
// good: the session it opened goes to a press that waited for it when the task opened it (the user
// waits on the press, the task signs in again in the background), and every other waiter signs in at
// once, beside one another, so that a press costs one slow sign-in, not two. A press whose wait was for
// the task's sign-in ends with the task (the account removed, the program's stop) and does not sign in
// itself; a task whose awaited sign-in was abandoned by its own caller's stop signs in itself, in turn.
//
// Threads: any; the turns are the process's, per state and account. Waits: for the sign-in under way,
// at most what a sign-in can take with the waiter's limits (`longest_sign_in`), or until the waiter's
// stop (then it answers an abandoned failure). A wait that outlasts that bound (a sign-in that hangs
// past its own limits) signs in beside the one under way rather than not at all.
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <string_view>

#include "mail/imap/imap_connect.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_session.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

using SignIn = std::function<std::expected<ImapSession, ImapError>()>;

// Who signs in: the account's background task, or a press of "Synchroniser", on which the user waits.
enum class SignInFor { Task, Press };

// Runs `sign_in` (an `imap_connect` with `options`) in the account's turn, as described above. A
// session handed over from the task's sign-in ends its waits on `options.stop` from then on.
std::expected<ImapSession, ImapError> sign_in_in_turn(const MailState& state, std::string_view account_id,
                                                      const ImapConnectOptions& options,
                                                      const SignIn& sign_in, SignInFor who);

// How many wait for the outcome of the account's sign-in under way.
std::size_t waiting_for_sign_in(const MailState& state, std::string_view account_id);

// The longest one sign-in can take with `limits`: every step of the slowest road (STARTTLS, every
// greeting read, LOGIN and then AUTHENTICATE PLAIN).
std::chrono::milliseconds longest_sign_in(const ImapLimits& limits);

}  // namespace zx::mail
