#pragma once
// How a failed SMTP send is recorded: a 5xx refusal is permanent (never retried); a time-out and any
// other failure are retried later, each with its own French text for the outbox list. A failure after
// the whole message reached the server, before its reply, is never retried by itself: the server may
// have delivered the message, and only the user can tell whether to send it again.
#include <string>
#include <string_view>

#include "mail/outbox/smtp_transport.hpp"

namespace zx::mail {

enum class SendFailureClass { Unconfirmed, Permanent, Timeout, Transient };

// Text of an item whose message reached the server without the server confirming it.
inline constexpr std::string_view kUnconfirmedSendText =
    "Statut d'envoi inconnu : le serveur SMTP n'a pas confirme la reception du message. Relancez ou "
    "annulez ce message.";

struct SendFailure {
  SendFailureClass kind;
  std::string error_fr;

  // Recorded as "failed" at once, for the user to retry or cancel.
  bool permanent() const {
    return kind == SendFailureClass::Permanent || kind == SendFailureClass::Unconfirmed;
  }
};

// Decided in this order: an unconfirmed end of message, a 5xx reply, a time-out, anything else.
SendFailure classify_send_failure(const SmtpError& error);

}  // namespace zx::mail
