#pragma once
// Plays an account's waiting changes (journal_entries.hpp) on the server: one player per account
// at a time, on one session, in the order made, gathered into batches (change_batches.hpp). A change
// is sent only to the messages it was made on: by UID while the folder keeps the UIDVALIDITY they were
// read under, else found again by Message-ID or left and told; a change made on a message whose move
// waited goes where the server put it once that move is played (its COPYUID). The player forgets what
// the server took, or refused for a reason of its own (then the window takes the change back and the
// account tells it, with its folder and message). What the server could not be asked (out of reach, the
// connection lost, no answer within `answer_limit`, the session's time up) stays, held and counted on the
// account, and the player tries again on a new session after a pause (`pauses`); so does a batch the
// server took and the store could not forget (a full disk), the store asked again before anything more is
// sent. The account signing in elsewhere ends a pause at once; a refused sign-in leaves the changes held
// for the user to sign in again, and so do the tries once spent. After the last change the session stays
// open a moment for the next one, so that a burst of clicks signs in once.
//
// A message whose outcome is not known while the session still answers (a refusal that says try again, a
// look-up unanswered) waits alone, and a batch whose folder will not open waits whole; each change that
// waits keeps its own pace in the journal (journal_pace.hpp), held and counted: tried again after its own
// pause, from its own first try, doubling up to `pauses.longest` and staying there for as long as it
// waits, which neither a change made nor a sign-in ends. A change that names one of its messages, or needs
// its folder open, follows it, and so do the other changes of a folder that will not open: a try of that
// folder is one change, however many wait there. Every other change is played beside them, at once, also
// between their tries. A change still waiting after a round of tries, or as long as that round takes, is
// told on the account with its folder and the server's words, until it is made.
//
// Contract: `play_account_changes` returns at once; the player runs on the state's mirror queue (the
// account's key, its own lane) and ends when nothing waits, at the state's shutdown, when the user must
// sign in again, or once its tries are spent. Called while it runs, it makes the player read the journal
// again before it ends, or, for a sign-in, ends its pause. Every session is bounded by `session_limit`,
// every wait for the server's answer by `answer_limit`, every pause and wait by the state's stop.
#include <chrono>
#include <memory>
#include <string>

#include "mail/auth/token_requests.hpp"
#include "mail/imap/imap_connection.hpp"
#include "mail/state/app_handle.hpp"
#include "mail/state/mail_state.hpp"

namespace zx::mail {

// A session of the player is closed this long after its sign-in, whatever it is doing then: long enough for
// a slow login, the selection and a large UID set on a distant server; a server that trickles bytes
// forever is let go after it.
inline constexpr std::chrono::milliseconds kPlayerSessionLimit{std::chrono::minutes(3)};

// A server silent this long in the middle of an exchange is let go, and the exchange's changes wait for
// the next try: the limit of one command, so that a command the server took and never answered holds
// the account's later changes back for half a minute, not for the session's three.
inline constexpr std::chrono::milliseconds kPlayerAnswerLimit = kImapCommandLimit;

// How long an idle session waits for the user's next change before it logs out.
inline constexpr std::chrono::milliseconds kIdleSessionLinger{std::chrono::seconds(2)};

// The pauses between the player's tries when the server could not be asked (out of reach, an exchange
// cut or unanswered) or the store could not forget what the server took: as the account's connection
// backs off, a few seconds doubling up to a minute, so that a server that is back is soon told and one
// that is not is asked once a minute at most. Ten tries in a row that end so (about five minutes of
// pauses), and the changes wait for the account's next sign-in or the user's next change. A change the
// server answered without saying whether it made it waits on the same first and longest pauses, on its
// own pace, and is never given up: `tries` counts the sessions lost alone.
struct PlayerPauses {
  std::chrono::milliseconds first{std::chrono::seconds(2)};
  std::chrono::milliseconds longest{std::chrono::seconds(60)};
  int tries = 10;
};

struct MirrorJobOptions {
  ImapConnectOptions connect;  // tests: CA file and limits (the player sets the stop)
  std::chrono::milliseconds session_limit = kPlayerSessionLimit;
  std::chrono::milliseconds answer_limit = kPlayerAnswerLimit;
  PlayerPauses pauses;
  OAuthNetwork oauth;  // tests only
};

// Why the player is asked to play: a change the user made, or the account signed in elsewhere (its task, a
// manual synchronisation), which also ends a pause between tries at once.
enum class PlayCause { ChangeMade, SignedIn };

void play_account_changes(const std::shared_ptr<AppHandle>& app, MailState& state,
                          const std::string& account_id, const MirrorJobOptions& options,
                          PlayCause cause = PlayCause::ChangeMade);

}  // namespace zx::mail
