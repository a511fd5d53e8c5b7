#pragma once
// Whether a server's NO or BAD says "try again later" rather than "never": RFC 5530's codes for a passing
// state (UNAVAILABLE, INUSE, LIMIT, SERVERBUG). Such a refusal is an outcome not known: what waited on it
// stays waiting, and is asked again after a pause. Any other refusal is the server's final word.
//
// Pure functions; no I/O.
#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_response.hpp"

namespace zx::mail {

bool refusal_says_try_again(const ImapStatusResponse& completion);

// A fault that leaves the outcome unknown: no answer (cut, time up, stopped, unreadable) or a refusal
// that says "try again". A NO or BAD without such a code, or a command refused before it was sent, is not.
bool outcome_unknown(const ImapFault& fault);

}  // namespace zx::mail
