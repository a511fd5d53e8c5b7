/*
 * Turns an SMTP error into a failure class and the French text recorded with it.
 */
#include "mail/outbox/outbox_sender_failure.hpp"

#include <fmt/format.h>

namespace zx::mail {

SendFailure classify_send_failure(const SmtpError& error) {
  // An error that also has `timed_out` set must stop here: classed as Timeout, it would no longer
  // count as permanent().
  if (error.outcome_unknown) return {SendFailureClass::Unconfirmed, std::string(kUnconfirmedSendText)};
  if (error.is_permanent()) {
    return {SendFailureClass::Permanent,
            fmt::format("Envoi refuse definitivement par le serveur SMTP (5xx) : {}", error.text)};
  }
  if (error.timed_out) {
    return {SendFailureClass::Timeout, "Delai depasse lors de l'envoi SMTP (nouvelle tentative planifiee)."};
  }
  return {SendFailureClass::Transient,
          fmt::format("Envoi differe (reseau ou serveur temporairement indisponible) : {}", error.text)};
}

}  // namespace zx::mail
