#pragma once
// Waiting on the selected mailbox for the server to report a change: one IDLE round (RFC 2177), or,
// on a server without IDLE, one NOOP poll after a quiet interval.
//
// Contract: blocks the calling task; borrows the caller's session with a mailbox selected. A failure
// answers a French sentence and leaves the session unfit for use (the caller drops it). A stop ends
// the wait early and answers no new data; the caller then checks its token.
#include <chrono>
#include <expected>
#include <functional>
#include <stop_token>
#include <string>

#include "mail/imap/imap_session.hpp"

namespace zx::mail {

inline constexpr std::chrono::milliseconds kIdleMaxWait{1'200'000};

// What an IDLE round ends with.
enum class IdleEnd { Quiet, NewData, Refused };

// IDLE, the wait (at most `max_wait`, or until `stop`), DONE. `Refused` when the server answers the
// IDLE command with NO or BAD: the session is still usable and the caller polls instead.
std::expected<IdleEnd, std::string> idle_once(ImapSession& session, std::stop_token stop,
                                              std::chrono::milliseconds max_wait = kIdleMaxWait);

// Waits `interval` (false from `wait` when stopped ends the poll with no new data), then NOOP: true
// when the server reported anything besides the completion.
using StopWait = std::function<bool(std::chrono::milliseconds delay, std::stop_token stop)>;
std::expected<bool, std::string> noop_poll(ImapSession& session, std::stop_token stop,
                                           std::chrono::milliseconds interval, const StopWait& wait);

// Waits on the real clock for `delay` or until `stop` (or a released stop source); false when stopped.
bool wait_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop);

}  // namespace zx::mail
