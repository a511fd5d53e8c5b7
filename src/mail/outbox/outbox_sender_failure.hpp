#pragma once
// How a failed SMTP send is recorded: a 5xx refusal is permanent (never retried); a time-out and any
// other failure are retried later, each with its own French text for the outbox list.
#include <string>

#include "mail/outbox/smtp_transport.hpp"

namespace zx::mail {

enum class SendFailureClass { Permanent, Timeout, Transient };

struct SendFailure {
  SendFailureClass kind;
  std::string error_fr;

  bool permanent() const { return kind == SendFailureClass::Permanent; }
};

// Decided in this order: a 5xx reply, then a time-out, then anything else.
SendFailure classify_send_failure(const SmtpError& error);

}  // namespace zx::mail
