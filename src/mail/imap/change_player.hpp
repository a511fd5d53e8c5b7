#pragma once
// Plays an account's waiting changes (server_changes_waiting.hpp) on the server: one player per account
// at a time, on one session, in the order made, gathered into batches (change_batches.hpp). A change
// is sent only to the messages it was made on: by UID while the folder keeps the UIDVALIDITY they were
// read under, else found again by Message-ID or left and told; a change made on a message whose move
// waited goes where the server put it once that move is played (its COPYUID). The player forgets what
// the server took, or refused for a reason of its own (then the window takes the change back and the
// account tells it, with its folder and message); what the server could not be asked (out of reach,
// the sign-in refused, the connection lost, its time up, the program ending) stays, held, for the next
// sign-in. After the last change the session stays open a moment for the next one, so that a burst of
// clicks signs in once.
//
// Contract: `play_account_changes` returns at once; the player runs on the state's mirror queue (the
// account's key, its own lane) and ends when nothing waits, at the state's shutdown, or when the server
// cannot be asked. Called while it runs, it makes the player read the journal again before it ends.
// Every exchange is bounded by `exchange_limit` per session, and by the state's stop.
#include <chrono>
#include <memory>
#include <string>

#include "mail/auth/token_requests.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// Long enough for a slow login, the selection and a large UID set on a distant server; a server
// that trickles bytes forever is let go after it.
inline constexpr std::chrono::milliseconds kMirrorExchangeLimit{std::chrono::minutes(3)};

// How long an idle session waits for the user's next change before it logs out.
inline constexpr std::chrono::milliseconds kIdleSessionLinger{std::chrono::seconds(2)};

struct MirrorJobOptions {
  ImapConnectOptions connect;  // tests: CA file and limits (the player sets the stop)
  std::chrono::milliseconds exchange_limit = kMirrorExchangeLimit;
  OAuthNetwork oauth;  // tests only
};

void play_account_changes(const std::shared_ptr<AppHandle>& app, MailState& state,
                          const std::string& account_id, const MirrorJobOptions& options);

}  // namespace zx::mail
