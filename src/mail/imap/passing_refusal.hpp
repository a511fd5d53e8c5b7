#pragma once
// What a server's answer to a command says, read once for every exchange: done, refused for good, or
// not known. A refusal with one of RFC 5530's codes for a passing state (UNAVAILABLE, INUSE, LIMIT,
// SERVERBUG) says "try again later" rather than "never"; no answer at all (the connection cut, a BYE, the
// time up, the stop, an answer that could not be read) says nothing. What waited on an answer not known
// stays waiting, and is asked again after a pause; only a refusal for good is the server's final word.
// A SELECT or EXAMINE refused is read with what LIST says of its folder: one the server still lists (or
// whose LIST went unanswered) was refused for a while, and only one it no longer lists is gone.
//
// Pure functions; no I/O.
#include <optional>

#include "mail/imap/imap_connection.hpp"
#include "mail/imap/imap_response.hpp"

namespace zx::mail {

enum class ImapAnswer { Done, Refused, NotKnown };

bool refusal_says_try_again(const ImapStatusResponse& completion);

// A command's tagged completion: OK done, a NO or BAD refused unless it says try again.
ImapAnswer answer_of(const ImapStatusResponse& completion);
// A command that did not end OK. A command refused before it was sent (an argument this client will not
// send) is refused: sending it again changes nothing.
ImapAnswer answer_of(const ImapFault& fault);
// A SELECT or EXAMINE that did not end OK, with what LIST said of the folder since: listed, not listed,
// or none when LIST itself was not answered OK.
ImapAnswer answer_of_opening(const ImapFault& fault, std::optional<bool> still_listed);

// A fault that leaves the outcome unknown: answer_of(fault) == ImapAnswer::NotKnown.
bool outcome_unknown(const ImapFault& fault);

// An APPEND that did not end OK. Its refusal with RFC 5530's LIMIT tells this message's own limit (too
// large for the server, say), which another try of the same bytes meets again: refused for good. Every
// other answer reads as answer_of reads it.
ImapAnswer answer_of_append(const ImapFault& fault);

}  // namespace zx::mail
