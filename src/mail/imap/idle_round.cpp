/*
 * Waits for news on the selected mailbox, either through one IDLE round or through a pause
 * followed by NOOP. The IDLE path runs start, wait and DONE in that order, and a failed step ends
 * the round with an error text. A refused IDLE is reported apart from errors so that the caller
 * can switch to polling.
 */
#include "mail/imap/idle_round.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <mutex>
#include <variant>

#include "mail/imap/imap_command.hpp"
#include "mail/imap/imap_limits.hpp"

namespace zx::mail {
namespace {

bool refused(const ImapFault& fault) {
  return fault.kind == ImapFault::Kind::No || fault.kind == ImapFault::Kind::Bad;
}

// An untagged OK or a continuation carries no mailbox news. Anything else counts, such as "* 5
// EXISTS", and so does a status other than OK.
bool reports_change(const ImapResponse& response) {
  const auto* status = std::get_if<ImapStatusResponse>(&response);
  return !(status && status->status == ImapStatus::Ok) && !std::holds_alternative<ImapContinuation>(response);
}

}  // namespace

std::expected<IdleEnd, std::string> idle_once(ImapSession& session, std::stop_token stop,
                                              std::chrono::milliseconds max_wait) {
  if (auto started = session.idle_start(kImapCommandLimit); !started) {
    if (started.error().timed_out()) return std::unexpected("Delai depasse lors de IMAP IDLE init.");
    // A refusal counts as such only while the session can still be used; otherwise it is reported
    // as an error.
    if (refused(started.error()) && session.usable()) return IdleEnd::Refused;
    return std::unexpected(fmt::format("IMAP IDLE init echoue : {}", started.error().text));
  }
  auto waited = session.idle_wait(max_wait, std::move(stop));
  if (!waited) return std::unexpected(fmt::format("Erreur attente IMAP IDLE : {}", waited.error().text));
  // DONE is sent even after a timeout or a stop, because the server takes no other command until
  // IDLE has ended.
  if (auto done = session.idle_done(kImapCommandLimit); !done) {
    if (done.error().timed_out()) return std::unexpected("Delai depasse lors de IMAP IDLE DONE.");
    return std::unexpected(fmt::format("IMAP IDLE DONE echoue : {}", done.error().text));
  }
  return *waited ? IdleEnd::NewData : IdleEnd::Quiet;
}

std::expected<bool, std::string> noop_poll(ImapSession& session, std::stop_token stop,
                                           std::chrono::milliseconds interval, const StopWait& wait) {
  if (!wait(interval, stop)) return false;
  // Dereferencing is sound here: `finish` fails only after a refused quoted argument, and NOOP has
  // none.
  auto outcome = session.run(*ImapCommandWriter("NOOP").finish(), kImapCommandLimit);
  if (!outcome) {
    if (outcome.error().timed_out()) return std::unexpected("Delai depasse sur NOOP IMAP.");
    return std::unexpected(fmt::format("Erreur verification session IMAP : {}", outcome.error().text));
  }
  for (const ImapResponse& response : outcome->untagged) {
    if (reports_change(response)) return true;
  }
  return false;
}

bool wait_unless_stopped(std::chrono::milliseconds delay, std::stop_token stop) {
  if (!stop.stop_possible()) return false;
  std::mutex mutex;
  std::condition_variable_any woken;
  std::unique_lock lock(mutex);
  // Nothing notifies this local condition, and the predicate stays false so that a spurious wakeup
  // does not end the wait: only the delay or the stop does.
  woken.wait_for(lock, stop, delay, [] { return false; });
  return !stop.stop_requested();
}

}  // namespace zx::mail
